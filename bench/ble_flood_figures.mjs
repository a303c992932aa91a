#!/usr/bin/env node
// A simulated BLE module that sends a notification every millisecond beside a normal module,
// recorded from the window: how late the page's timers run, how long a press on the table button
// takes to show or hide the realtime table, how many flood rows a second the store took in while
// recording beside how many the module sent, how long the save question takes after "结束采集",
// and whether the flood's samples were all stored (its sequence numbers without a gap).
// Beside them, from the same run: the same stop with a module at an ordinary rate in the flood's
// place (the stop's own commands and waits, with nothing held), and how many rows a second the
// store takes from the page in the page's largest writes with nothing else going on.
//   node bench/ble_flood_figures.mjs [seconds of recording=20] [samples per frame=1]
//   (needs build/quillmoor; QUILLMOOR_BIN picks another program)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { App, repoRoot, sleep, waitFor } from '../e2e/lib/harness.mjs';
import { centreOf, click, dialogText, pressAt } from '../e2e/lib/page.mjs';
import { answerDialog, sql, typeInDialog } from '../e2e/lib/usb_session.mjs';
import { floodModule } from '../e2e/lib/ble_flood.mjs';
import { blePhModule } from '../e2e/lib/sim_module.mjs';

const seconds = Number(process.argv[2] ?? 20);
const classroom = JSON.parse(fs.readFileSync(path.join(repoRoot, 'examples', 'classroom.json'), 'utf8'));
const NORMAL = classroom.devices[0];
const samplesPerFrame = Number(process.argv[3] ?? 1);
const ADDRESS = '0C:1A:2B:3C:4D:0F';
// The flood lasts the recording and half a minute more, then falls silent, so the run ends
// however slow the machine.
const FLOOD = floodModule(ADDRESS, samplesPerFrame, (seconds + 30) * 1000);
const DIALOG = '[role=dialog][aria-label="蓝牙配置"]';
// The page's largest write.
const WRITE_ROWS = 10000;
const BARE_ROWS = 100000;
const LONG_WAIT_MS = 900000;

