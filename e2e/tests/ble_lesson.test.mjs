// A BLE recording that outlives a module's radio link: the module drops mid-recording and comes
// back by itself, the session runs on, and its rows stay contiguous across the gap.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { App, repoRoot, waitFor } from '../lib/harness.mjs';
import { click, recordLinkEvents, runtimeLogs } from '../lib/page.mjs';
import { sql, stopAndSaveAs } from '../lib/usb_session.mjs';

const classroom = JSON.parse(fs.readFileSync(path.join(repoRoot, 'examples', 'classroom.json'), 'utf8'));
const BP = classroom.devices[0];
// The pH module loses its link every eight seconds after each connect, so a drop falls inside
// the recording whenever it starts.
const PH = { ...classroom.devices[2], drop_after_ms: 8000 };
const DIALOG = '[role=dialog][aria-label="蓝牙配置"]';

describe('a BLE recording through a dropped link', () => {
  let dir;
  let app;
  // The BLE link states the page heard, with their times.
  let links;
  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmoor-ble-lesson-'));
    const scenario = path.join(dir, 'scenario.json');
    fs.writeFileSync(scenario, JSON.stringify({ devices: [BP, PH] }));
    app = await App.start({ env: { QUILLMOOR_BLE: `sim:${scenario}` } });
    await app.connect();
    links = await recordLinkEvents(app);
  });
  after(async () => {
    await app?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  it('keeps recording while the pH module drops and returns, and stores its rows without a hole', async () => {
    await waitFor('both modules ticked', () =>
      app.evaluate(`[...document.querySelectorAll('${DIALOG} input[type=checkbox]')].filter((c) => c.checked).length === 2`),
    );
    await click(app, `${DIALOG} button`, '确认接入 (2)');
    await waitFor('the start button enabled', () => app.evaluate(`document.querySelector('button[aria-label="开始采集"]')?.disabled === false`), { timeoutMs: 60000 });
    await click(app, 'button[aria-label="开始采集"]');
    await waitFor('recording', () => app.evaluate(`!!document.querySelector('button[title="正在采集"]')`), { timeoutMs: 60000 });
    const startedAt = await app.evaluate('Date.now()');

    const dropAt = await waitFor('the pH module dropping mid-recording', async () =>
      (await links()).find((e) => e.mac === PH.address && !e.connected && e.at > startedAt)?.at,
    { timeoutMs: 60000 });
    const backAt = await waitFor('the pH module back', async () =>
      (await links()).find((e) => e.mac === PH.address && e.connected && e.at > dropAt)?.at,
    { timeoutMs: 60000 });
    const rows = (mac) => Number(sql(app, `select count(*) from sensor_data where mac_address='${mac}'`) || 0);
    const atReturn = rows(PH.address);
    await waitFor('the pH module recording again', () => rows(PH.address) >= atReturn + 20, { timeoutMs: 60000 });
    assert.ok(await app.evaluate(`!!document.querySelector('button[title="正在采集"]')`), 'the session still runs');
    await app.screenshot('ble_lesson_returned.png');

    const saved = await stopAndSaveAs(app, '蓝牙断线');
    for (const m of [BP, PH]) {
      const times = sql(app, `select elapsed_time from sensor_data where exp_id=${saved.id} and mac_address='${m.address}' order by id`).split('\n').map(Number);
      assert.ok(times.length >= 30, `${m.name}: ${times.length} rows`);
      assert.ok(times.every((t, i) => i === 0 || t > times[i - 1]), `${m.name}: times out of order`);
      // Contiguous: the time the link was down is cut out of the session's time line, so no
      // step is much longer than the drop-to-return gap plus a little slack.
      const gapSec = (backAt - dropAt) / 1000;
      const longest = Math.max(...times.slice(1).map((t, i) => t - times[i]));
      assert.ok(longest < gapSec + 3, `${m.name}: a step of ${longest.toFixed(2)} s (link down ${gapSec.toFixed(2)} s)`);
    }
    const logs = (await runtimeLogs(app)).map((l) => l.message).join('\n');
    assert.doesNotMatch(logs, /开始全局收尾/);
  });
});
