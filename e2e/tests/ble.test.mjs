import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import { App, repoRoot, sleep, waitFor } from '../lib/harness.mjs';
import { keepEventsFromThePage } from '../lib/page_events.mjs';

const ID = 'AA:10:20:30:40:01';
const EVENTS = ['ble_devices_update', 'ble_sensor_data_received', 'ble_connection_state'];

// The interface scans and connects by itself when a lone module shows up: these tests keep
// the BLE events from it and speak to the core alone.
let taken = null;

async function collectEvents(app) {
  taken = await keepEventsFromThePage(app, EVENTS);
  // The first page may have connected a module by itself before it went: start from nothing.
  await app.invoke('disconnect_ble_device', { deviceId: null, reason: 'manual_disconnect' });
  await app.invoke('stop_ble_scan');
  await taken.clear();
}
const events = (app, name) => taken.of(name);

function readJournal(file) {
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

// Scenario files live outside the program folder, as a tool that drives the program would keep them.
const scenarios = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmoor-ble-'));
function writeScenario(name, content) {
  const file = path.join(scenarios, name);
  fs.writeFileSync(file, typeof content === 'string' ? content : JSON.stringify(content));
  return file;
}

describe('Bluetooth LE on the simulated radio', () => {
  let app;
  after(async () => {
    await app?.stop();
    fs.rmSync(scenarios, { recursive: true, force: true });
  });

  it('scans, connects, streams, writes, notices a drop and disconnects', async () => {
    const scenario = {
      journal: 'journal.jsonl',
      devices: [
        {
          address: ID,
          name: 'QM_PH_H_A11020304001',
          services: ['4D690001-9C23-4B5F-A78F-3C45D9A1B2C3'],
          drop_after_ms: 2500,
          drop_ends_stream: true,
          notify: [{ every_ms: 100, generate: 'batch', start_value: 6.5, step: 0.01 }],
        },
      ],
    };
    app = await App.start({ env: { QUILLMOOR_BLE: `sim:${writeScenario('link.json', scenario)}` } });
    await app.connect();
    await collectEvents(app);
    const journal = path.join(scenarios, 'journal.jsonl');

    assert.deepEqual(await app.invoke('start_ble_scan', {}), { ok: true, value: null });
    const listed = await waitFor('the module in the device list', async () => {
      const updates = await events(app, 'ble_devices_update');
      return updates.find((u) => u.devices.some((d) => d.id === ID));
    });
    assert.deepEqual(listed.devices, [{ id: ID, name: 'QM_PH_H_A11020304001', mac: ID }]);
    assert.equal(listed.error, null);

    assert.deepEqual(await app.invoke('connect_device', { deviceId: ID }), { ok: true, value: null });
    const [connected] = await events(app, 'ble_connection_state');
    assert.deepEqual(connected, { connected: true, deviceId: ID, mac: ID, name: 'QM_PH_H_A11020304001', reason: 'connected' });

    const data = await waitFor('three sample batches', async () => {
      const got = await events(app, 'ble_sensor_data_received');
      return got.length >= 3 && got;
    });
    assert.equal(data[0].binaryProtocol, 'generic_sensor_batch_v2');
    assert.equal(data[0].samples.length, 10);
    assert.equal(data[0].samples[0].sensorKind, 'ph');
    assert.equal(data[0].samples[0].value, 6.5);
    assert.equal(data[1].samples[0].seq, 10);

    const command = '{"cmd":"get_status"}\r\n';
    assert.deepEqual(await app.invoke('send_ble_command', { cmd: command, deviceId: ID }), { ok: true, value: null });
    const write = readJournal(journal).find((e) => e.op === 'write');
    assert.equal(write.device, ID);
    assert.equal(write.text, '{"cmd":"get_status"}');
    assert.equal(write.with_response, true);
    assert.equal(write.outcome, 'ok');

    const dropped = await waitFor('the scripted drop', async () => {
      const states = await events(app, 'ble_connection_state');
      return states.find((s) => !s.connected);
    }, { timeoutMs: 60000 });
    assert.deepEqual(dropped, { connected: false, deviceId: ID, mac: ID, name: 'QM_PH_H_A11020304001', reason: 'disconnected' });

    // Gone already: the disconnect has nothing to do, answers null and pushes nothing more.
    assert.deepEqual(await app.invoke('disconnect_ble_device', { deviceId: ID }), { ok: true, value: null });
    await sleep(300);
    assert.equal((await events(app, 'ble_connection_state')).length, 2);
    const ops = readJournal(journal).map((e) => e.op);
    for (const op of ['start_scan', 'connect', 'discover', 'subscribe', 'notifications', 'write'])
      assert.ok(ops.includes(op), `journal has ${op}`);
    assert.match(app.stderr, /\[BLE_TIMING\] stage=connect_complete device_id=AA:10:20:30:40:01 /);
  });

  it('lists the three classroom modules of the demo scenario', async () => {
    await app?.stop();
    app = await App.start({ env: { QUILLMOOR_BLE: `sim:${path.join(repoRoot, 'examples', 'classroom.json')}` } });
    await app.connect();
    await collectEvents(app);
    assert.deepEqual(await app.invoke('start_ble_scan', {}), { ok: true, value: null });
    const listed = await waitFor('three modules', async () => {
      const updates = await events(app, 'ble_devices_update');
      const last = updates.at(-1);
      return last?.devices.length === 3 && last;
    });
    assert.deepEqual(listed.devices.map((d) => d.name), ['QM_BP_H_0C1A2B3C4D01', 'QM_PH_H_0C1A2B3C4D03', 'QM_TS_H_0C1A2B3C4D02']);
    const batch = await app.invoke('connect_devices', { deviceIds: listed.devices.map((d) => d.id) });
    assert.equal(batch.ok, true);
    assert.equal(batch.value.connected.length, 3);
    assert.deepEqual(batch.value.errors, {});
    const kinds = await waitFor('data from every module', async () => {
      const got = await events(app, 'ble_sensor_data_received');
      // Idle modules stream previews; batches come once they collect.
      const seen = new Set(got.map((p) => p.sensorKind ?? p.samples?.[0]?.sensorKind));
      return seen.size === 3 && [...seen].sort();
    });
    assert.deepEqual(kinds, ['ph', 'pressure', 'temperature']);
  });

  it('refuses a scenario it cannot use before the window opens', async () => {
    await app?.stop();
    const bad = writeScenario('bad.json', '{"devices": [{"address": "AA:00:00:00:00:01", "colour": "red"}]}');
    app = await App.start({ env: { QUILLMOOR_BLE: `sim:${bad}` } });
    const exit = await app.waitForExit(60000);
    assert.deepEqual(exit, { code: 2, signal: null });
    // One line, and the process's last word on standard error.
    assert.ok(app.stderr.endsWith(`[BLE_SIM] scenario ${bad}: devices[0]: unknown key \`colour\`\n`), app.stderr);
  });
});
