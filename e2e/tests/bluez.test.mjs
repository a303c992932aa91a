import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { sleep, useApp, waitFor } from '../lib/harness.mjs';
import { PrivateBus } from '../lib/fake_bluez.mjs';
import { keepEventsFromThePage } from '../lib/page_events.mjs';
import { click, runtimeLogs } from '../lib/page.mjs';

const SENSOR_SERVICE = '4d690001-9c23-4b5f-a78f-3c45d9a1b2c3';
const NAMED = 'AA:10:20:30:40:01';
const UNNAMED = 'AA:10:20:30:40:02';
const STRANGER = 'AA:10:20:30:40:03';
const EVENTS = ['ble_devices_update', 'ble_sensor_data_received', 'ble_connection_state'];

// The program's own radio: QUILLMOOR_BLE unset, the system bus the test's private one.
const programEnv = (bus) => ({ DBUS_SYSTEM_BUS_ADDRESS: bus.address, QUILLMOOR_BLE: undefined });

// The interface connects and reconnects modules by itself: the suite keeps the BLE events
// from it and speaks to the core alone, from a radio with nothing connected or scanning.
let taken = null;
async function collectEvents(app) {
  taken = await keepEventsFromThePage(app, EVENTS);
  await app.invoke('disconnect_ble_device', { deviceId: null, reason: 'manual_disconnect' });
  await app.invoke('stop_ble_scan');
  await taken.clear();
}
const events = (app, name) => taken.of(name);

function crc16(bytes) {
  let crc = 0xffff;
  for (const b of bytes) {
    crc ^= b << 8;
    for (let bit = 0; bit < 8; bit++) crc = crc & 0x8000 ? ((crc << 1) ^ 0x1021) & 0xffff : (crc << 1) & 0xffff;
  }
  return crc;
}

// A pH sample batch as a module notifies it (layout 2, 16-bit samples, scale 100), in hex.
function phBatch(seq, values) {
  const header = Buffer.alloc(39);
  header.set([0xa5, 0x5a, 2, 0x10, 1, 1, 1, 3]);
  header.writeUInt32LE(seq, 8);
  header.writeBigUInt64LE(BigInt(seq) * 10000n, 12);
  header.writeUInt32LE(10000, 20); // sample interval, µs
  header.writeUInt32LE(100, 24); // scale
  header.writeUInt8(values.length, 28);
  header.writeInt32LE(0, 29); // mV
  header.writeUInt16LE(3900, 33); // battery mV
  header.writeUInt8(90, 35); // battery %
  header.writeInt16LE(250, 36); // 25.0 °C
  header.writeUInt8(0, 38); // status
  const samples = Buffer.alloc(values.length * 2);
  values.forEach((v, i) => samples.writeInt16LE(Math.round(v * 100), i * 2));
  const body = Buffer.concat([header, samples]);
  const crc = Buffer.alloc(2);
  crc.writeUInt16LE(crc16(body));
  return Buffer.concat([body, crc]).toString('hex');
}

