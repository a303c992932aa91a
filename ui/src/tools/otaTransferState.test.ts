import { describe, expect, it } from 'vitest';
import {
  acceptsOtaEvent,
  enterOtaFinalizing,
  initialOtaState,
  otaFinalStatusText,
  otaStatusText,
  reduceOtaDisconnect,
  reduceOtaEvent,
  type OtaState,
  type OtaTransferState,
} from './otaTransferState';

const inState = (transfer: OtaTransferState, extra: Partial<OtaState> = {}): OtaState => ({
  ...initialOtaState,
  transfer,
  ...extra,
});

describe('firmware update events', () => {
  it('ota_ready resolves the waiter and takes the chunk size', () => {
    const step = reduceOtaEvent(inState('sending', { progress: 30 }), { event: 'ota_ready', chunk_size: 128 });
    expect(step.state).toMatchObject({ chunkSize: 128, progress: 0, message: '设备已就绪，分包大小 128 字节' });
    expect(step.effects).toEqual(['clearReadyTimer', 'resolveReady']);
  });

  it.each([
    [0, 240],
    [-5, 240],
    ['300', 240],
    [512, 512],
  ])('chunk_size %j leaves %i', (chunk, size) => {
    expect(reduceOtaEvent(initialOtaState, { event: 'ota_progress', chunk_size: chunk }).state.chunkSize).toBe(size);
  });

  it.each<[OtaState, Record<string, unknown>, Partial<OtaState>]>([
    [inState('sending'), { event: 'ota_progress', percent: 42.9 }, { progress: 42, message: '设备写入中：42%' }],
    [inState('sending'), { event: 'ota_progress', percent: 140 }, { progress: 100, message: '设备写入中：100%' }],
    [inState('sending'), { event: 'ota_progress', percent: -3 }, { progress: 0 }],
    [inState('finalizing', { hostDone: true, progress: 5 }), { event: 'ota_progress' }, { progress: 5, message: '主机发送完成，设备写入中：0%' }],
    [inState('done', { progress: 100, message: 'x' }), { event: 'ota_progress', percent: 10 }, { progress: 100, message: 'x' }],
    [inState('idle'), { event: 'ota_status', state: 'idle', percent: 7.5 }, { progress: 7, message: '设备状态：idle' }],
    [inState('idle'), { event: 'ota_status' }, { message: '设备状态：unknown' }],
    [inState('sending', { message: 'm' }), { event: 'ota_status', state: 'reboot_pending' }, { transfer: 'sending', message: 'm' }],
    [inState('finalizing'), { event: 'ota_status', state: 'reboot_pending' }, { transfer: 'done', progress: 100, message: '升级完成，等待传感器重启' }],
    [inState('error', { message: '升级失败' }), { event: 'ota_status', state: 'idle' }, { transfer: 'error', message: '升级失败' }],
    [inState('sending', { hostDone: true }), { event: 'ota_done' }, { transfer: 'done', hostDone: false, progress: 100 }],
    [inState('idle'), { percent: 50 }, { progress: 0, message: initialOtaState.message }],
  ])('%o on %o', (state, payload, expected) => {
    expect(reduceOtaEvent(state, payload).state).toMatchObject(expected);
  });

  it('ota_error fails the transfer and the waiter with the module text', () => {
    const step = reduceOtaEvent(inState('finalizing', { hostDone: true }), { event: 'ota_error', message: 'flash write' });
    expect(step.state).toMatchObject({ transfer: 'error', errorText: 'flash write', deviceError: 'flash write', message: '升级失败', hostDone: false });
    expect(step.effects).toEqual(['clearReadyTimer', 'clearFinalTimer', { failReady: 'flash write' }]);
    expect(reduceOtaEvent(inState('sending'), { event: 'ota_error' }).state.errorText).toBe('设备返回 OTA 错误');
  });

  it('a finished transfer is not reopened by the end of the host loop', () => {
    const done = reduceOtaEvent(inState('sending'), { event: 'ota_done' }).state;
    expect(enterOtaFinalizing(done)).toBeNull();
    const failed = reduceOtaEvent(inState('sending'), { event: 'ota_error', message: 'e' }).state;
    expect(enterOtaFinalizing(failed)).toBeNull();
    expect(enterOtaFinalizing(inState('sending'))).toMatchObject({ transfer: 'finalizing', hostDone: true, message: '主机发送完成，等待设备写入完成' });
  });

  it('a disconnect ends only a finalising transfer', () => {
    expect(reduceOtaDisconnect(inState('finalizing')).state).toMatchObject({ transfer: 'done', message: '升级完成，等待传感器重启' });
    expect(reduceOtaDisconnect(inState('sending')).state.transfer).toBe('sending');
  });

  it.each([
    ['a', 'a', true],
    ['a', 'b', false],
    ['a', undefined, true],
    ['', 'b', true],
  ])('selected %j takes an event of %j: %s', (selected, device, taken) => {
    expect(acceptsOtaEvent(selected, device)).toBe(taken);
  });

  it.each([
    [null, '数据已发送完成，请等待设备重启确认'],
    ['send_ble_command: not_connected', '升级完成，等待传感器重启'],
    ['connected_check_timeout', '升级完成，等待传感器重启'],
    ['send_ble_command 超时', '升级结果待确认，请等待设备重启'],
  ])('final ota_status failure %j ends with %s', (error, text) => {
    expect(otaFinalStatusText(error)).toBe(text);
  });

  it.each([
    [{ transport: 'usb', collecting: true, deviceCount: 2 }, '当前为 USB 模式，请先切回 BLE'],
    [{ transport: 'ble', collecting: true, deviceCount: 2 }, '采集中不可升级'],
    [{ transport: 'ble', collecting: false, deviceCount: 0 }, '暂无已连接 BLE 设备'],
    [{ transport: 'ble', collecting: false, deviceCount: 2 }, '可升级 2 台已连接 BLE 设备'],
  ] as const)('entry text for %o', (input, text) => {
    expect(otaStatusText(input)).toBe(text);
  });
});
