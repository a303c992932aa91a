// Commands the interface's root calls whose core arrives with other features (history and
// export, the classroom tools, window capture, the BLE scan). They join the command map here,
// shaped exactly like those features' own entries, so the two declarations agree once both
// are in; then the lines here can go.
// (names inside the block below resolve in the map's own module first, hence import types)
export {};

declare module './commands' {
  interface Commands {
    // history, analysis and export
    get_experiment_sensor_data: { args: { expId: number; lastSessionOnly?: boolean | null }; result: import('./storeRecords').HistorySeriesMap };
    get_experiment_lod: {
      args: { expId: number; startTime?: number | null; endTime?: number | null; maxPoints?: number | null };
      result: import('./storeRecords').HistorySeriesMap;
    };
    get_experiment_summary: { args: { expId: number }; result: import('./storeRecords').ExperimentSummary };
    get_sensor_data_for_export: { args: { expId: number; lastSessionOnly?: boolean | null }; result: import('./storeRecords').SensorDataRow[] };
    analyze_experiment_range: {
      args: {
        expId: number;
        analysis: import('./storeRecords').RangeAnalysisKind;
        xMin: number;
        xMax: number;
        yMin: number;
        yMax: number;
        axesSwapped: boolean;
        endpointWindowSeconds?: number | null;
        series: import('./storeRecords').ExperimentRangeAnalysisSeriesInput[];
      };
      result: import('./storeRecords').RangeAnalysisResult;
    };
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

    // window capture
    save_app_screenshot: { args: null; result: string };
    start_window_recording: { args: null; result: { recordingId: string; path: string; fps: number } };
    stop_window_recording: { args: null; result: { path: string; durationMs: number } };

    // ble link
    start_ble_scan: { args: { allowConnected?: boolean | null }; result: null };
    stop_ble_scan: { args: null; result: null };
  }
}
