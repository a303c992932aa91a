#!/usr/bin/env node
// A simulated BLE module that sends a notification every millisecond beside a normal module,
// recorded from the window: how late the page's timers run, how long a press on the table button
// takes to show or hide the realtime table, how many flood rows a second the store took in while
// recording beside how many the module sent, how long the save question takes after "结束采集",
// and whether the flood's samples were all stored (its sequence numbers without a gap).
//   node bench/ble_flood_figures.mjs [seconds of recording=20] [samples per frame=1]
//   (needs build/quillmoor; QUILLMOOR_BIN picks another program)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { App, repoRoot, sleep, waitFor } from '../e2e/lib/harness.mjs';
import { centreOf, click, dialogText, pressAt } from '../e2e/lib/page.mjs';
import { answerDialog, sql, typeInDialog } from '../e2e/lib/usb_session.mjs';
import { floodModule } from '../e2e/lib/ble_flood.mjs';

const seconds = Number(process.argv[2] ?? 20);
const classroom = JSON.parse(fs.readFileSync(path.join(repoRoot, 'examples', 'classroom.json'), 'utf8'));
const NORMAL = classroom.devices[0];
const samplesPerFrame = Number(process.argv[3] ?? 1);
const FLOOD = floodModule('0C:1A:2B:3C:4D:0F', samplesPerFrame);
const DIALOG = '[role=dialog][aria-label="蓝牙配置"]';

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmoor-flood-'));
const scenario = path.join(dir, 'scenario.json');
fs.writeFileSync(scenario, JSON.stringify({ devices: [NORMAL, FLOOD] }));
const app = await App.start({ env: { QUILLMOOR_BLE: `sim:${scenario}` } });
try {
  await app.connect();
  await waitFor('both modules ticked', () =>
    app.evaluate(`[...document.querySelectorAll('${DIALOG} input[type=checkbox]')].filter((c) => c.checked).length === 2`), { timeoutMs: 60000 });
  await click(app, `${DIALOG} button`, '确认接入 (2)');
  await waitFor('the start button enabled', () => app.evaluate(`document.querySelector('button[aria-label="开始采集"]')?.disabled === false`), { timeoutMs: 120000 });
  const table = await centreOf(app, 'button[aria-label="显示表格"]');
  const tableShown = () => app.evaluate(`!!document.querySelector('button[aria-label="关闭表格"]')`);
  const startedAt = Date.now();
  await click(app, 'button[aria-label="开始采集"]');
  await waitFor('recording', () => app.evaluate(`!!document.querySelector('button[title="正在采集"]')`), { timeoutMs: 60000 });
  await app.evaluate(`(() => {
    const lag = (window.__lag = { max: 0 });
    let last = performance.now();
    setInterval(() => { const now = performance.now(); lag.max = Math.max(lag.max, now - last - 100); last = now; }, 100);
  })()`);

  const presses = [];
  const until = Date.now() + seconds * 1000;
  while (Date.now() < until) {
    for (const shown of [true, false]) {
      const at = Date.now();
      await pressAt(app, table);
      await waitFor(`the table ${shown ? 'shown' : 'hidden'}`, async () => (await tableShown()) === shown, { timeoutMs: 120000, intervalMs: 10 });
      presses.push(Date.now() - at);
      await sleep(500);
    }
  }
  const lagMs = await app.evaluate('window.__lag.max');

  const floodRows = () => Number(sql(app, `select count(*) from sensor_data where mac_address='${FLOOD.address}'`));
  const storedWhileRecording = floodRows();
  const stopAt = Date.now();
  const recordedS = (stopAt - startedAt) / 1000;
  await pressAt(app, await centreOf(app, 'button[aria-label="结束采集"]'));
  await waitFor('the save question', async () => (await dialogText(app))?.includes('保存采集数据'), { timeoutMs: 300000 });
  const questionMs = Date.now() - stopAt;
  await answerDialog(app, '保存');
  await waitFor('the name prompt', async () => (await dialogText(app))?.includes('请输入实验名称'));
  await typeInDialog(app, '洪流');
  await answerDialog(app, '保存');
  const saved = await waitFor('the saved experiment', async () => {
    const r = await app.invoke('get_all_experiments');
    return r.ok && r.value.find((e) => e.name === '洪流');
  }, { timeoutMs: 300000 });
  const [count, lo, hi] = sql(app, `select count(*), min(firmware_seq), max(firmware_seq) from sensor_data where exp_id=${saved.id} and mac_address='${FLOOD.address}'`).split('|').map(Number);
  const normal = Number(sql(app, `select count(*) from sensor_data where exp_id=${saved.id} and mac_address='${NORMAL.address}'`));

  const sorted = [...presses].sort((a, b) => a - b);
  console.log(`${seconds} s recording beside a module notifying every millisecond, ${samplesPerFrame} sample(s) a frame:`);
  console.log(`  press on the table button to the table shown or hidden: median ${sorted[Math.floor(sorted.length / 2)]} ms, worst ${sorted.at(-1)} ms over ${presses.length} presses`);
  console.log(`  the page's 100 ms timer, latest by ${lagMs.toFixed(0)} ms`);
  // Every sample the module sent while recording is stored in the end, so the count at the end
  // is what it sent; the count at the stop is what the store had taken in by then.
  console.log(
    `  flood rows stored while recording: ${(storedWhileRecording / recordedS).toFixed(0)} rows/s (${storedWhileRecording} in ${recordedS.toFixed(1)} s), beside ${(count / recordedS).toFixed(0)} rows/s sent by the module (${count} in all)`,
  );
  console.log(`  "结束采集" to the save question: ${questionMs} ms`);
  console.log(`  flood rows ${count}, sequence ${lo}..${hi} (${hi - lo + 1 - count} missing); normal module rows ${normal}`);
} finally {
  await app.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}
