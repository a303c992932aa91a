import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { App, sleep, waitFor } from '../lib/harness.mjs';
import { SimModule } from '../lib/sim_module.mjs';
import { keepEventsFromThePage } from '../lib/page_events.mjs';

// The interface reacts to USB connection events (outside USB mode it lets the module go
// again): these tests keep the link's events from it and speak to the core alone.

const hello = { type: 'hello', id: 'PHUSB_A1B2C3D4E5F6', name: 'PHMeter_USB', protocol: 'json-line', model: 'PH-200' };

describe('a USB module through the serial-ports seam', () => {
  let sim;
  let app;
  let taken;
  before(async () => {
    sim = await SimModule.start({ hello });
    app = await App.start({ env: sim.seamEnv() });
    await app.connect();
    taken = await keepEventsFromThePage(app, ['usb_connection_state', 'usb_data_received']);
  });
  after(async () => {
    await app?.stop();
    await sim?.stop();
  });

  const usbEvents = (name) => taken.of(name);

  it('lists the module with its identity fields', async () => {
    assert.deepEqual(await app.invoke('list_usb_devices'), {
      ok: true,
      value: [{ portName: sim.path, portType: 'usb', vid: 6790, pid: 29987, serialNumber: 'QM-1', manufacturer: null, product: null }],
    });
  });

  it('connects it and announces the connection', async () => {
    const reply = await app.invoke('connect_usb_device', {});
    assert.deepEqual(reply, {
      ok: true,
      value: {
        connected: [{
          id: 'usb-PHUSB_A1B2C3D4E5F6', name: 'PHMeter_USB', mac: 'A1:B2:C3:D4:E5:F6', portName: sim.path,
          protocol: 'json-line', model: 'PH-200', sensorDriver: null, sensorKind: 'ph', usesJsonControl: true,
        }],
        failedPorts: [],
        errors: {},
      },
    });
    const [state] = await waitFor('usb_connection_state', async () => {
      const states = await usbEvents('usb_connection_state');
      return states.length >= 1 && states;
    });
    assert.deepEqual(state, {
      connected: true, deviceId: 'usb-PHUSB_A1B2C3D4E5F6', mac: 'A1:B2:C3:D4:E5:F6', name: 'PHMeter_USB',
      portName: sim.path, reason: 'connected', transport: 'usb',
    });
  });

  it('delivers a JSON line and a batch frame as usb_data_received records', async () => {
    sim.command('line {"ph":7.01}');
    sim.command('batch');
    const data = await waitFor('two data events', async () => {
      const got = await usbEvents('usb_data_received');
      return got.length >= 2 && got;
    });
    assert.equal(Buffer.from(data[0].raw).toString(), '{"ph":7.01}');
    assert.equal(data[0].deviceId, 'usb-PHUSB_A1B2C3D4E5F6');
    assert.equal(data[1].binaryProtocol, 'generic_sensor_batch_v2');
    assert.equal(data[1].samples.length, 10);
    assert.equal(data[1].samples[0].sensorKind, 'ph');
    assert.equal(data[1].samples[0].ph, 7);
  });

  it('sends a command to the module as the exact line', async () => {
    assert.deepEqual(await app.invoke('send_usb_command', { cmd: '{"cmd":"usb_ping"}\r\n' }), { ok: true, value: null });
    await waitFor('the line at the module', () => sim.received.includes('{"cmd":"usb_ping"}'));
  });

  // How soon the reader notices is a figure of bench/usb_hangup_figures.mjs.
  it('reports the module going away exactly once', async () => {
    sim.command('hangup');
    const gone = await waitFor('the disconnect event', async () => {
      const states = await usbEvents('usb_connection_state');
      return states.length >= 2 && states[1];
    }, { timeoutMs: 60000, intervalMs: 20 });
    await waitFor('the reader reporting the drop-out', () => app.stderrSeenAt(/stage=reader_exit .*error=true/));
    assert.equal(gone.connected, false);
    assert.equal(gone.reason, 'USB 有线断开: port hung up');
    await sleep(500);
    assert.equal((await usbEvents('usb_connection_state')).length, 2);
    assert.deepEqual(await app.invoke('send_usb_command', { cmd: '{}' }), { ok: false, error: 'usb_not_connected' });
  });
});
