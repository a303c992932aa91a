// History, analysis and export through the page's bridge: an experiment seeded with the
// store's own commands is read back, thinned, analysed and exported, and every CSV file is
// compared with its golden copy.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { repoRoot, useApp } from '../lib/harness.mjs';
import { waitForStartupLoad } from '../lib/page.mjs';

const goldenDir = path.join(repoRoot, 'e2e', 'golden');

// The written file against its golden copy, with the batch's timestamp put in for {{TS}}.
function expectGolden(file, name, timestamp = '') {
  const got = fs.readFileSync(file);
  const goldenPath = path.join(goldenDir, name);
  if (process.env.QUILLMOOR_BLESS) fs.writeFileSync(goldenPath, got.toString('utf8').replaceAll(timestamp || '\u0000', '{{TS}}'));
  const expected = fs.readFileSync(goldenPath, 'utf8').replaceAll('{{TS}}', timestamp);
  assert.equal(got.toString('utf8'), expected, name);
}

function row(expId, sensorId, mac, sensorKind, sensorIndex, channelKey, unit, i, value) {
  return { expId, sensorId, mac, sensorKind, sensorIndex, channelKey, value, unit, battery: 80, elapsedTime: i / 10, sampleIndex: i, reportHz: 10 };
}

describe('history, analysis and export', () => {
  const app = useApp();

  it('reads back, thins, analyses and exports a seeded experiment', async () => {
    // The start-up completes every draft a crash left behind: one seeded before it would be
    // taken for such a draft.
    await waitForStartupLoad(app);
    const created = await app.invoke('create_recording_draft', { targetExpId: null });
    assert.equal(created.ok, true, JSON.stringify(created));
    const expId = created.value.id;
    const rows = [];
    for (let i = 0; i < 300; i++) rows.push(row(expId, 'p-1', 'AA:BB:CC:00:00:01', 'pressure', 1, 'pressure_kpa', 'kPa', i, i / 100));
    for (let i = 0; i < 200; i++) rows.push(row(expId, 'ph-1', 'AA:BB:CC:00:00:02', 'ph', 2, 'ph', 'pH', i, 7 + (i % 10) / 10));
    assert.deepEqual(await app.invoke('insert_sensor_data_batch', { rows }), { ok: true, value: 500 });
    const done = await app.invoke('finalize_recording_draft', { draftId: expId, name: '端到端历史', expectedRows: 500 });
    assert.equal(done.ok, true, JSON.stringify(done));
    const meta = await app.invoke('replace_experiment_sensor_meta', {
      expId,
      sensors: [{ macAddress: 'AA:BB:CC:00:00:01', sensorIndex: 1, displayName: '气压', lineColor: '#f00', lineWidthLevel: 1,
        pressureDisplayMode: 'absolute', pressureDisplayUnit: 'hPa', pressureAtmosphericKpa: 100 }],
    });
    assert.equal(meta.ok, true, JSON.stringify(meta));

    const history = await app.invoke('get_experiment_sensor_data', { expId });
    assert.equal(history.ok, true, JSON.stringify(history));
    assert.deepEqual(Object.keys(history.value).sort(), ['p-1::pressure_kpa', 'ph-1::ph']);
    assert.equal(history.value['p-1::pressure_kpa'].time.length, 300);
    assert.equal(history.value['ph-1::ph'].value[3], 7.3);

    const lod = await app.invoke('get_experiment_lod', { expId, startTime: 5, maxPoints: 128 });
    assert.equal(lod.ok, true, JSON.stringify(lod));
    const thinned = lod.value['p-1::pressure_kpa'].time;
    assert.ok(thinned.length <= 128 && thinned.length > 32, `${thinned.length} points`);
    assert.equal(thinned[0], 5);
    assert.ok(lod.value['ph-1::ph'].time.length <= 128);
    const narrow = await app.invoke('get_experiment_lod', { expId, startTime: 5, endTime: 5.95 });
    assert.equal(narrow.value['ph-1::ph'].time.length, 10);
    assert.deepEqual(await app.invoke('get_experiment_lod', { expId, startTime: 10, endTime: 5 }), {
      ok: false,
      error: '历史 LOD 查询结束时间不能早于开始时间',
    });

    const summary = await app.invoke('get_experiment_summary', { expId });
    assert.equal(summary.value.totalRows, 500);
    assert.equal(summary.value.reportHz, 10);
    assert.deepEqual(summary.value.sensors.map((s) => s.sensorId), ['p-1', 'ph-1']);

    const analysis = await app.invoke('analyze_experiment_range', {
      expId, analysis: 'stats', xMin: 1, xMax: 2, yMin: 0, yMax: 100, axesSwapped: false,
      series: [{ resultId: 'r', sensorId: 'p-1', channelKey: 'pressure_kpa', label: '气压', color: '#f00' }],
    });
    assert.equal(analysis.ok, true, JSON.stringify(analysis));
    assert.equal(analysis.value.statsResults[0].count, 11);
    assert.equal(analysis.value.statsResults[0].max, 0.2);

    const exported = await app.invoke('export_experiment_csv_to_file', { expId, filename: '端到端' });
    assert.equal(exported.ok, true, JSON.stringify(exported));
    assert.deepEqual(exported.value, { path: path.join(app.dir, 'exports', '端到端.csv'), rowCount: 500, sensorCount: 2 });
    const [{ timestamp }] = (await app.invoke('get_sensor_data_for_export', { expId, lastSessionOnly: false })).value;
    expectGolden(exported.value.path, 'experiment.csv', timestamp);
  });

  it('saves the content exports with a byte-order mark and refuses to overwrite unasked', async () => {
    const content = '体积 (mL),压强 (kPa)\r\n10,101.3\r\n20,"50,6"\r\n';
    const xy = await app.invoke('export_xy_csv_to_app_root', { filename: 'XY/数据', content });
    assert.deepEqual(xy, { ok: true, value: path.join(app.dir, 'exports', 'XY_数据.csv') });
    expectGolden(xy.value, 'content.csv');
    const tools = [
      ['export_boyle_law_csv_to_file', 'BOYLE_LAW_EXPORT_FILE_EXISTS:'],
      ['export_pressure_rate_csv_to_file', 'PRESSURE_RATE_EXPORT_FILE_EXISTS:'],
      ['export_ph_manual_sample_csv_to_file', 'PH_MANUAL_SAMPLE_EXPORT_FILE_EXISTS:'],
    ];
    for (const [command, code] of tools) {
      const written = await app.invoke(command, { filename: ` ${command}.CSV `, content, overwrite: false });
      const file = path.join(app.dir, 'exports', `${command}.csv`);
      assert.deepEqual(written, { ok: true, value: file });
      expectGolden(file, 'content.csv');
      assert.deepEqual(await app.invoke(command, { filename: command, content, overwrite: false }), { ok: false, error: code + file });
      assert.deepEqual(await app.invoke(command, { filename: command, content, overwrite: true }), { ok: true, value: file });
    }
  });
});
