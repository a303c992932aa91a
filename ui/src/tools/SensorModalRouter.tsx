// The sensor dialogs, all mounted at once so each keeps its state between openings; the
// request names the one that is open and the sensor it serves. The router binds each dialog
// to the module commands and the store.
import { memo } from 'react';
import type { AttachedSensor } from '../devices/attachedSensor';
import { sensorDisplayName } from '../devices/attachedSensor';
import type { CommandResult } from '../devices/commandRuntime';
import type { ExperimentSensorMeta, ExperimentSensorMetaInput } from '../devices/commands';
import { fromDisplayPressure, type PressureDisplaySettings } from '../devices/pressureDisplay';
import { requireSensorCommand, type SensorCommand } from '../devices/sensorCommand';
import type { SensorDriver } from '../devices/sensorDrivers';
import { applyPressureDisplaySettings } from './applyPressureDisplaySettings';
import { BoyleLawDialog, type BoyleSensorOption } from './BoyleLawDialog';
import type { BoylePressureWindow } from './boyleLawModel';
import { PhManualSamplingDialog, type PhSensorOption } from './PhManualSamplingDialog';
import type { SensorCalibrationStatus } from './calibrationRules';
import type { ToolAlert, ToolConfirm, ToolPrompt } from './labDialogPorts';
import { PressureDisplaySettingsDialog } from './PressureDisplaySettingsDialog';
import { PhCalibrationDialog, PressureCalibrationDialog } from './SensorCalibrationDialog';
import type { SensorModalRequest } from '../page/sensorModalRequest';

export interface SensorModalRouterProps {
  request: SensorModalRequest | null;
  sensors: ReadonlyMap<string, AttachedSensor>;
  themeMode: 'dark' | 'light';
  pressureDisplaySettings: PressureDisplaySettings;
  activeExperimentId: string | null;
  experimentName: string;
  recordingActive: boolean;
  selectedExperimentId: string | null;
  selectedExperimentSensorMeta: readonly ExperimentSensorMeta[];
  isInteractionLocked(): boolean;
  resolveDriverForSensor(sensor: AttachedSensor): SensorDriver | null;
  executeSensorCommand(command: SensorCommand, deviceId: string): Promise<CommandResult>;
  queryPhCalibrationStatus(deviceId: string): Promise<unknown>;
  queryPressureCalibrationStatus(deviceId: string): Promise<unknown>;
  replaceSensorMeta(expId: number, sensors: ExperimentSensorMetaInput[]): Promise<unknown>;
  getBoylePressureWindow(sensorId: string, windowSeconds: number): BoylePressureWindow | null;
  onClose(): void;
  onPressureDisplaySettingsChange(settings: PressureDisplaySettings): void;
  onHistoryPressureDisplaySettingsChange(settings: PressureDisplaySettings): void;
  onSelectedExperimentSensorMetaChange(rows: ExperimentSensorMeta[]): void;
  onInvalidateExperimentHistory(expId: string): void;
  onChartReset(): void;
  onAlert: ToolAlert;
  onConfirm: ToolConfirm;
  onPrompt: ToolPrompt;
}

const NO_SENSOR = '未选中传感器';

// The converted standard is rounded to the micro-kPa, far below what a module resolves, so a
// value typed in another unit does not carry the conversion's last-digit noise to the module.
export function calibrationStandardKpa(typed: number, settings: PressureDisplaySettings): number {
  const kpa = fromDisplayPressure(typed, settings);
  if (!Number.isFinite(kpa)) throw new Error('标准值换算失败');
  return Math.round(kpa * 1e6) / 1e6 + 0;
}