describe('Bluetooth LE through the system Bluetooth daemon', () => {
  const bus = new PrivateBus();
  before(async () => {
    await bus.start();
    await bus.startFake();
    await bus.command('adapter hci0 00:1A:7D:DA:71:13');
    await bus.command(`advertiser hci0 ${NAMED} ${JSON.stringify({ Name: 'QM_PH_H_A11020304001', RSSI: -48, UUIDs: [SENSOR_SERVICE] })}`);
    // The daemon makes up an alias from the address; only the advertised service marks it ours.
    await bus.command(`advertiser hci0 ${UNNAMED} ${JSON.stringify({ RSSI: -60, UUIDs: [SENSOR_SERVICE] })}`);
    await bus.command(`advertiser hci0 ${STRANGER} ${JSON.stringify({ Name: 'Kettle', RSSI: -70 })}`);
  });
  const app = useApp({ env: programEnv(bus) });
  after(() => bus.stop());

  it('scans, connects, streams, writes and reports a link loss', async () => {
    await collectEvents(app);
    assert.deepEqual(await app.invoke('start_ble_scan', {}), { ok: true, value: null });
    const listed = await waitFor('both sensors in the device list', async () => {
      const updates = await events(app, 'ble_devices_update');
      return updates.find((u) => u.devices.length === 2);
    });
    assert.deepEqual(listed, {
      devices: [
        { id: NAMED, name: 'QM_PH_H_A11020304001', mac: NAMED },
        { id: UNNAMED, name: 'QM_PH_H_UNKNOWN', mac: UNNAMED },
      ],
      error: null,
    });
    assert.deepEqual(bus.calls('SetDiscoveryFilter').at(-1).filter, { Transport: 'le', DuplicateData: true });
    assert.ok(bus.calls('StartDiscovery').length >= 1);

    assert.deepEqual(await app.invoke('connect_device', { deviceId: NAMED }), { ok: true, value: null });
    const [connected] = await events(app, 'ble_connection_state');
    assert.deepEqual(connected, { connected: true, deviceId: NAMED, mac: NAMED, name: 'QM_PH_H_A11020304001', reason: 'connected' });
    const devicePath = '/org/bluez/hci0/dev_AA_10_20_30_40_01';
    assert.deepEqual(bus.calls('Connect').map((c) => c.path), [devicePath]);
    // The sensor's notify characteristic, not the standard service's listed before it.
    assert.deepEqual(bus.calls('StartNotify').map((c) => c.path), [`${devicePath}/service0010/char0011`]);

    await bus.command(`value ${NAMED} ${phBatch(0, [6.5, 6.51, 6.52])}`);
    await bus.command(`value ${NAMED} ${phBatch(3, [6.53, 6.54, 6.55])}`);
    const data = await waitFor('both sample batches', async () => {
      const got = await events(app, 'ble_sensor_data_received');
      return got.length >= 2 && got;
    });
    assert.equal(data[0].binaryProtocol, 'generic_sensor_batch_v2');
    assert.equal(data[0].samples[0].sensorKind, 'ph');
    assert.deepEqual(data.flatMap((d) => d.samples.map((s) => [s.seq, s.value])), [
      [0, 6.5], [1, 6.51], [2, 6.52], [3, 6.53], [4, 6.54], [5, 6.55],
    ]);

    const command = '{"cmd":"get_status"}\r\n';
    assert.deepEqual(await app.invoke('send_ble_command', { cmd: command, deviceId: NAMED }), { ok: true, value: null });
    const [write] = bus.calls('WriteValue');
    assert.equal(write.path, `${devicePath}/service0010/char0014`);
    assert.deepEqual(write.options, { type: 'request' });
    assert.equal(Buffer.from(write.value, 'hex').toString(), '{"cmd":"get_status"}');

    await bus.command(`drop ${NAMED}`);
    const dropped = await waitFor('the link loss', async () => {
      const states = await events(app, 'ble_connection_state');
      return states.find((s) => !s.connected);
    });
    assert.deepEqual(dropped, { connected: false, deviceId: NAMED, mac: NAMED, name: 'QM_PH_H_A11020304001', reason: 'disconnected' });
    await sleep(500);
    assert.equal(app.exit, null);
    assert.equal((await events(app, 'ble_connection_state')).length, 2);
  });

  it("passes the daemon's refusals to the interface in its own words", async () => {
    const disconnects = bus.calls('Disconnect').length;
    await bus.command('fail StartNotify org.bluez.Error.NotPermitted Notify not permitted');
    assert.deepEqual(await app.invoke('connect_device', { deviceId: NAMED }), {
      ok: false,
      error: 'org.bluez.Error.NotPermitted: Notify not permitted',
    });
    // The half-made link is ended in the daemon, not left open.
    assert.equal(bus.calls('Disconnect').length, disconnects + 1);
    assert.match(app.stderr, /stage=subscribe_err device_id=AA:10:20:30:40:01 .*error=org\.bluez\.Error\.NotPermitted: Notify not permitted/);

    await bus.command('fail StartNotify');
    await bus.command('fail WriteValue org.bluez.Error.Failed Operation failed with ATT error: 0x0e');
    assert.deepEqual(await app.invoke('connect_device', { deviceId: NAMED }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('send_ble_command', { cmd: '{"cmd":"get_status"}\r\n', deviceId: NAMED }), {
      ok: false,
      error: 'org.bluez.Error.Failed: Operation failed with ATT error: 0x0e',
    });
    assert.equal(app.exit, null);
  });
});

describe('Bluetooth LE without a usable Bluetooth daemon', () => {
  const bus = new PrivateBus();
  before(() => bus.start());
  const app = useApp({ env: programEnv(bus) });
  after(() => bus.stop());

  const scanLines = () => app.stderr.split('\n').filter((l) => /stage=scan_(adapters_\w+|no_adapter) /.test(l));

  // What the connect dialog shows of its search: its line, its error line, whether the radar turns.
  const dialogSearch = () =>
    app.evaluate(`(() => {
      const d = document.querySelector('[role=dialog][aria-label="蓝牙配置"]');
      if (!d) return null;
      return { text: d.textContent, turning: !!d.querySelector('.bt-radar-ring') };
    })()`);
  const stoppedWith = (what) =>
    waitFor(`the dialog's search stopped with the reason (${what})`, async () => {
      const d = await dialogSearch();
      return d && !d.turning && d.text.includes('蓝牙搜寻已停止') && d.text.includes('无法连接系统蓝牙服务') && d;
    });

  it('shows why there is no search, in the dialog and in "重连", and stops both spinners', async () => {
    // The dialog opens by itself and scans; with no daemon the scan cannot start.
    const shown = await stoppedWith('the dialog');
    assert.match(shown.text, /请确认蓝牙服务已启动（org\.freedesktop\.DBus\.Error\.ServiceUnknown: /);
    assert.doesNotMatch(shown.text, /正在搜寻 设备/);
    await app.screenshot('ble_no_daemon_dialog.png');
    const logs = (await runtimeLogs(app)).filter((l) => l.message.startsWith('蓝牙扫描无法启动：无法连接系统蓝牙服务'));
    assert.ok(logs.length >= 1 && logs.every((l) => l.level === 'ERROR'), JSON.stringify(logs));

    await click(app, '[role=dialog][aria-label="蓝牙配置"] button[aria-label="关闭"]');
    await waitFor('the dialog closed', async () => (await dialogSearch()) === null);
    await click(app, 'button', '重连');
    const reconnect = await stoppedWith('"重连"');
    assert.doesNotMatch(reconnect.text, /正在稳定扫描并准备批量重连/);
    await click(app, '[role=dialog][aria-label="蓝牙配置"] button[aria-label="关闭"]');
  });

  it('keeps running with no daemon on the bus, then with a daemon that has no adapter', async () => {
    // Only the lines of this test's own scans (the dialog scanned before).
    const seen = scanLines().length;
    const newLines = () => scanLines().slice(seen);
    assert.deepEqual(await app.invoke('start_ble_scan', {}), { ok: true, value: null });
    const [failed] = await waitFor('the failed adapter listing', () => newLines().length >= 1 && newLines());
    assert.match(failed, /stage=scan_adapters_err .*error=org\.freedesktop\.DBus\.Error\.ServiceUnknown: /);

    // The daemon appears while the program runs: the next scan finds it without a restart.
    // The interface starts scans of its own; one begun before the daemon owned its name may
    // still be failing, so that scan is ended (stop waits for it) before the one checked here.
    await bus.startFake();
    assert.deepEqual(await app.invoke('stop_ble_scan'), { ok: true, value: null });
    const from = scanLines().length;
    assert.deepEqual(await app.invoke('start_ble_scan', {}), { ok: true, value: null });
    const lines = await waitFor('the empty adapter listing', () => {
      const after = scanLines().slice(from);
      const ready = after.findIndex((l) => /stage=scan_adapters_ready /.test(l));
      return ready >= 0 && after.length > ready + 1 && after.slice(ready);
    }, { seen: () => scanLines().slice(from) });
    assert.match(lines[0], /stage=scan_adapters_ready .*adapter_count=0$/);
    assert.match(lines[1], /stage=scan_no_adapter .*未发现可用蓝牙适配器$/);

    await sleep(500);
    assert.equal(app.exit, null);
    assert.deepEqual(await app.invoke('start_ble_scan', {}), { ok: true, value: null });
    assert.deepEqual(bus.calls('StartDiscovery'), []);
  });
});
