// A BLE module that sends a notification of ten samples every millisecond beside a normal one:
// the window keeps answering presses all through the recording, the store takes in the flood
// while it lasts, and every sample of both is stored. How fast it answers and how many rows a
// second it stores are figures for bench/ble_flood_figures.mjs, not verdicts here.
// The flood ends after 30 s of frames: one that went on until the stop would make more work the
// slower the machine (every wait on an answer makes the recording longer), and one that a page
// cannot keep up with would hold every answer behind it for good.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { App, repoRoot, sleep, waitFor } from '../lib/harness.mjs';
import { floodModule } from '../lib/ble_flood.mjs';
import { centreOf, click, dialogText, pressAt } from '../lib/page.mjs';
import { answerDialog, sql, typeInDialog } from '../lib/usb_session.mjs';

const classroom = JSON.parse(fs.readFileSync(path.join(repoRoot, 'examples', 'classroom.json'), 'utf8'));
const NORMAL = classroom.devices[0];
const FLOOD = floodModule('0C:1A:2B:3C:4D:0F', 10, 30000);
const DIALOG = '[role=dialog][aria-label="蓝牙配置"]';
// A frozen page stalls for tens of seconds before it answers; a working one answers in tens of
// milliseconds. The wait for each answer is generous for a machine many times slower.
const ANSWER_WAIT_MS = 120000;

// A press on the table button, until the button shows the page's answer.
async function pressTable(app, at) {
  await app.evaluate(`(() => {
    window.__press = {};
    document.addEventListener('pointerdown', (e) => (window.__press.at = e.timeStamp), { capture: true, once: true });
    const watch = new MutationObserver(() => {
      window.__press.answered = performance.now();
      watch.disconnect();
    });
    for (const b of document.querySelectorAll('button[aria-label="显示表格"],button[aria-label="关闭表格"]')) watch.observe(b, { attributes: true, attributeFilter: ['aria-label'] });
  })()`);
  await pressAt(app, at);
  await waitFor('the table button answered', () => app.evaluate('window.__press.answered && window.__press'), {
    timeoutMs: ANSWER_WAIT_MS,
    seen: () => app.evaluate('window.__press'),
  });
}

describe('a BLE module flooding the link', () => {
  let dir;
  let app;
  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmoor-ble-flood-'));
    const scenario = path.join(dir, 'scenario.json');
    fs.writeFileSync(scenario, JSON.stringify({ devices: [NORMAL, FLOOD] }));
    app = await App.start({ env: { QUILLMOOR_BLE: `sim:${scenario}` } });
    await app.connect();
  });
  after(async () => {
    await app?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  it('answers presses while recording it, stores it while it lasts, and stores every sample', async () => {
    await waitFor('both modules ticked', () =>
      app.evaluate(`[...document.querySelectorAll('${DIALOG} input[type=checkbox]')].filter((c) => c.checked).length === 2`), { timeoutMs: 60000 });
    await click(app, `${DIALOG} button`, '确认接入 (2)');
    await waitFor('the start button enabled', () => app.evaluate(`document.querySelector('button[aria-label="开始采集"]')?.disabled === false`), { timeoutMs: 60000 });
    const table = await centreOf(app, 'button[aria-label="显示表格"]');
    await click(app, 'button[aria-label="开始采集"]');
    await waitFor('recording', () => app.evaluate(`!!document.querySelector('button[title="正在采集"]')`), { timeoutMs: 60000 });

    // Presses spread through the recording, each answered.
    for (let i = 0; i < 8; i++) {
      await sleep(1000);
      await pressTable(app, table);
    }
    await app.screenshot('ble_flood_recording.png');

    // The store takes rows in while the flood lasts, not only at the stop.
    const floodRows = () => Number(sql(app, `select count(*) from sensor_data where mac_address='${FLOOD.address}'`));
    await waitFor('flood rows stored while recording', () => floodRows() > 0, { timeoutMs: 120000, intervalMs: 500 });
    await click(app, 'button[aria-label="结束采集"]');
    // The stop first stores what the page still holds: on a loaded machine that takes a while,
    // and the rows keep coming; a stalled page stores none.
    await waitFor('the save question', async () => (await dialogText(app))?.includes('保存采集数据'), {
      timeoutMs: 60000,
      intervalMs: 500,
      progress: floodRows,
    });
    await answerDialog(app, '保存');
    await waitFor('the name prompt', async () => (await dialogText(app))?.includes('请输入实验名称'));
    await typeInDialog(app, '蓝牙洪流');
    await answerDialog(app, '保存');
    const saved = await waitFor('the saved experiment', async () => {
      const r = await app.invoke('get_all_experiments');
      return r.ok && r.value.find((e) => e.name === '蓝牙洪流');
    }, { timeoutMs: 60000 });
    for (const m of [FLOOD, NORMAL]) {
      const [count, lo, hi] = sql(app, `select count(*), min(firmware_seq), max(firmware_seq) from sensor_data where exp_id=${saved.id} and mac_address='${m.address}'`).split('|').map(Number);
      assert.ok(count > 0, `${m.name}: no rows`);
      assert.equal(hi - lo + 1, count, `${m.name}: ${count} rows over sequence ${lo}..${hi}`);
    }
  });
});
