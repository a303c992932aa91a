// Applies a new choice of how pressure is shown: stored with the selected experiment's sensor
// meta first (so its history and exports follow), then made the live choice.
import type { ExperimentSensorMeta, ExperimentSensorMetaInput } from '../devices/commands';
import type { PressureDisplaySettings } from '../devices/pressureDisplay';

type Tone = 'default' | 'danger';

export interface ApplyPressureDisplayInputs {
  nextSettings: PressureDisplaySettings;
  isInteractionLocked: () => boolean;
  selectedExperimentId: string | null;
  selectedExperimentSensorMeta: readonly ExperimentSensorMeta[];
  replaceSensorMeta(expId: number, sensors: ExperimentSensorMetaInput[]): Promise<unknown>;
  onSelectedExperimentSensorMetaChange(rows: ExperimentSensorMeta[]): void;
  onHistoryPressureDisplaySettingsChange(settings: PressureDisplaySettings): void;
  onPressureDisplaySettingsChange(settings: PressureDisplaySettings): void;
  onInvalidateExperimentHistory(expId: string): void;
  onChartReset(): void;
  onClose(): void;
  onAlert(title: string, message: string, tone?: Tone): unknown;
}

export const NO_META_MESSAGE = '为保证同一实验中的单位保持一致，请在开始实验前或新建实验前完成设置。';

export async function applyPressureDisplaySettings(p: ApplyPressureDisplayInputs): Promise<void> {
  const settings = { ...p.nextSettings };
  if (p.isInteractionLocked()) {
    p.onClose();
    await p.onAlert('采集中不可修改', '请等待采集完全停止后，再修改压强类型或显示单位。', 'danger');
    return;
  }
  const expId = p.selectedExperimentId;
  if (expId !== null) {
    try {
      if (p.selectedExperimentSensorMeta.length === 0) throw new Error(NO_META_MESSAGE);
      // Every row, pressure or not: the experiment keeps one choice for all its sensors.
      const rows = p.selectedExperimentSensorMeta.map((row) => ({
        ...row,
        pressureDisplayMode: settings.mode,
        pressureDisplayUnit: settings.unit,
        pressureAtmosphericKpa: settings.atmosphericPressureKpa,
      }));
      await p.replaceSensorMeta(Number(expId), rows);
      p.onSelectedExperimentSensorMetaChange(rows);
      p.onHistoryPressureDisplaySettingsChange(settings);
      p.onInvalidateExperimentHistory(expId);
    } catch (e) {
      const text = e instanceof Error ? e.message : String(e);
      console.error('[save_pressure_display_settings]', { expId, error: text });
      await p.onAlert('暂不能修改压强显示设置', text, 'danger');
      return;
    }
  }
  p.onPressureDisplaySettingsChange(settings);
  p.onClose();
  p.onChartReset();
}
