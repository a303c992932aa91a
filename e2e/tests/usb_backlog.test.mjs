// A module that goes quiet for 20 s during a recording, is dropped by the link watchdog and
// then sends what it sampled meanwhile, as a module's firmware does: every sample it sends after
// its return is stored once, in order, at the time it was taken, none after the recording's end,
// and its chart is no longer marked as away.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { sleep, waitFor } from '../lib/harness.mjs';
import { click, runtimeLogs } from '../lib/page.mjs';
import { SimModule } from '../lib/sim_module.mjs';
import { BP, ModulePair, PH, cmds, helloOf, sentSamples, sql, startOnUsb, stopAndSaveAs } from '../lib/usb_session.mjs';

const AWAY_MARK = '（已断开）';
const SILENCE_MS = 20000;

const legendLabels = (app) => app.evaluate(`[...document.querySelectorAll('[data-chart-legend-root] span[title]')].map((s) => s.getAttribute('title'))`);
const phLabel = async (app) => (await legendLabels(app)).find((l) => /ph/i.test(l));
// An experiment's stored samples in the order stored: [firmware sequence, elapsed time].
const storedSamples = (app, expId, where = '') =>
  sql(app, `select firmware_seq, elapsed_time from sensor_data where exp_id=${expId} ${where} order by id`)
    .split('\n')
    .map((l) => l.split('|').map(Number));

describe('a module that goes quiet during a recording and sends its backlog', () => {
  let modules;
  let app;
  before(async () => {
    modules = await ModulePair.start({ ph: { backlog: true } });
    app = await startOnUsb(modules.seamEnv());
  });
  after(async () => {
    await app?.stop();
    await modules?.stop();
  });

  it('stores every sample it sends after its return once, in order, at the time it was taken', async () => {
    const startedAt = Date.now();
    await click(app, 'button[aria-label="开始采集"]');
    await waitFor('both collecting', () => sentSamples(modules.ph) >= 50 && sentSamples(modules.bp) >= 50, { timeoutMs: 60000 });
    await waitFor('a chart of each module', async () => (await legendLabels(app)).length === 2, { timeoutMs: 60000 });

    const beforeSilence = sentSamples(modules.ph);
    modules.ph.command('mute on');
    const mutedAt = Date.now();
    await waitFor('the pH module dropped', async () => (await phLabel(app))?.includes(AWAY_MARK), { timeoutMs: 60000, seen: () => legendLabels(app) });
    await app.screenshot('usb_backlog_away.png');
    // The silence itself is the scenario: the module stays quiet for its full length.
    await sleep(Math.max(0, SILENCE_MS - (Date.now() - mutedAt)));
    modules.ph.command('mute off');
    const returnedAt = Date.now();

    await waitFor('the backlog sent', () => modules.ph.lines.some((l) => l.includes('"backlog"')), { timeoutMs: 60000 });
    const back = sentSamples(modules.ph);
    await waitFor('10 s of samples after the return', () => sentSamples(modules.ph) >= back + 100, { timeoutMs: 60000 });
    await waitFor('the pH chart back, unmarked', async () => {
      const label = await phLabel(app);
      return label && !label.includes(AWAY_MARK);
    }, { timeoutMs: 60000, seen: () => legendLabels(app) });
    await app.screenshot('usb_backlog_back.png');
    const saved = await stopAndSaveAs(app, '静默后补发');

    const rows = storedSamples(app, saved.id, `and mac_address='${PH.mac}'`);
    const times = rows.map(([, t]) => t);
    const logs = await runtimeLogs(app, 5000);
    const seen = () =>
      JSON.stringify({
        rows: rows.length,
        sent: sentSamples(modules.ph),
        beforeSilence,
        returnMs: returnedAt - mutedAt,
        last: times[times.length - 1],
        recordingMs: Date.now() - startedAt,
        logs: logs.filter((e) => /seq|reanchor|refus|reconnect/.test(e.message)).map((e) => `${e.level} ${e.message}`).slice(-40),
      });
    for (let i = 1; i < times.length; i++) assert.ok(times[i] > times[i - 1], `row ${i}: ${times[i - 1]} then ${times[i]} ${seen()}`);
    // None after the recording's end: the pressure module streamed on throughout, its last
    // sample is the end.
    const end = Number(sql(app, `select max(elapsed_time) from sensor_data where exp_id=${saved.id} and mac_address='${BP.mac}'`));
    assert.ok(times[times.length - 1] <= end + 0.2, `last pH time ${times[times.length - 1]} s, the recording ends at ${end} s ${seen()}`);
    // At the time it was taken: on the module's first numbering, before the silence, through
    // the backlog and after it, each sample keeps the offset from its own sample time (seq / 10)
    // that the samples before the silence had.
    const renumbered = rows.findIndex(([q], i) => i > 0 && q <= rows[i - 1][0]);
    const firstRun = renumbered < 0 ? rows : rows.slice(0, renumbered);
    const offset = firstRun[beforeSilence - 1][1] - (beforeSilence - 1) / 10;
    const worst = Math.max(...firstRun.map(([q, t]) => Math.abs(t - q / 10 - offset)));
    assert.ok(worst < 0.35, `a sample of the first numbering lies ${worst} s from where it was taken ${seen()}`);
    // Every sample the module sent is stored, those before the silence and all it sent after,
    // but for the last batch on the line at the stop and those it sent in the 0.8 s the port was
    // closed for the reconnect (8 at 10 Hz). Each once: a sequence number repeats only where
    // the module numbered afresh after its start command.
    const sent = sentSamples(modules.ph);
    assert.ok(rows.length >= sent - 4 - 8 && rows.length <= sent, `${rows.length} pH rows of ${sent} sent ${seen()}`);
    const runs = rows.filter(([q], i) => i === 0 || q <= rows[i - 1][0]).length;
    assert.ok(runs <= 2, `${runs} runs of sequence numbers ${seen()}`);
    assert.equal(logs.filter((e) => e.message.includes('acquisition_samples_refused_run')).length, 0, seen());
    // The backlog fills the silence: no stretch of the pH curve is left empty.
    const widest = Math.max(...times.slice(1).map((t, i) => t - times[i]));
    assert.ok(widest < 1.5, `widest step of the pH rows ${widest} s ${seen()}`);
  });
});