function SensorModalRouterView(p: SensorModalRouterProps) {
  const request = p.request;
  const candidate = request?.sensorId ? p.sensors.get(request.sensorId) : undefined;
  const sensor = candidate?.connected ? candidate : null;
  const openId = request?.modalId ?? null;

  // Read at call time, so a sensor that disconnected while the dialog was open is refused.
  const live = () => (sensor && p.sensors.get(sensor.deviceId)?.connected ? sensor : null);
  const withSensor = async <T,>(body: (s: AttachedSensor) => Promise<T>): Promise<T> => {
    const s = live();
    if (!s) throw new Error(NO_SENSOR);
    return body(s);
  };
  const send = (s: AttachedSensor, build: (d: SensorDriver) => SensorCommand | null, label: string) => {
    const driver = p.resolveDriverForSensor(s);
    const command = requireSensorCommand(driver ? build(driver) : null, label);
    return p.executeSensorCommand(command, s.deviceId);
  };

  const phActions = {
    onCapturePoint: (index: 1 | 2, value: number) => withSensor((s) => send(s, (d) => d.commands.calibrationCapturePoint(index, value), 'pH calibration capture')),
    onQuery: () => withSensor((s) => p.queryPhCalibrationStatus(s.deviceId) as Promise<SensorCalibrationStatus>),
    onClear: () => withSensor((s) => send(s, (d) => d.commands.calibrationClear(), 'pH calibration clear')),
  };
  const pressureActions = {
    onCapturePoint: (index: 1 | 2, value: number) =>
      withSensor(async (s) => {
        const kpa = calibrationStandardKpa(value, p.pressureDisplaySettings);
        return send(s, (d) => d.commands.calibrationCapturePoint(index, kpa), 'pressure calibration capture');
      }),
    onQuery: () => withSensor((s) => p.queryPressureCalibrationStatus(s.deviceId) as Promise<SensorCalibrationStatus>),
    onClear: () => withSensor((s) => send(s, (d) => d.commands.calibrationClear(), 'pressure calibration clear')),
  };

  const connectedOfKind = (kind: string) => [...p.sensors.values()].filter((s) => s.connected && s.kind === kind).sort((a, b) => a.index - b.index);
  const phSensors: PhSensorOption[] = connectedOfKind('ph').map((s) => ({
    sensorId: s.deviceId,
    sensorName: sensorDisplayName(s),
    color: s.color,
    value: s.value,
    temperatureC: s.temperatureC,
    displayDecimals: s.displayDecimals,
    lastActivityAt: s.lastActivityAt,
  }));
  const pressureSensors: BoyleSensorOption[] = connectedOfKind('pressure').map((s) => ({ sensorId: s.deviceId, sensorName: sensorDisplayName(s), color: s.color }));
  const initialOfKind = (kind: string) => (sensor?.kind === kind ? sensor.deviceId : null);

  return (
    <>
      <PhManualSamplingDialog
        open={openId === 'ph-manual-sampling'}
        experimentId={p.activeExperimentId}
        experimentName={p.experimentName}
        sensors={phSensors}
        initialSensorId={initialOfKind('ph')}
        themeMode={p.themeMode}
        onClose={p.onClose}
        onAlert={p.onAlert}
        onConfirm={p.onConfirm}
        onPrompt={p.onPrompt}
      />
      <BoyleLawDialog
        open={openId === 'pressure-boyle-law'}
        experimentId={p.activeExperimentId}
        experimentName={p.experimentName}
        sensors={pressureSensors}
        initialSensorId={initialOfKind('pressure')}
        themeMode={p.themeMode}
        recordingActive={p.recordingActive}
        defaultAtmosphericPressureKpa={p.pressureDisplaySettings.atmosphericPressureKpa}
        getPressureWindow={p.getBoylePressureWindow}
        onClose={p.onClose}
        onAlert={p.onAlert}
        onConfirm={p.onConfirm}
        onPrompt={p.onPrompt}
      />
      <PhCalibrationDialog
        open={openId === 'ph-calibration'}
        sensorId={sensor?.deviceId ?? null}
        sensorName={sensor ? sensorDisplayName(sensor) : 'pH 传感器'}
        currentValue={sensor ? sensor.value : null}
        currentMv={sensor ? sensor.currentMv : null}
        themeMode={p.themeMode}
        onClose={p.onClose}
        onConfirm={p.onConfirm}
        {...phActions}
      />
      <PressureCalibrationDialog
        open={openId === 'pressure-calibration'}
        sensorId={sensor?.deviceId ?? null}
        sensorName={sensor ? sensorDisplayName(sensor) : '气压传感器'}
        currentValue={sensor ? sensor.value : null}
        pressureDisplaySettings={p.pressureDisplaySettings}
        themeMode={p.themeMode}
        onClose={p.onClose}
        onConfirm={p.onConfirm}
        {...pressureActions}
      />
      <PressureDisplaySettingsDialog
        open={openId === 'pressure-display-settings'}
        themeMode={p.themeMode}
        value={p.pressureDisplaySettings}
        onClose={p.onClose}
        onApply={(nextSettings) =>
          void applyPressureDisplaySettings({
            nextSettings,
            isInteractionLocked: p.isInteractionLocked,
            selectedExperimentId: p.selectedExperimentId,
            selectedExperimentSensorMeta: p.selectedExperimentSensorMeta,
            replaceSensorMeta: p.replaceSensorMeta,
            onSelectedExperimentSensorMetaChange: p.onSelectedExperimentSensorMetaChange,
            onHistoryPressureDisplaySettingsChange: p.onHistoryPressureDisplaySettingsChange,
            onPressureDisplaySettingsChange: p.onPressureDisplaySettingsChange,
            onInvalidateExperimentHistory: p.onInvalidateExperimentHistory,
            onChartReset: p.onChartReset,
            onClose: p.onClose,
            onAlert: p.onAlert,
          })
        }
      />
    </>
  );
}

// With no sensor dialog open before or after a page render, the mounted dialogs have nothing to
// redraw; they keep their state and render again when one opens.
export const SensorModalRouter = memo(SensorModalRouterView, (a, b) => a.request === null && b.request === null);
