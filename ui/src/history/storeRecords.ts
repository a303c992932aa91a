// The store's history records as the interface reads them, and the one typed door this
// folder uses to the store (replaced by a fake in tests).

import type { ArgsParam, CommandResult, Commands } from '../devices/commands';

export type {
  ExperimentAnnotation,
  ExperimentAnnotationInput,
  ExperimentFusionGroup,
  ExperimentSensorMeta,
  ExperimentSummary,
  HistorySeriesMap,
  RangeAnalysisResult,
  RangeAnalysisSeriesInput,
} from '../devices/commands';

export type HistoryCommands = Pick<
  Commands,
  | 'get_experiment_summary'
  | 'get_experiment_lod'
  | 'get_experiment_sensor_data'
  | 'get_experiment_sensor_meta'
  | 'get_experiment_fusion_groups'
  | 'get_experiment_annotations'
  | 'replace_experiment_annotations'
  | 'analyze_experiment_range'
>;

// The page's typed call, narrowed to these commands.
export type HistoryStoreClient = <K extends keyof HistoryCommands>(command: K, ...args: ArgsParam<K>) => Promise<CommandResult<K>>;
