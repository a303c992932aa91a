// The store client: one function per command of the experiment list, the recording, the lab
// tools and the exports, with the argument keys and defaults the interface sends (the history
// view reads through its own door, history/storeRecords.ts). It passes records and error texts through
// unchanged; callers add their own retries, time-outs and messages.
import { invoke as shellInvoke } from './bridge';
import type { BatchSensorDataRow, ExperimentFusionGroupInput, ExperimentRow, ExperimentSensorMetaInput, TypedInvoke } from './commands';
import type { BoyleLawPointInput, PhManualSamplePointInput } from './commands';

export function createExperimentStoreClient(invoke: TypedInvoke = shellInvoke) {
  return {
    createExperiment: (name: string) => invoke('create_experiment', { name }),
    createRecordingDraft: (targetExpId?: number | null) => invoke('create_recording_draft', { targetExpId: targetExpId ?? null }),
    finalizeRecordingDraft: (draftId: number, expectedRows: number, name?: string | null) => invoke('finalize_recording_draft', { draftId, expectedRows, name: name ?? null }),
    discardRecordingDraft: async (draftId: number) => {
      await invoke('discard_recording_draft', { draftId });
    },
    recoverRecordingDrafts: () => invoke('recover_recording_drafts'),
    rebuildDatabaseFile: () => invoke('rebuild_database_file'),
    countExperimentSensorData: (expId: number) => invoke('count_experiment_sensor_data', { expId }),
    getAllExperiments: () => invoke('get_all_experiments'),
    renameExperiment: (expId: number, name: string) => invoke('rename_experiment', { expId, name }),
    // An empty batch is answered here: the core would open the database for nothing.
    insertSensorDataBatch: async (rows: BatchSensorDataRow[]) => (rows.length === 0 ? 0 : invoke('insert_sensor_data_batch', { rows })),
    replaceExperimentSensorMeta: (expId: number, sensors: ExperimentSensorMetaInput[]) => invoke('replace_experiment_sensor_meta', { expId, sensors }),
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
