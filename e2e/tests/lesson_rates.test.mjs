// A module that streams 40 Hz whatever rate it is told, recorded in a 10 Hz session: its rows,
// its curve and its CSV keep one true time for each sample.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { waitFor } from '../lib/harness.mjs';
import { runtimeLogs } from '../lib/page.mjs';
import { SimModule } from '../lib/sim_module.mjs';
import { PH, helloOf, sentSamples, sql, startOnUsb, stopAndSaveAs } from '../lib/usb_session.mjs';
import { click } from '../lib/page.mjs';

describe('a 40 Hz module in a 10 Hz session', () => {
  let sim;
  let app;
  before(async () => {
    sim = await SimModule.start({ hello: helloOf(PH.id, PH.name, 'ph'), firmware: 'ph', streamHz: 40 });
    app = await startOnUsb(sim.seamEnv());
  });
  after(async () => {
    await app?.stop();
    await sim?.stop();
  });

  it('stores, draws and exports its samples on its own time axis', async () => {
    assert.equal(JSON.parse(sim.received.find((l) => l?.includes('set_sample_rate'))).sample_rate_hz, 10);
    await click(app, 'button[aria-label="开始采集"]');
    await waitFor('collecting', () => sentSamples(sim) > 0, { timeoutMs: 60000 });
    const startedAt = Date.now();
    // Six seconds of the module's samples, however long a loaded machine takes to send them.
    const first = sentSamples(sim);
    await waitFor('240 samples sent', () => sentSamples(sim) - first >= 240, { timeoutMs: 60000, seen: () => sentSamples(sim) - first });
    const saved = await stopAndSaveAs(app, '四十赫兹');
    const wallSec = (Date.now() - startedAt) / 1000;

    const rows = sql(app, `select elapsed_time, report_hz from sensor_data where exp_id=${saved.id} order by id`)
      .split('\n')
      .map((l) => l.split('|').map(Number));
    const times = rows.map(([t]) => t);
    assert.ok(rows.length > 150, `${rows.length} rows`);
    assert.ok(times.every((t, i) => i === 0 || t > times[i - 1]), 'times increase');
    // 40 samples a second: the n-th sample at about n / 40 s, never beyond the time recorded.
    const last = times[times.length - 1];
    assert.ok(Math.abs(last - (rows.length - 1) / 40) < 0.5, `last time ${last} s for ${rows.length} samples`);
    assert.ok(last < wallSec, `last time ${last} s of ${wallSec} s recorded`);
    assert.deepEqual([...new Set(rows.map(([, hz]) => hz))], [40]);

    // drawn: the history shown after the save ends where the rows end
    const position = await waitFor('the playback at the end of the curve', async () => {
      const t = await app.evaluate(`document.querySelector('[data-playback-position]')?.textContent ?? ''`);
      return parseFloat(t) > 1 && t;
    }, { timeoutMs: 60000 });
    assert.ok(Math.abs(parseFloat(position) - last) < 0.2, `${position} drawn, ${last} s stored`);

    const exported = await app.invoke('export_experiment_csv_to_file', { expId: saved.id, filename: '四十赫兹' });
    assert.equal(exported.ok, true, JSON.stringify(exported));
    const lines = fs.readFileSync(exported.value.path, 'utf8').replace(/^\uFEFF/, '').split(/\r?\n/).filter(Boolean);
    const csvTimes = lines.slice(2).map((l) => Number(l.split(',')[4]));
    assert.equal(csvTimes.length, times.length);
    const worst = Math.max(...csvTimes.map((t, i) => Math.abs(t - times[i])));
    // The CSV's logical time is row / rate; the stored one follows the module's clock filter,
    // which follows the host's arrival times within a band: on a busy machine late arrivals pull
    // it by several periods, so the same bound as the last time's above.
    assert.ok(worst < 0.5, `the CSV's times differ from the stored ones by up to ${worst} s`);

    const logs = await runtimeLogs(app);
    const reports = logs.filter((e) => JSON.stringify(e).includes('acquisition_device_rate_follows_frames'));
    assert.equal(reports.length, 1, JSON.stringify(reports));
    assert.match(JSON.stringify(reports[0]), /sessionReportHz.{0,4}10.*frameReportHz.{0,4}40/);
  });
});
