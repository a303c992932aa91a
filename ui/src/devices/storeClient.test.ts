import { describe, expect, it } from 'vitest';
import { createFakeBridge } from '../test/fakeBridge';
import { createExperimentStoreClient, errorText, historySelectionId, toExperimentListItem, type ExperimentStoreClient } from './storeClient';

type Case = [string, (s: ExperimentStoreClient) => Promise<unknown>, string, unknown];

describe('store client', () => {
  const cases: Case[] = [
    ['create', (s) => s.createExperiment('pH 实验'), 'create_experiment', { name: 'pH 实验' }],
    ['draft without target', (s) => s.createRecordingDraft(), 'create_recording_draft', { targetExpId: null }],
    ['draft with target', (s) => s.createRecordingDraft(7), 'create_recording_draft', { targetExpId: 7 }],
    ['finalize without name', (s) => s.finalizeRecordingDraft(3, 10), 'finalize_recording_draft', { draftId: 3, expectedRows: 10, name: null }],
    ['discard', (s) => s.discardRecordingDraft(3), 'discard_recording_draft', { draftId: 3 }],
    ['recover', (s) => s.recoverRecordingDrafts(), 'recover_recording_drafts', null],
    ['list', (s) => s.getAllExperiments(), 'get_all_experiments', null],
    ['rename', (s) => s.renameExperiment(2, 'b'), 'rename_experiment', { expId: 2, name: 'b' }],
    ['delete', (s) => s.deleteExperiment(9), 'delete_experiment', { expId: 9 }],
    ['delete all', (s) => s.deleteAllExperiments(), 'delete_all_experiments', null],
    ['csv export', (s) => s.exportExperimentCsvToFile(9, 'a.csv'), 'export_experiment_csv_to_file', { expId: 9, filename: 'a.csv' }],
    ['pressure csv', (s) => s.exportPressureRateCsvToFile('p', 'x'), 'export_pressure_rate_csv_to_file', { filename: 'p', content: 'x', overwrite: false }],
    ['boyle csv', (s) => s.exportBoyleLawCsvToFile('b', 'x', true), 'export_boyle_law_csv_to_file', { filename: 'b', content: 'x', overwrite: true }],
    ['ph csv', (s) => s.exportPhManualSampleCsvToFile('h', 'x'), 'export_ph_manual_sample_csv_to_file', { filename: 'h', content: 'x', overwrite: false }],
    ['boyle settings', (s) => s.upsertBoyleLawSettings(1, 's', 'n', 101), 'upsert_boyle_law_settings', { expId: 1, sensorId: 's', sensorName: 'n', atmosphericPressureKpa: 101 }],
  ];

  it.each(cases)('%s sends the exact command and arguments', async (_name, run, command, args) => {
    const bridge = createFakeBridge({ [command]: null });
    await run(createExperimentStoreClient(bridge.invoke));
    expect(bridge.calls).toEqual([{ command, args }]);
  });

  it('answers an empty batch with 0 without calling the core', async () => {
    const bridge = createFakeBridge();
    expect(await createExperimentStoreClient(bridge.invoke).insertSensorDataBatch([])).toBe(0);
    expect(bridge.calls).toEqual([]);
  });

  it('passes an error text through unchanged', async () => {
    const bridge = createFakeBridge({ rename_experiment: () => Promise.reject('实验名称不能为空') });
    await expect(createExperimentStoreClient(bridge.invoke).renameExperiment(1, ' ')).rejects.toBe('实验名称不能为空');
  });
});

describe('list helpers', () => {
  it('maps a stored row field by field and reads errors as text', () => {
    expect(toExperimentListItem({ id: 9007199254740991, name: 'a', time: '2026-04-16  20:55' })).toEqual({
      id: '9007199254740991',
      projectId: 'a',
      label: '2026-04-16  20:55',
    });
    expect(errorText(new Error('坏了'))).toBe('坏了');
    expect(errorText('文本')).toBe('文本');
  });

  it('gives no history selection for an experiment created in this run', () => {
    expect(historySelectionId('4', new Set(['4']))).toBeNull();
    expect(historySelectionId('5', new Set(['4']))).toBe('5');
    expect(historySelectionId(null, new Set())).toBeNull();
  });
});
