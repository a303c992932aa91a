// Commands the interface's root calls whose core arrives with other features (history and
// export, the classroom tools, window capture, the BLE scan). They join the command map here,
// shaped exactly like those features' own entries, so the two declarations agree once both
// are in; then the lines here can go.
// (names inside the block below resolve in the map's own module first, hence import types)
export {};

declare module './commands' {
  interface Commands {
    // history, analysis and export
    get_sensor_data_for_export: { args: { expId: number; lastSessionOnly?: boolean | null }; result: import('./storeRecords').SensorDataRow[] };
    export_experiment_csv_to_file: { args: { expId: number; filename: string }; result: import('./storeRecords').ExperimentCsvExportResult };
    export_boyle_law_csv_to_file: { args: { filename: string; content: string; overwrite: boolean }; result: string };
    export_pressure_rate_csv_to_file: { args: { filename: string; content: string; overwrite: boolean }; result: string };
    export_ph_manual_sample_csv_to_file: { args: { filename: string; content: string; overwrite: boolean }; result: string };
    get_boyle_law_dataset: { args: { expId: number; sensorId: string }; result: import('./storeRecords').BoyleLawDataset };
    upsert_boyle_law_settings: {
      args: { expId: number; sensorId: string; sensorName: string; atmosphericPressureKpa: number };
      result: import('./storeRecords').BoyleLawSettings;
    };
    insert_boyle_law_point: { args: { point: import('./storeRecords').BoyleLawPointInput }; result: import('./storeRecords').BoyleLawPoint };
    update_boyle_law_point_volume: { args: { pointId: number; volumeMl: number }; result: import('./storeRecords').BoyleLawPoint };
    delete_boyle_law_point: { args: { pointId: number }; result: null };
    clear_boyle_law_points: { args: { expId: number; sensorId: string }; result: number };
    get_ph_manual_sample_dataset: { args: { expId: number; sensorId: string }; result: import('./storeRecords').PhManualSampleDataset };
    insert_ph_manual_sample_point: { args: { point: import('./storeRecords').PhManualSamplePointInput }; result: import('./storeRecords').PhManualSamplePoint };
    update_ph_manual_sample_volume: { args: { pointId: number; volumeMl: number }; result: import('./storeRecords').PhManualSamplePoint };
    delete_ph_manual_sample_point: { args: { pointId: number }; result: null };
    clear_ph_manual_sample_points: { args: { expId: number; sensorId: string }; result: number };
  }
}
