import { describe, expect, it } from 'vitest';
import { createBridgeClient, type BridgeObject } from './bridge';

// A stand-in for the shell's QObject: records calls, lets the test answer them.
function fakeBridge() {
  const calls: { callId: number; command: string; argsJson: string }[] = [];
  let onReply: (callId: number, ok: boolean, payloadJson: string) => void = () => {};
  let onEvent: (name: string, payloadJson: string) => void = () => {};
  const bridge: BridgeObject = {
    invoke: (callId, command, argsJson) => calls.push({ callId, command, argsJson }),
    openRuntimeLogDir: (callId) => calls.push({ callId, command: '#openRuntimeLogDir', argsJson: '' }),
    openExternalLink: (callId, url) => calls.push({ callId, command: '#openExternalLink', argsJson: url }),
    readyToExit: (callId) => calls.push({ callId, command: '#readyToExit', argsJson: '' }),
    setCloseGuard: (callId, guarded) => calls.push({ callId, command: '#setCloseGuard', argsJson: String(guarded) }),
    quitProgram: (callId) => calls.push({ callId, command: '#quitProgram', argsJson: '' }),
    takeRestartNotice: (callId) => calls.push({ callId, command: '#takeRestartNotice', argsJson: '' }),
    reply: { connect: (cb) => void (onReply = cb) },
    event: { connect: (cb) => void (onEvent = cb) },
  };
  return { bridge, calls, reply: (...a: Parameters<typeof onReply>) => onReply(...a), emit: (...a: Parameters<typeof onEvent>) => onEvent(...a) };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('command calls', () => {
  it('sends the arguments as JSON text and settles each call by its own id', async () => {
    const fake = fakeBridge();
    const client = createBridgeClient(async () => fake.bridge);
    const first = client.invoke('get_runtime_logs', { limit: 2000 });
    const second = client.invoke('get_all_experiments');
    const third = client.invoke('rename_experiment', { expId: 1, name: '' });
    await flush();
    expect(fake.calls.map((c) => [c.command, c.argsJson])).toEqual([
      ['get_runtime_logs', '{"limit":2000}'],
      ['get_all_experiments', 'null'],
      ['rename_experiment', '{"expId":1,"name":""}'],
    ]);
    const [a, b, c] = fake.calls.map((x) => x.callId);
    expect(new Set([a, b, c]).size).toBe(3);

    // out of order, one unknown id, one duplicate answer
    fake.reply(c, false, '"实验名称不能为空"');
    fake.reply(9999, true, '"stray"');
    fake.reply(a, true, '[{"id":"x"}]');
    fake.reply(a, false, '"late duplicate"');
    fake.reply(b, true, 'null');
    await expect(first).resolves.toEqual([{ id: 'x' }]);
    await expect(second).resolves.toBeNull();
    await expect(third).rejects.toBe('实验名称不能为空');
  });

  it('rejects every call with the connection failure when not in the shell, and tries again later', async () => {
    let attempts = 0;
    const fake = fakeBridge();
    const client = createBridgeClient(async () => {
      attempts += 1;
      if (attempts === 1) throw 'no shell';
      return fake.bridge;
    });
    await expect(client.invoke('get_all_experiments')).rejects.toBe('no shell');
    const retry = client.invoke('get_all_experiments');
    await flush();
    fake.reply(fake.calls[0].callId, true, '[]');
    await expect(retry).resolves.toEqual([]);
  });
});

describe('events', () => {
  it('delivers envelopes to each subscription until it is removed', async () => {
    const fake = fakeBridge();
    const client = createBridgeClient(async () => fake.bridge);
    const seen: unknown[] = [];
    const handler = (e: { event: string; payload: unknown }) => seen.push(e);
    const unlistenA = await client.listen('runtime_log_entry', handler);
    await client.listen('runtime_log_entry', handler);
    await client.listen('usb_data_received', () => seen.push('usb'));

    fake.emit('runtime_log_entry', '{"level":"INFO"}');
    expect(seen).toEqual([
      { event: 'runtime_log_entry', payload: { level: 'INFO' } },
      { event: 'runtime_log_entry', payload: { level: 'INFO' } },
    ]);
    unlistenA();
    unlistenA();
    fake.emit('runtime_log_entry', '{"n":2}');
    fake.emit('ble_devices_update', '[]');
    expect(seen.slice(2)).toEqual([{ event: 'runtime_log_entry', payload: { n: 2 } }]);
  });

  it('hands out a batch of BLE sample events one by one, in order, as the events they carry', async () => {
    const fake = fakeBridge();
    const client = createBridgeClient(async () => fake.bridge);
    const seen: unknown[] = [];
    await client.listen('ble_sensor_data_received', (e) => seen.push(e));
    fake.emit('ble_sensor_data_batch', '[{"deviceId":"a","n":1},{"deviceId":"b","n":2}]');
    fake.emit('ble_sensor_data_received', '{"deviceId":"a","n":3}');
    expect(seen).toEqual([1, 2, 3].map((n) => ({ event: 'ble_sensor_data_received', payload: { deviceId: n === 2 ? 'b' : 'a', n } })));
  });
});
