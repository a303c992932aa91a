import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeBridge } from '../test/fakeBridge';
import { OtaTransfer, type OtaImageFile } from './otaTransfer';

const DEV = 'AA:10:20:30:40:01';

const image = (size: number): OtaImageFile => {
  const bytes = Uint8Array.from({ length: size }, (_, i) => (i * 7) & 0xff);
  return { name: 'fw.bin', size, arrayBuffer: async () => bytes.buffer };
};

// A module behind a fake bridge: `onBegin` answers `ota_begin`, `onWrite(k)` reacts to the
// k-th chunk (1-based) with module events, `statusReply` answers the final `ota_status`.
function setup(
  opts: {
    onBegin?: (emit: (p: Record<string, unknown>) => void) => void;
    onWrite?: (k: number, emit: (p: Record<string, unknown>) => void) => void;
    statusReply?: () => unknown;
  } = {},
) {
  const bridge = createFakeBridge();
  const writes: number[][] = [];
  const yields: number[] = [];
  const transfer = new OtaTransfer({
    invoke: bridge.invoke,
    yieldToLoop: async () => void yields.push(writes.length),
  });
  const emit = (payload: Record<string, unknown>) => transfer.handleOtaEvent({ deviceId: DEV, payload }, DEV);
  bridge.on('stop_ble_scan', null);
  bridge.on('start_ble_scan', null);
  bridge.on('send_ble_command', (args: { cmd: string }) => {
    if (args.cmd.includes('ota_begin')) opts.onBegin?.(emit);
    if (args.cmd.includes('ota_status')) return opts.statusReply?.() ?? null;
    return null;
  });
  bridge.on('send_ble_bytes', (args: { data: number[] }) => {
    writes.push(args.data);
    opts.onWrite?.(writes.length, emit);
    return null;
  });
  return { bridge, transfer, writes, yields, emit, state: () => transfer.getState() };
}

const ready = (chunk?: number) => (emit: (p: Record<string, unknown>) => void) => emit(chunk === undefined ? { event: 'ota_ready' } : { event: 'ota_ready', chunk_size: chunk });

