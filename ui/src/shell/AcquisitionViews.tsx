// The acquisition side's elements for the root's layout and modal host: the sensor panel,
// the realtime table, the settings popover, the sampling dialog and the runtime-log viewer.
import { useSyncExternalStore } from 'react';
import type { AppSession } from './appSession';
import type { AppState } from '../page/appState';
import type { AttachedSensor } from '../devices/attachedSensor';
import { sensorDisplayName } from '../devices/attachedSensor';
import { SensorPanel } from '../devices/SensorPanel';
import { SamplingSettingsDialog } from '../devices/SamplingSettingsDialog';
import { applyPressureDisplayToPresentation, pressureSeriesScale } from '../devices/pressureDisplay';
import { sensorPresentationForName } from '../devices/sensorKinds';
import { RealtimeTable, type TableAxis } from '../acquisition/RealtimeTable';
import type { AcquisitionFeature } from '../connections/acquisitionFeature';
import { RuntimeLogViewer } from '../connections/RuntimeLogViewer';
import { manualDisconnectAllowed } from '../connections/sensorLinks';
import { SettingsPopover } from '../tools/SettingsPopover';
import { otaEntryProps } from '../tools/otaEntryProps';
import type { SensorPanelSettingsBinding } from '../tools/useSensorSettings';

interface ViewProps {
  session: AppSession;
  feature: AcquisitionFeature;
  state: AppState;
  sensors: AttachedSensor[];
}

export function AcquisitionSensorPanel({ feature, state, sensors, settings }: ViewProps & { settings?: SensorPanelSettingsBinding }) {
  const { appearance, links, acq } = feature;
  return (
    <SensorPanel
      sensors={sensors}
      selectedSensorId={state.selectedSensorId}
      pressureDisplaySettings={state.pressureDisplaySettings}
      hiddenChartSensorIds={state.hiddenChartSensorIds}
      deviceSettingsSnapshotByDeviceId={acq.moduleReports.settingsSnapshots}
      pendingDeviceSettingByDeviceId={settings?.pendingDeviceSettingByDeviceId ?? new Map()}
      manualDisconnectPendingDeviceIds={state.manualDisconnectPendingDeviceIds}
      disconnectAllowed={state.acquisitionPhase === 'idle' && manualDisconnectAllowed(acq.session)}
      resolveDriverForSensor={(s) => acq.protocol.resolveDriverForSensor(s)}
      onSelectSensor={(id) => feature.selectSensor(id)}
      onRenameSensor={(id) => void appearance.handleSensorDisplayNameChange(id)}
      onDeviceSettingChange={(s, setting, value) => (settings ? settings.onDeviceSettingChange(s, setting, value) : void feature.changeDeviceSetting(s, setting, value))}
      onOpenCalibration={(s) => settings?.onOpenCalibration(s)}
      onDisconnectAndBlock={(s) => void links.handleSessionManualDisconnect(s)}
      onChartVisibleChange={(id, v) => appearance.handleSensorChartVisibleChange(id, v)}
      onLineColorChange={(s, c) => appearance.handleSensorLineColorChange(s, c)}
      onLineWidthLevelChange={(s, l) => appearance.handleSensorLineWidthLevelChange(s, l)}
      onDisplayDecimalsChange={(s, d) => appearance.handleSensorDisplayDecimalsChange(s, d)}
    />
  );
}

export function AcquisitionRealtimeTable({ feature, state, compact = false }: ViewProps & { compact?: boolean }) {
  // The table's rows move with every live commit, which the root does not re-render for.
  const sensors = useSyncExternalStore(feature.acq.sensors.subscribeAll, feature.acq.sensors.getSnapshot);
  const online = sensors.filter((s) => s.connected);
  const series = online.map((s) => {
    const scale = pressureSeriesScale(s.kind, state.pressureDisplaySettings);
    return { sensorId: s.deviceId, sensorIndex: s.index, displayName: sensorDisplayName(s), lineColor: s.color, points: s.rawPoints, ...scale };
  });
  const selected = online.find((s) => s.deviceId === state.selectedSensorId) ?? online[0];
  const presentation = applyPressureDisplayToPresentation(sensorPresentationForName(selected?.name ?? ''), state.pressureDisplaySettings);
  const x: TableAxis = { field: 't', label: presentation.axes.x.label, unit: presentation.axes.x.unit };
  const y: TableAxis = { field: 'value', label: presentation.axes.y.label, unit: presentation.axes.y.unit };
  return (
    <RealtimeTable
      sensors={series}
      selectedSensorId={state.selectedSensorId}
      onSelectedSensorChange={(id) => feature.selectSensor(id)}
      compact={compact}
      axisConfig={state.axesSwapped ? { x: y, y: x } : { x, y }}
      reportHz={state.reportHz}
    />
  );
}

export function acquisitionDialogs({ session, feature, state }: Omit<ViewProps, 'sensors'>) {
  const { setters, dialogs } = session;
  const collecting = state.acquisitionPhase !== 'idle';
  return {
    settings: (
      <SettingsPopover
        key="settings"
        open={state.isSettingsOpen}
        themeMode={state.themeMode}
        anchorRect={state.anchorRect}
        onClose={() => setters.setIsSettingsOpen(false)}
        onThemeModeChange={(m) => setters.setThemeMode(m)}
        usbEnabled={state.activeTransport === 'usb'}
        usbStatus={state.usbStatus}
        usbStatusText={state.usbStatusText}
        usbDisabled={collecting || state.usbStatus === 'connecting'}
        onUsbEnabledChange={(on) => void feature.usb.handleUsbEnabledChange(on)}
        {...otaEntryProps({ session, feature, state })}
        onOpenRuntimeLog={() => {
          setters.setIsSettingsOpen(false);
          setters.setIsRuntimeLogOpen(true);
        }}
      />
    ),
    sampling: (
      <SamplingSettingsDialog
        key="sampling"
        open={state.isSamplingSettingsOpen}
        initialHz={state.reportHz}
        themeMode={state.themeMode}
        onClose={() => setters.setIsSamplingSettingsOpen(false)}
        onSave={(hz) => feature.saveSamplingSettings(hz)}
        onNotify={(title, message, tone) => void dialogs.showThemeAlert(title, message, tone ?? 'default')}
      />
    ),
    runtimeLog: <RuntimeLogViewer key="runtime-log" open={state.isRuntimeLogOpen} themeMode={state.themeMode} onClose={() => setters.setIsRuntimeLogOpen(false)} />,
  };
}
