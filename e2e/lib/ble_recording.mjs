// A recording of two classroom modules (the README demo's first and third) on the simulated
// radio, started from the window as a teacher starts one, with the radio's write journal to
// read what the modules were told.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { App, repoRoot, waitFor } from './harness.mjs';
import { click } from './page.mjs';
import { sql } from './usb_session.mjs';

const DIALOG = '[role=dialog][aria-label="蓝牙配置"]';

// Starts the program on the two modules, ticks them in the connect dialog, starts recording and
// waits for 20 rows of each. `cleanup` receives what is to be undone after the test.
export async function startBleRecording(cleanup) {
  const classroom = JSON.parse(fs.readFileSync(path.join(repoRoot, 'examples', 'classroom.json'), 'utf8'));
  const devices = [classroom.devices[0], classroom.devices[2]];
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmoor-ble-recording-'));
  cleanup.push(() => fs.rmSync(dir, { recursive: true, force: true }));
  const scenario = path.join(dir, 'scenario.json');
  const journalFile = path.join(dir, 'journal.jsonl');
  fs.writeFileSync(scenario, JSON.stringify({ journal: 'journal.jsonl', devices }));
  const journal = () =>
    fs.existsSync(journalFile)
      ? fs
          .readFileSync(journalFile, 'utf8')
          .split('\n')
          .filter(Boolean)
          .map((l) => JSON.parse(l))
      : [];
  const app = await App.start({ env: { QUILLMOOR_BLE: `sim:${scenario}` } });
  cleanup.push(() => app.stop());
  await app.connect();
  await waitFor(
    'both modules ticked',
    () => app.evaluate(`[...document.querySelectorAll('${DIALOG} input[type=checkbox]')].filter((c) => c.checked).length === 2`),
    { timeoutMs: 60000 },
  );
  await click(app, `${DIALOG} button`, '确认接入 (2)');
  await waitFor('the start button enabled', () => app.evaluate(`document.querySelector('button[aria-label="开始采集"]')?.disabled === false`), { timeoutMs: 60000 });
  await click(app, 'button[aria-label="开始采集"]');
  const rows = (mac) => Number(sql(app, `select count(*) from sensor_data where mac_address='${mac}'`) || 0);
  await waitFor('rows of both modules recorded', () => devices.every((d) => rows(d.address) >= 20), {
    timeoutMs: 60000,
    seen: () => sql(app, 'select mac_address, count(*) from sensor_data group by 1'),
  });
  return { app, devices, journal };
}
