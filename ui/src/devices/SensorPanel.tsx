// The column of sensor cards beside the chart: one card per attached sensor, all rows of
// equal height; only the selected sensor gets its menu controls.
import type { AttachedSensor } from './attachedSensor';
import { sensorCardDisplayValue, sensorDisplayName } from './attachedSensor';
import type { PressureDisplaySettings } from './pressureDisplay';
import { isUsbDevice } from './sensorIdentity';
import { sensorPresentationForName } from './sensorKinds';
import type { DeviceSettingsView, SensorDriver } from './sensorDrivers';
import type { DeviceSettingsSnapshot } from './deviceSettingsSnapshot';
import { SensorCard } from './SensorCard';

export interface SensorPanelProps {
  sensors: AttachedSensor[];
  selectedSensorId: string | null;
  pressureDisplaySettings: PressureDisplaySettings;
  hiddenChartSensorIds: ReadonlySet<string>;
  deviceSettingsSnapshotByDeviceId: ReadonlyMap<string, DeviceSettingsSnapshot>;
  pendingDeviceSettingByDeviceId: ReadonlyMap<string, string>;
  manualDisconnectPendingDeviceIds: ReadonlySet<string>;
  disconnectAllowed: boolean;
  resolveDriverForSensor(sensor: AttachedSensor): SensorDriver | null;
  onSelectSensor(deviceId: string): void;
  onRenameSensor(deviceId: string): void;
  onDeviceSettingChange(sensor: AttachedSensor, setting: string, value: unknown): void;
  onOpenCalibration(sensor: AttachedSensor): void;
  onDisconnectAndBlock(sensor: AttachedSensor): void;
  onChartVisibleChange(deviceId: string, visible: boolean): void;
  onLineColorChange(sensor: AttachedSensor, colour: string): void;
  onLineWidthLevelChange(sensor: AttachedSensor, level: number): void;
  onDisplayDecimalsChange(sensor: AttachedSensor, decimals: number): void;
}

export function deviceSettingsView(snapshot: DeviceSettingsSnapshot | undefined, pendingKey: string | null): DeviceSettingsView {
  return {
    brightnessLevel: snapshot?.brightnessLevel ?? null,
    sleepTimeoutS: snapshot?.sleepTimeoutSeconds ?? null,
    orientationEnabled: snapshot?.autoRotate ?? null,
    wakeSensitivityLevel: snapshot?.wakeSensitivity ?? null,
    bleEnabled: snapshot?.bleEnabled ?? null,
    pendingKey,
  };
}

export function SensorPanel(p: SensorPanelProps) {
  const compact = p.sensors.length >= 3;
  return (
    <section
      data-panel="sensors"
      className="grid h-full"
      style={{
        gridTemplateRows: `repeat(${Math.max(1, p.sensors.length)}, minmax(0, 1fr))`,
        // a wide value scales down inside its card instead of widening the column
        gridTemplateColumns: 'minmax(0, 1fr)',
        gap: 12,
        padding: 8,
      }}
    >
      {p.sensors.map((s) => {
        const shown = sensorCardDisplayValue(s, p.pressureDisplaySettings);
        const selected = s.deviceId === p.selectedSensorId;
        const driver = selected ? p.resolveDriverForSensor(s) : null;
        const pending = p.manualDisconnectPendingDeviceIds.has(s.deviceId);
        return (
          <SensorCard
            key={s.deviceId}
            sensorIndex={s.index}
            value={shown.value}
            ph={shown.ph}
            valueLabel={shown.valueLabel}
            unit={shown.unit}
            batteryPct={s.batteryPct}
            charging={s.charging}
            sensorName={sensorPresentationForName(s.name).sensorLabel}
            sensorDisplayName={sensorDisplayName(s)}
            compact={compact}
            lineColor={s.color}
            lineWidthLevel={s.lineWidthLevel}
            displayDecimals={s.displayDecimals}
            disabledLineColors={p.sensors.filter((o) => o.deviceId !== s.deviceId).map((o) => o.color)}
            chartVisible={!p.hiddenChartSensorIds.has(s.deviceId)}
            selected={selected}
            settingsEnabled={selected}
            sensorDeviceSettings={driver ? driver.ui.deviceSettings : []}
            deviceSettings={deviceSettingsView(p.deviceSettingsSnapshotByDeviceId.get(s.deviceId), p.pendingDeviceSettingByDeviceId.get(s.deviceId) ?? null)}
            disconnectEnabled={p.disconnectAllowed && s.connected && !pending}
            disconnectPending={pending}
            connectionTransport={isUsbDevice(s) ? 'usb' : 'ble'}
            connected={s.connected}
            onSelect={() => p.onSelectSensor(s.deviceId)}
            onRename={() => p.onRenameSensor(s.deviceId)}
            onDeviceSettingChange={(setting, value) => p.onDeviceSettingChange(s, setting, value)}
            onSensorSettingAction={(id) => id === 'calibration' && p.onOpenCalibration(s)}
            onDisconnectAndBlock={() => p.onDisconnectAndBlock(s)}
            onChartVisibleChange={(v) => p.onChartVisibleChange(s.deviceId, v)}
            onLineColorChange={(c) => p.onLineColorChange(s, c)}
            onLineWidthLevelChange={(l) => p.onLineWidthLevelChange(s, l)}
            onDisplayDecimalsChange={(d) => p.onDisplayDecimalsChange(s, d)}
          />
        );
      })}
    </section>
  );
}
