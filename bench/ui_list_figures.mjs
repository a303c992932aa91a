#!/usr/bin/env node
// A real mouse press on a row of the experiment list → the summary's reply handled, with 10,
// 100 and 1,000 experiments listed, beside the same summary asked for straight from the page
// in the same run (the bridge and the core alone). The experiments' rows are stored
// interleaved with a large recording's, as rows of recordings made at the same time are, and
// without kept summaries, as in a file from before them. Each figure is the median of the
// presses on different rows; beside it, how long after the press the page asked for the summary
// (the part of the press that is the page's own work). The bare call is answered from the
// summary the press kept.
//   node bench/ui_list_figures.mjs [presses]   (needs build/quillmoor and e2e/node_modules)
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { App, waitFor } from '../e2e/lib/harness.mjs';
import { waitForStartupLoad } from '../e2e/lib/page.mjs';
import { installCallCounter, reloadPage } from '../e2e/lib/history_fixtures.mjs';

const presses = Number(process.argv[2] ?? 7);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => `${ms.toFixed(1).padStart(7)} ms`;

// Drafts of `count` small experiments (200 pH rows each), all open at once, whose batches alternate with one large
// draft's (400 rows between two of theirs), all saved; the large one is listed too.
const SEED = (from, count) => `(async () => {
  const invoke = window.__quillmoorBridge.invoke;
  const row = (expId, sensorId, i) => ({
    expId, sensorId, mac: 'A1:B2:C3:D4:E5:F6', sensorKind: 'ph', sensorIndex: 1, channelKey: 'ph',
    value: 7 + Math.sin(i / 50), unit: 'pH', battery: null, elapsedTime: i * 0.025, sampleIndex: i,
    firmwareSeq: null, reportHz: 40,
  });
  const ids = [];
  const big = await invoke('create_recording_draft', { targetExpId: null });
  let bigRows = 0;
  const smalls = [];
  for (let n = 0; n < ${count}; n += 1) smalls.push({ draft: await invoke('create_recording_draft', { targetExpId: null }), rows: 0 });
  // Every small draft takes its rows a part at a time, between rows of the large one: each
  // spans the whole run of row ids.
  for (let part = 0; part < 4; part += 1) {
    for (const small of smalls) {
      const b = [];
      for (let i = 0; i < 400; i += 1) b.push(row(big.id, 'ph-big', bigRows + i));
      bigRows += await invoke('insert_sensor_data_batch', { rows: b });
      const s = [];
      for (let i = 0; i < 50; i += 1) s.push(row(small.draft.id, 'ph-1', small.rows + i));
      small.rows += await invoke('insert_sensor_data_batch', { rows: s });
    }
  }
  for (const [n, small] of smalls.entries()) {
    const done = await invoke('finalize_recording_draft', { draftId: small.draft.id, expectedRows: small.rows, name: '实验 ' + (${from} + n + 1) });
    ids.push(done.id);
  }
  await invoke('finalize_recording_draft', { draftId: big.id, expectedRows: bigRows, name: '同时录制的长实验' });
  return ids;
})()`;

// The press's input event, the time the page asked for the summary and the time its reply came in.
const WATCH = `(() => {
  window.__qmPress = null;
  if (!window.__qmWatching) {
    window.__qmWatching = true;
    document.addEventListener('mousedown', (e) => { window.__qmPress = e.timeStamp; }, true);
  }
})()`;
const REPLY = `(async () => {
  const started = performance.now();
  for (;;) {
    const press = window.__qmPress;
    const call = press !== null && window.__qmCalls.find((c) => c.at >= press && c.command === 'get_experiment_summary');
    const reply = call && window.__qmReplies.find((r) => r.callId === call.callId);
    if (reply) {
      // The reply is handled in the task that received it; let it end.
      await new Promise((r) => setTimeout(r, 0));
      return { ms: reply.at - press, asked: call.at - press };
    }
    if (performance.now() - started > 60000) return null;
    await new Promise((r) => setTimeout(r, 0));
  }
})()`;
const BARE = (id) => `(async () => {
  const t = performance.now();
  await window.__quillmoorBridge.invoke('get_experiment_summary', { expId: ${id} });
  return performance.now() - t;
})()`;

let app = await App.start();
try {
  await app.connect();
  await waitForStartupLoad(app);
  const ids = [];
  const lines = [];
  for (const count of [10, 100, 1000]) {
    if (ids.length < count) ids.push(...(await app.evaluate(SEED(ids.length, count - ids.length))));
    // A fresh start on the file as one from before the kept summaries would be.
    const dir = app.dir;
    await app.stop({ keepDir: true });
    execFileSync('sqlite3', [path.join(dir, 'XNB_data.db'), 'DELETE FROM experiment_kept_summaries']);
    app = await App.start({ dir });
    await app.connect();
    await installCallCounter(app);
    await reloadPage(app);
    await waitForStartupLoad(app);
    const listed = ids.length + lines.length + 1;
    await waitFor(`${listed} rows listed`, () => app.evaluate(`document.querySelectorAll('[data-experiment-row]').length === ${listed}`), { timeoutMs: 60000 });
    const clicked = [];
    const asked = [];
    const bare = [];
    for (let i = 0; i < presses; i++) {
      const id = ids[Math.floor(((i + 0.5) * count) / presses)];
      // Let the previous opening finish drawing before the next press.
      await app.evaluate(`new Promise((r) => setTimeout(r, 400))`);
      await app.evaluate(`document.querySelector('[data-experiment-row="${id}"]').scrollIntoView({ block: 'center' })`);
      const at = await app.evaluate(`(() => { const r = document.querySelector('[data-experiment-row="${id}"]').getBoundingClientRect(); return { x: r.left + r.width / 3, y: r.top + r.height / 2 }; })()`);
      await app.evaluate(WATCH);
      await app.client.Input.dispatchMouseEvent({ type: 'mouseMoved', ...at });
      await app.client.Input.dispatchMouseEvent({ type: 'mousePressed', ...at, button: 'left', clickCount: 1 });
      await app.client.Input.dispatchMouseEvent({ type: 'mouseReleased', ...at, button: 'left', clickCount: 1 });
      const r = await app.evaluate(REPLY);
      if (r === null) throw new Error(`no summary reply with ${count} experiments`);
      clicked.push(r.ms);
      asked.push(r.asked);
      await app.evaluate(`new Promise((r) => setTimeout(r, 400))`);
      bare.push(await app.evaluate(BARE(id)));
    }
    lines.push({ count, click: median(clicked), asked: median(asked), bare: median(bare) });
  }
  console.log(`real press on a row → summary reply handled, median of ${presses} presses (rows interleaved, no kept summaries):`);
  const ten = lines[0].click;
  for (const l of lines)
    console.log(
      `  ${String(l.count).padStart(5)} experiments  press → reply ${fmt(l.click)} (${(l.click / ten).toFixed(2)}× the list of 10)   summary asked after ${fmt(l.asked)}   bare summary call ${fmt(l.bare)}   (target under 100 ms, within 1.5×)`,
    );
} finally {
  await app.stop();
}
