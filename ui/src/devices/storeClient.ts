// The store client: one function per experiment, database and export command, with the
// argument keys and defaults the interface sends. It passes records and error texts through
// unchanged; callers add their own retries, time-outs and messages.
import { invoke as shellInvoke, isDesktopShell } from './bridge';
import type { BatchSensorDataRow, CommandArgs, ExperimentAnnotationInput, ExperimentFusionGroupInput, ExperimentRow, ExperimentSensorMetaInput, TypedInvoke } from './commands';
import type { BoyleLawPointInput, PhManualSamplePointInput } from './commands';

// What the chart asks of a range analysis; the experiment id comes beside it.
export type AnalysisRequest = Omit<CommandArgs<'analyze_experiment_range'>, 'expId'>;

export interface LodWindow {
  startTime?: number | null;
  endTime?: number | null;
  maxPoints?: number | null;
}

export function createExperimentStoreClient(invoke: TypedInvoke = shellInvoke, inShell: () => boolean = isDesktopShell) {
  return {
    createExperiment: (name: string) => invoke('create_experiment', { name }),
    createRecordingDraft: (targetExpId?: number | null) => invoke('create_recording_draft', { targetExpId: targetExpId ?? null }),
    finalizeRecordingDraft: (draftId: number, expectedRows: number, name?: string | null) => invoke('finalize_recording_draft', { draftId, expectedRows, name: name ?? null }),
    discardRecordingDraft: async (draftId: number) => {
      await invoke('discard_recording_draft', { draftId });
    },
    recoverRecordingDrafts: () => invoke('recover_recording_drafts'),
    countExperimentSensorData: (expId: number) => invoke('count_experiment_sensor_data', { expId }),
    getAllExperiments: () => invoke('get_all_experiments'),
    renameExperiment: (expId: number, name: string) => invoke('rename_experiment', { expId, name }),
    // An empty batch is answered here: the core would open the database for nothing.
    insertSensorDataBatch: async (rows: BatchSensorDataRow[]) => (rows.length === 0 ? 0 : invoke('insert_sensor_data_batch', { rows })),
    getExperimentSensorData: (expId: number, lastSessionOnly = false) => invoke('get_experiment_sensor_data', { expId, lastSessionOnly }),
    getExperimentSummary: (expId: number) => invoke('get_experiment_summary', { expId }),
    getExperimentLod: (expId: number, window: LodWindow = {}) =>
      invoke('get_experiment_lod', {
        expId,
        startTime: window.startTime ?? null,
        endTime: window.endTime ?? null,
        maxPoints: window.maxPoints ?? 12000,
      }),
    analyzeExperimentRange: (expId: number, request: AnalysisRequest) =>
      invoke('analyze_experiment_range', {
        expId,
        ...request,
        endpointWindowSeconds: request.endpointWindowSeconds ?? 0.5,
      }),
    getSensorDataForExport: (expId: number, lastSessionOnly = true) => invoke('get_sensor_data_for_export', { expId, lastSessionOnly }),
    getExperimentSensorMeta: (expId: number) => invoke('get_experiment_sensor_meta', { expId }),
    replaceExperimentSensorMeta: (expId: number, sensors: ExperimentSensorMetaInput[]) => invoke('replace_experiment_sensor_meta', { expId, sensors }),
    getExperimentFusionGroups: (expId: number) => invoke('get_experiment_fusion_groups', { expId }),
    replaceExperimentFusionGroups: (expId: number, groups: ExperimentFusionGroupInput[]) => invoke('replace_experiment_fusion_groups', { expId, groups }),
    deleteExperiment: async (expId: number) => {
      await invoke('delete_experiment', { expId });
    },
    deleteAllExperiments: () => invoke('delete_all_experiments'),
    exportExperimentCsvToFile: (expId: number, filename: string) => invoke('export_experiment_csv_to_file', { expId, filename }),
    exportPressureRateCsvToFile: (filename: string, content: string, overwrite = false) => invoke('export_pressure_rate_csv_to_file', { filename, content, overwrite }),
    getBoyleLawDataset: (expId: number, sensorId: string) => invoke('get_boyle_law_dataset', { expId, sensorId }),
    upsertBoyleLawSettings: (expId: number, sensorId: string, sensorName: string, atmosphericPressureKpa: number) =>
      invoke('upsert_boyle_law_settings', { expId, sensorId, sensorName, atmosphericPressureKpa }),
    insertBoyleLawPoint: (point: BoyleLawPointInput) => invoke('insert_boyle_law_point', { point }),
    updateBoyleLawPointVolume: (pointId: number, volumeMl: number) => invoke('update_boyle_law_point_volume', { pointId, volumeMl }),
    deleteBoyleLawPoint: async (pointId: number) => {
      await invoke('delete_boyle_law_point', { pointId });
    },
    clearBoyleLawPoints: (expId: number, sensorId: string) => invoke('clear_boyle_law_points', { expId, sensorId }),
    exportBoyleLawCsvToFile: (filename: string, content: string, overwrite = false) => invoke('export_boyle_law_csv_to_file', { filename, content, overwrite }),
    getPhManualSampleDataset: (expId: number, sensorId: string) => invoke('get_ph_manual_sample_dataset', { expId, sensorId }),
    insertPhManualSamplePoint: (point: PhManualSamplePointInput) => invoke('insert_ph_manual_sample_point', { point }),
    updatePhManualSampleVolume: (pointId: number, volumeMl: number) => invoke('update_ph_manual_sample_volume', { pointId, volumeMl }),
    deletePhManualSamplePoint: async (pointId: number) => {
      await invoke('delete_ph_manual_sample_point', { pointId });
    },
    clearPhManualSamplePoints: (expId: number, sensorId: string) => invoke('clear_ph_manual_sample_points', { expId, sensorId }),
    exportPhManualSampleCsvToFile: (filename: string, content: string, overwrite = false) => invoke('export_ph_manual_sample_csv_to_file', { filename, content, overwrite }),
    // The browser preview has no store: annotations read empty and save nothing.
    getExperimentAnnotations: async (expId: number) => (inShell() ? invoke('get_experiment_annotations', { expId }) : []),
    replaceExperimentAnnotations: async (expId: number, annotations: ExperimentAnnotationInput[]) =>
      inShell() ? invoke('replace_experiment_annotations', { expId, annotations }) : 0,
  };
}

export type ExperimentStoreClient = ReturnType<typeof createExperimentStoreClient>;

export const experimentStore = createExperimentStoreClient();

// ---- small shared helpers ----

export interface ExperimentListItem {
  id: string;
  projectId: string;
  label: string;
}

export function toExperimentListItem(row: ExperimentRow): ExperimentListItem {
  return { id: String(row.id), projectId: row.name, label: row.time };
}

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

// Experiments created in this run without a recording have no history to load.
export function historySelectionId(selectedId: string | null, freshIds: ReadonlySet<string>): string | null {
  if (selectedId === null || freshIds.has(selectedId)) return null;
  return selectedId;
}