describe('a lone module that goes quiet during a recording and sends its backlog', () => {
  let sim;
  let app;
  before(async () => {
    sim = await SimModule.start({ hello: helloOf(PH.id, PH.name, PH.kind), firmware: PH.kind, backlog: true });
    app = await startOnUsb(sim.seamEnv());
  });
  after(async () => {
    await app?.stop();
    await sim?.stop();
  });

  it('stores what it kept before the recording froze where it was taken, and records on after its return', async () => {
    await click(app, 'button[aria-label="开始采集"]');
    await waitFor('collecting', () => sentSamples(sim) >= 50, { timeoutMs: 60000 });
    const beforeSilence = sentSamples(sim);
    sim.command('mute on');
    const mutedAt = Date.now();
    // Dropped by the watchdog, the program closes its port, and the recording freezes.
    const portEvents = async (stage) => (await runtimeLogs(app, 5000)).filter((e) => e.message.startsWith(`stage=${stage} `)).length;
    await waitFor('the port closed', async () => (await portEvents('reader_exit')) > 0, { timeoutMs: 60000 });
    await sleep(Math.max(0, SILENCE_MS - (Date.now() - mutedAt)));
    // It speaks again while the program has its port open for a reconnect, so what it sends
    // reaches the program (what a module sends to a closed port is lost on the way).
    const opened = await portEvents('reader_start');
    await waitFor('the port opened again', async () => (await portEvents('reader_start')) > opened, { timeoutMs: 60000 });
    sim.command('mute off');
    await waitFor('the backlog sent', () => sim.lines.some((l) => l.includes('"backlog"')), { timeoutMs: 60000 });
    await waitFor('started again', () => cmds(sim).filter((c) => c === 'start_collecting').length === 2, { timeoutMs: 60000 });
    const back = sentSamples(sim);
    await waitFor('5 s of samples after the return', () => sentSamples(sim) >= back + 50, { timeoutMs: 60000 });
    const saved = await stopAndSaveAs(app, '单台静默后补发');

    const rows = storedSamples(app, saved.id);
    const times = rows.map(([, t]) => t);
    const logs = await runtimeLogs(app, 5000);
    const seen = () =>
      JSON.stringify({
        rows: rows.length,
        sent: sentSamples(sim),
        beforeSilence,
        steps: rows.filter((r, i) => i === 0 || r[0] !== rows[i - 1][0] + 1 || r[1] - rows[i - 1][1] > 0.15),
        logs: logs.filter((e) => /seq|refus/.test(e.message)).map((e) => `${e.level} ${e.message}`).slice(-20),
      });
    for (let i = 1; i < times.length; i++) assert.ok(times[i] > times[i - 1], `row ${i}: ${times[i - 1]} then ${times[i]} ${seen()}`);
    // The watchdog drops it after 15 s of silence and the recording freezes: the samples it
    // took in those 15 s come in its backlog, each where its own sample time puts it.
    const quietFrom = times[beforeSilence - 1];
    const offset = quietFrom - (beforeSilence - 1) / 10;
    const filling = rows.filter(([q, t]) => t > quietFrom && t <= quietFrom + 14);
    assert.ok(filling.length >= 135, `${filling.length} samples stored in the first 14 s of the silence ${seen()}`);
    const worst = Math.max(...filling.map(([q, t]) => Math.abs(t - q / 10 - offset)));
    assert.ok(worst < 0.35, `a sample of the silence lies ${worst} s from where it was taken ${seen()}`);
    // After its return it numbers afresh from its start command on: all of those are stored.
    const afresh = rows.slice(rows.findIndex(([q], i) => i > 0 && q < rows[i - 1][0]));
    assert.ok(afresh[0][0] === 0 && afresh.length >= 46, `${afresh.length} samples stored after the start command ${seen()}`);
    assert.equal(logs.filter((e) => e.message.includes('acquisition_samples_refused_run')).length, 0, seen());
  });
});
