// The records that say what an experiment holds and how it is drawn (its summary, its sensors'
// presentation and its fusion groups, and its notes when asked for), read together.
import type { ExperimentAnnotation, ExperimentFusionGroup, ExperimentSensorMeta, ExperimentSummary, HistoryStoreClient } from './storeRecords';

export interface ExperimentRecords {
  summary: ExperimentSummary;
  meta: ExperimentSensorMeta[];
  groups: ExperimentFusionGroup[];
  // Null unless asked for.
  notes: ExperimentAnnotation[] | null;
}

export interface RecordsRead {
  // A summary read already begun, by a caller that needs the summary before the rest.
  summaryRead?: Promise<ExperimentSummary>;
  withNotes?: boolean;
}

export async function readExperimentRecords(store: HistoryStoreClient, expId: number, read: RecordsRead = {}): Promise<ExperimentRecords> {
  const [summary, meta, notes, groups] = await Promise.all([
    read.summaryRead ?? store('get_experiment_summary', { expId }),
    store('get_experiment_sensor_meta', { expId }),
    read.withNotes ? store('get_experiment_annotations', { expId }) : null,
    store('get_experiment_fusion_groups', { expId }),
  ]);
  return { summary, meta, groups, notes };
}