async function withApp(devices, body) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmoor-flood-'));
  const scenario = path.join(dir, 'scenario.json');
  fs.writeFileSync(scenario, JSON.stringify({ devices }));
  const app = await App.start({ env: { QUILLMOOR_BLE: `sim:${scenario}` } });
  try {
    await app.connect();
    return await body(app);
  } finally {
    await app.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

async function connectAndStart(app) {
  await waitFor('both modules ticked', () =>
    app.evaluate(`[...document.querySelectorAll('${DIALOG} input[type=checkbox]')].filter((c) => c.checked).length === 2`), { timeoutMs: 60000 });
  await click(app, `${DIALOG} button`, '确认接入 (2)');
  await waitFor('the start button enabled', () => app.evaluate(`document.querySelector('button[aria-label="开始采集"]')?.disabled === false`), { timeoutMs: 120000 });
  const startedAt = Date.now();
  await click(app, 'button[aria-label="开始采集"]');
  await waitFor('recording', () => app.evaluate(`!!document.querySelector('button[title="正在采集"]')`), { timeoutMs: 60000 });
  return startedAt;
}

// "结束采集" to the save question, then the recording saved under `name`.
async function stopAndSave(app, name) {
  const stopAt = Date.now();
  await pressAt(app, await centreOf(app, 'button[aria-label="结束采集"]'));
  await waitFor('the save question', async () => (await dialogText(app))?.includes('保存采集数据'), { timeoutMs: LONG_WAIT_MS });
  const questionMs = Date.now() - stopAt;
  await answerDialog(app, '保存');
  await waitFor('the name prompt', async () => (await dialogText(app))?.includes('请输入实验名称'));
  await typeInDialog(app, name);
  await answerDialog(app, '保存');
  const saved = await waitFor('the saved experiment', async () => {
    const r = await app.invoke('get_all_experiments');
    return r.ok && r.value.find((e) => e.name === name);
  }, { timeoutMs: LONG_WAIT_MS });
  return { questionMs, saved };
}

// Baseline: the same stop with an ordinary module in the flood's place, then the store taking
// rows from the page, in writes as large as the page makes, into a draft discarded afterwards.
const baseline = await withApp([NORMAL, blePhModule(ADDRESS)], async (app) => {
  await connectAndStart(app);
  await sleep(5000);
  const { questionMs } = await stopAndSave(app, '对照');
  const bare = await app.evaluate(`(async () => {
    const draft = await window.__quillmoorBridge.invoke('create_recording_draft', { targetExpId: null });
    const t = performance.now();
    for (let seq = 0; seq < ${BARE_ROWS}; ) {
      const rows = [];
      for (let i = 0; i < ${WRITE_ROWS}; i++, seq++)
        rows.push({ expId: draft.id, sensorId: 'sensor:0C1A2B3C4D0F', mac: '${ADDRESS}', sensorKind: 'ph', sensorIndex: 2, channelKey: 'ph', value: 6.9, unit: 'pH', battery: 80, elapsedTime: seq / 10000, sampleIndex: seq, firmwareSeq: seq % 65536, reportHz: 10 });
      await window.__quillmoorBridge.invoke('insert_sensor_data_batch', { rows });
    }
    const ms = performance.now() - t;
    await window.__quillmoorBridge.invoke('discard_recording_draft', { draftId: draft.id });
    return ms;
  })()`);
  return { questionMs, bareRowsPerS: BARE_ROWS / (bare / 1000) };
});

await withApp([NORMAL, FLOOD], async (app) => {
  const startedAt = await connectAndStart(app);
  const tableAt = await centreOf(app, 'button[aria-label="显示表格"]');
  const tableShown = () => app.evaluate(`!!document.querySelector('button[aria-label="关闭表格"]')`);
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
      await pressAt(app, tableAt);
      await waitFor(`the table ${shown ? 'shown' : 'hidden'}`, async () => (await tableShown()) === shown, { timeoutMs: 120000, intervalMs: 10 });
      presses.push(Date.now() - at);
      await sleep(500);
    }
  }
  const lagMs = await app.evaluate('window.__lag.max');

  const floodRows = () => Number(sql(app, `select count(*) from sensor_data where mac_address='${FLOOD.address}'`));
  const storedWhileRecording = floodRows();
  const recordedS = (Date.now() - startedAt) / 1000;
  const { questionMs, saved } = await stopAndSave(app, '洪流');
  const [count, lo, hi] = sql(app, `select count(*), min(firmware_seq), max(firmware_seq) from sensor_data where exp_id=${saved.id} and mac_address='${FLOOD.address}'`).split('|').map(Number);
  const normal = Number(sql(app, `select count(*) from sensor_data where exp_id=${saved.id} and mac_address='${NORMAL.address}'`));
  const held = count - storedWhileRecording;

  const sorted = [...presses].sort((a, b) => a - b);
  console.log(`${seconds} s recording beside a module notifying every millisecond, ${samplesPerFrame} sample(s) a frame:`);
  console.log(`  press on the table button to the table shown or hidden: median ${sorted[Math.floor(sorted.length / 2)]} ms, worst ${sorted.at(-1)} ms over ${presses.length} presses`);
  console.log(`  the page's 100 ms timer, latest by ${lagMs.toFixed(0)} ms`);
  // Every sample the module sent while recording is stored in the end, so the count at the end
  // is what it sent; the count at the stop is what the store had taken in by then.
  console.log(
    `  flood rows stored while recording: ${(storedWhileRecording / recordedS).toFixed(0)} rows/s (${storedWhileRecording} in ${recordedS.toFixed(1)} s), beside ${(count / recordedS).toFixed(0)} rows/s sent by the module (${count} in all)`,
  );
  console.log(`  the store from the page with nothing else going on (baseline): ${baseline.bareRowsPerS.toFixed(0)} rows/s in writes of ${WRITE_ROWS}`);
  // Rows keep coming until the stop closes the gate; what the store took after the press is
  // what the stop waited for.
  console.log(
    `  "结束采集" to the save question: ${questionMs} ms, the store taking ${held} flood rows after the press (${(held / (questionMs / 1000)).toFixed(0)} rows/s), beside ${baseline.questionMs} ms with a module at 100 samples a second in the flood's place (baseline)`,
  );
  console.log(`  flood rows ${count}, sequence ${lo}..${hi} (${hi - lo + 1 - count} missing); normal module rows ${normal}`);
});