describe('firmware transfer', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('announces, streams every chunk without response in order, then waits for the restart', async () => {
    const t = setup({
      onBegin: ready(128),
      onWrite: (k, emit) => k === 2 && emit({ event: 'ota_progress', percent: 57.9 }),
    });
    await t.transfer.start(DEV, image(600));

    expect(t.bridge.calls.map((c) => c.command)).toEqual(['stop_ble_scan', 'send_ble_command', ...Array(5).fill('send_ble_bytes'), 'start_ble_scan']);
    // A module that answers inside the announcing call is not missed: the waiter was armed first.
    expect(t.bridge.calls[1].args).toEqual({ cmd: '{"cmd":"ota_begin","size":600,"name":"fw.bin"}', deviceId: DEV });
    expect(t.bridge.calls[2].args).toMatchObject({ deviceId: DEV, withResponse: false });
    expect(t.bridge.calls[7].args).toEqual({ allowConnected: true });
    expect(t.writes.map((w) => w.length)).toEqual([129, 129, 129, 129, 89]);
    expect(t.writes.every((w) => w[0] === 0x01)).toBe(true);
    expect(t.writes.flatMap((w) => w.slice(1))).toEqual([...new Uint8Array(await image(600).arrayBuffer())]);
    expect(t.state()).toMatchObject({ transfer: 'finalizing', progress: 57, message: '主机发送完成，等待设备写入完成' });

    t.emit({ event: 'ota_progress', percent: 140 });
    expect(t.state()).toMatchObject({ progress: 100, message: '主机发送完成，设备写入中：100%' });
    t.transfer.handleConnectionState({ deviceId: 'other', connected: false }, DEV);
    expect(t.state().transfer).toBe('finalizing');
    t.transfer.handleConnectionState({ deviceId: DEV, connected: false }, DEV);
    expect(t.state()).toMatchObject({ transfer: 'done', progress: 100, message: '升级完成，等待传感器重启' });
    await vi.advanceTimersByTimeAsync(30000);
    expect(t.bridge.calls.filter((c) => c.command === 'send_ble_command')).toHaveLength(1);
  });

  it('fails after 8 s without ota_ready, writes nothing and restarts the scan', async () => {
    const t = setup();
    const run = t.transfer.start(DEV, image(100));
    await vi.advanceTimersByTimeAsync(7999);
    expect(t.state().transfer).toBe('sending');
    await vi.advanceTimersByTimeAsync(1);
    await run;
    expect(t.state()).toMatchObject({ transfer: 'error', message: '升级失败', errorText: '等待 ota_ready 超时（8s）' });
    expect(t.writes).toEqual([]);
    expect(t.bridge.commands().slice(-1)[0]).toBe('start_ble_scan');
  });

  it.each([
    ['ota_error', { event: 'ota_error', message: 'flash write failed' }, { transfer: 'error', message: '升级失败', errorText: 'flash write failed' }],
    ['ota_done', { event: 'ota_done' }, { transfer: 'done', progress: 100, message: '升级完成，等待传感器重启' }],
  ])('%s during the writes stops them before the next one and skips finalising', async (_name, event, expected) => {
    const t = setup({ onBegin: ready(), onWrite: (k, emit) => k === 2 && emit(event) });
    await t.transfer.start(DEV, image(240 * 6));
    expect(t.writes).toHaveLength(2);
    expect(t.state()).toMatchObject(expected);
    await vi.advanceTimersByTimeAsync(30000);
    expect(t.state()).toMatchObject(expected);
    expect(t.bridge.calls.filter((c) => c.command === 'send_ble_command')).toHaveLength(1);
    expect(t.bridge.commands().slice(-1)[0]).toBe('start_ble_scan');
  });

  it.each<[string, () => unknown, number, string]>([
    ['answered', () => null, 25000, '数据已发送完成，请等待设备重启确认'],
    ['refused: module gone', () => Promise.reject('not_connected'), 20000, '升级完成，等待传感器重启'],
    ['refused: link check timed out', () => Promise.reject('connected_check_timeout'), 20000, '升级完成，等待传感器重启'],
    ['refused otherwise', () => Promise.reject('send_command_timeout'), 20000, '升级结果待确认，请等待设备重启'],
  ])('the final status query %s ends done', async (_name, statusReply, after, message) => {
    const t = setup({ onBegin: ready(), statusReply });
    await t.transfer.start(DEV, image(300));
    await vi.advanceTimersByTimeAsync(after - 1);
    expect(t.state().transfer).toBe('finalizing');
    await vi.advanceTimersByTimeAsync(1);
    expect(t.state()).toMatchObject({ transfer: 'done', progress: 100, errorText: null, message });
    expect(t.bridge.calls.find((c) => c.args && (c.args as { cmd?: string }).cmd === '{"cmd":"ota_status"}')).toBeTruthy();
  });

  it('yields after every 24th write even when the module changes the chunk size', async () => {
    const t = setup({ onBegin: ready(100), onWrite: (k, emit) => k === 10 && emit({ event: 'ota_progress', chunk_size: 30 }) });
    // 10 writes of 100 bytes, then 50 writes of 30
    await t.transfer.start(DEV, image(1000 + 1500));
    expect(t.writes).toHaveLength(60);
    expect(t.writes[10].length).toBe(31);
    expect(t.yields).toEqual([24, 48]);
  });

  it('refuses an empty image before anything reaches the core', async () => {
    const t = setup({ onBegin: ready() });
    await t.transfer.start(DEV, image(0));
    expect(t.state()).toMatchObject({ transfer: 'error', message: '升级失败', errorText: '固件文件为空' });
    expect(t.bridge.calls).toEqual([]);
  });

  it('a reset during the wait drops the run: no writes, no late failure', async () => {
    const t = setup();
    const run = t.transfer.start(DEV, image(100));
    await vi.advanceTimersByTimeAsync(1000);
    t.transfer.reset();
    await vi.advanceTimersByTimeAsync(10000);
    await run;
    expect(t.state()).toMatchObject({ transfer: 'idle', message: '请选择固件并开始升级', chunkSize: 240 });
    expect(t.writes).toEqual([]);
  });
});
