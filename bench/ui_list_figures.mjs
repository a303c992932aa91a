#!/usr/bin/env node
// A click on a row of the experiment list → the summary's reply, with 10, 100 and 1,000
// experiments listed, beside the same summary asked for straight from the page in the same run
// (the bridge and the core alone). Each figure is the median of the clicks on different rows.
//   node bench/ui_list_figures.mjs [clicks]   (needs build/quillmoor and e2e/node_modules)
import { App, waitFor } from '../e2e/lib/harness.mjs';
import { waitForStartupLoad } from '../e2e/lib/page.mjs';
import { installCallCounter, phSensor, reloadPage, seedExperiment } from '../e2e/lib/history_fixtures.mjs';

const clicks = Number(process.argv[2] ?? 7);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => `${ms.toFixed(1).padStart(7)} ms`;

// In the page: a click on the row, then the summary's reply to the call it made.
const CLICK = (id) => `(async () => {
  const calls = window.__qmCalls, replies = window.__qmReplies;
  const clickAt = performance.now();
  document.querySelector('[data-experiment-row="${id}"]').click();
  const call = () => calls.find((c) => c.at >= clickAt && c.command === 'get_experiment_summary');
  const replyOf = (c) => c && replies.find((r) => r.callId === c.callId);
  while (!replyOf(call())) {
    if (performance.now() - clickAt > 60000) return null;
    await new Promise((r) => setTimeout(r, 0));
  }
  return replyOf(call()).at - clickAt;
})()`;
const BARE = (id) => `(async () => {
  const t = performance.now();
  await window.__quillmoorBridge.invoke('get_experiment_summary', { expId: ${id} });
  return performance.now() - t;
})()`;

const app = await App.start();
try {
  await app.connect();
  await waitForStartupLoad(app);
  const ids = [];
  const lines = [];
  for (const count of [10, 100, 1000]) {
    while (ids.length < count) {
      const mac = `A1:B2:C3:${String(Math.floor(ids.length / 100)).padStart(2, '0')}:${String(ids.length % 100).padStart(2, '0')}:F6`;
      ids.push((await seedExperiment(app, { name: `实验 ${ids.length + 1}`, sensors: [phSensor(1, mac)], rowsPerSensor: 200 })).id);
    }
    await installCallCounter(app);
    await reloadPage(app);
    await waitForStartupLoad(app);
    await waitFor(`${count} rows listed`, () => app.evaluate(`document.querySelectorAll('[data-experiment-row]').length === ${count}`), { timeoutMs: 60000 });
    const clicked = [];
    const bare = [];
    for (let i = 0; i < clicks; i++) {
      const id = ids[Math.floor(((i + 0.5) * count) / clicks)];
      // Let the previous opening finish drawing before the next click.
      await app.evaluate(`new Promise((r) => setTimeout(r, 400))`);
      const ms = await app.evaluate(CLICK(id));
      if (ms === null) throw new Error(`no summary reply with ${count} experiments`);
      clicked.push(ms);
      await app.evaluate(`new Promise((r) => setTimeout(r, 400))`);
      bare.push(await app.evaluate(BARE(id)));
    }
    lines.push({ count, click: median(clicked), bare: median(bare) });
  }
  console.log(`click on a row → summary reply, median of ${clicks} clicks:`);
  for (const l of lines)
    console.log(`  ${String(l.count).padStart(5)} experiments  click → reply ${fmt(l.click)}   bare summary call ${fmt(l.bare)}   (target under 100 ms)`);
} finally {
  await app.stop();
}
