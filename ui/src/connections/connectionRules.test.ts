import { describe, expect, it } from 'vitest';
import { createAttachedSensor, type AttachedSensor } from '../devices/attachedSensor';
import { freshDevices, isSupportedSensorName, mergeBatchResult, rememberSightings, type Sighting } from './bleDeviceList';
import { bleDisconnectIsSilent, bleDisconnectNotice } from './bleConnectionEvent';
import { plainBleConnectError, plainConnectFailure } from './connectFailureText';
import { usbDisconnectNotice } from './usbMode';
import { classifyListedDevice, type ListedDeviceContext } from './autoDiscovery';
import { shouldOpenConnectDialog } from './connectionFeature';
import { partialMacSuffix } from '../devices/sensorIdentity';
import { parseSuffixRows, recomputeTargets, takeoverPlan, waitingTarget } from './preciseTargets';

const dev = (id: string, name: string, mac = id) => ({ id, name, mac });

describe('listed devices', () => {
  it('takes the three sensor names, trimmed and in any case', () => {
    const names = ['QM_PH_H_AA2030400A01', ' qm_bp_h_aa2030400a01 ', 'QM_TS_H_0C1A2B3C4D02', 'QM_PH_H_AA2030400A0', 'QM_XX_H_AA2030400A01', 'QM_PH_AA2030400A01', null];
    expect(names.map(isSupportedSensorName)).toEqual([true, true, true, false, false, false, false]);
  });

  it('forgets a sighting older than five seconds and sorts by name, MAC, id', () => {
    const memory = new Map<string, Sighting>();
    rememberSightings(memory, [dev('3', 'QM_PH_H_000000000003'), dev('x', 'speaker')], 0);
    rememberSightings(memory, [dev('2', 'QM_BP_H_000000000002', 'B'), dev('1', 'QM_BP_H_000000000002', 'A')], 1000);
    expect(freshDevices(memory, 5000).map((d) => d.id)).toEqual(['1', '2', '3']);
    expect(freshDevices(memory, 5001).map((d) => d.id)).toEqual(['1', '2']);
  });

  it('counts an id the batch reply names nowhere as failed, and names errors by device', () => {
    const [a, b, c] = [dev('a', 'QM_PH_H_00000000000A'), dev('b', 'QM_PH_H_00000000000B'), dev('c', 'QM_PH_H_00000000000C')];
    const out = mergeBatchResult([a, b, c], { connected: [a], failed: [b], errors: { b: 'connection_failed', zz: 'x' } });
    expect(out).toEqual({ connected: [a], failed: [b, c], error: 'QM_PH_H_00000000000B: connection_failed\nzz: x' });
    expect(mergeBatchResult([a], { connected: [a], failed: [], errors: {} }).error).toBe(null);
  });
});

describe('a BLE disconnect', () => {
  it.each([
    ['manual_disconnect', 'M 已手动断开'],
    ['manual_cold_reconnect', 'M 正在重新连接'],
    ['disconnected', 'M 已断开'],
    [undefined, 'M 已断开'],
    ['precise_takeover_excluded', 'precise_takeover_excluded'],
  ])('reason %s gives "%s"', (reason, text) => expect(bleDisconnectNotice(reason, 'M')).toBe(text));

  it('stays silent when blocked, expected, switched off, cold-restarted or a failed reconnect configuration', () => {
    const base = { blocked: false, expected: false, bluetoothOff: false, reason: 'disconnected' };
    const cases = [
      {},
      { blocked: true },
      { expected: true },
      { bluetoothOff: true },
      { reason: 'manual_cold_reconnect' },
      { reason: 'auto_reconnect_config_failed' },
      { reason: 'switch_to_usb' },
    ];
    expect(cases.map((c) => bleDisconnectIsSilent({ ...base, ...c }))).toEqual([false, true, true, true, true, true, false]);
  });
});

describe('a USB disconnect', () => {
  it.each([
    ['manual_disconnect', '气压传感器2 USB 有线已断开'],
    [undefined, '气压传感器2 USB 有线已断开'],
    ['USB 有线断开: read /dev/ttyACM1: Input/output error', '气压传感器2 USB 有线已断开'],
    ['气压传感器2 长时间无数据，已自动断开', '气压传感器2 长时间无数据，已自动断开'],
  ])('reason %s gives "%s"', (reason, text) => expect(usbDisconnectNotice(reason, '气压传感器2')).toBe(text));
});

describe('a module that could not be set up', () => {
  it.each([
    ['USB set_active_transport usb-BP02: ACK/ERROR timeout', '传感器没有应答，请检查连接或重启传感器后重试。'],
    ['status: BLE get_status b1 write: timeout', '传感器没有应答，请检查连接或重启传感器后重试。'],
    ['写入 超时', '传感器没有应答，请检查连接或重启传感器后重试。'],
    ['theme: BLE set_theme_color b1: disconnected', '传感器连接已断开，请重新连接后重试。'],
    ['pH 传感器1 已断开', '传感器连接已断开，请重新连接后重试。'],
    ['theme: USB set_theme_color usb-BP02: refused', '传感器初始化失败，请重新插拔或重启传感器后重试。'],
    ['传感器协议握手完成后未进入 ready 状态', '传感器初始化失败，请重新插拔或重启传感器后重试。'],
    ['', '传感器初始化失败，请重新插拔或重启传感器后重试。'],
    ['采样率不受支持，请改用 10 Hz。', '采样率不受支持，请改用 10 Hz。'],
  ])('"%s" reads "%s"', (error, text) => expect(plainConnectFailure(error)).toBe(text));

  it.each([
    ['connection_failed', '无法连接该传感器，请让它靠近电脑后重试。'],
    [
      'QM_PH_H_00000000000B: device_not_found_in_cache\nQM_PH_H_00000000000C: subscribe_timeout',
      'QM_PH_H_00000000000B：没有找到该传感器，请让它靠近电脑、重新扫描后再试。\nQM_PH_H_00000000000C：传感器没有应答，请检查连接或重启传感器后重试。',
    ],
    ['蓝牙连接 超时（25s）', '蓝牙连接 超时（25s）'],
    ['theme: BLE set_theme_color b1: ACK/ERROR timeout', '传感器没有应答，请检查连接或重启传感器后重试。'],
  ])('a Bluetooth connect\'s "%s" reads "%s"', (error, text) => expect(plainBleConnectError(error)).toBe(text));
});

describe('what idle discovery does with a listed device', () => {
  const known: AttachedSensor = { ...createAttachedSensor(dev('AA:00:00:00:00:01', 'QM_PH_H_AA0000000001'), 1), connected: false };
  const ctx = (o: Partial<ListedDeviceContext> = {}): ListedDeviceContext => ({
    now: 10_000,
    records: [known],
    blocked: () => false,
    recentlyDisconnected: new Map(),
    joining: new Set(),
    prompted: new Set(),
    ignoredKeys: new Set(),
    promptShown: false,
    automatic: true,
    ...o,
  });
  const fresh = dev('AA:00:00:00:00:02', 'QM_PH_H_AA0000000002');
  it.each<[string, ReturnType<typeof dev>, Partial<ListedDeviceContext>, string]>([
    ['unsupported', dev('x', 'speaker'), {}, 'skip:unsupported'],
    ['blocked', fresh, { blocked: () => true }, 'skip:blocked'],
    ['known by id', dev(known.deviceId, known.name), {}, 'reconnect'],
    ['known by MAC under a new id', dev('new-id', known.name, 'aa-00-00-00-00-01'), {}, 'reconnect'],
    ['known by physical id', dev('hci0/dev_AA_00_00_00_00_01', known.name, ''), {}, 'reconnect'],
    ['known and connected', dev(known.deviceId, known.name), { records: [{ ...known, connected: true }] }, 'skip:connected'],
    ['dropped 500 ms ago', dev(known.deviceId, known.name), { recentlyDisconnected: new Map([[known.deviceId, 9500]]) }, 'skip:just_disconnected'],
    ['dropped 700 ms ago', dev(known.deviceId, known.name), { recentlyDisconnected: new Map([[known.deviceId, 9300]]) }, 'reconnect'],
    ['new', fresh, {}, 'prompt'],
    ['new, joining', fresh, { joining: new Set([fresh.id]) }, 'skip:joining'],
    ['new, prompted', fresh, { prompted: new Set([fresh.id]) }, 'skip:prompted'],
    ['new, ignored', fresh, { ignoredKeys: new Set(['physical:AA0000000002']) }, 'skip:ignored'],
    ['new, a prompt shown', fresh, { promptShown: true }, 'skip:prompt_shown'],
    ['new, dropped 5 s ago', fresh, { recentlyDisconnected: new Map([[fresh.id, 5000]]) }, 'skip:recent'],
    ['new, dropped 8 s ago', fresh, { recentlyDisconnected: new Map([[fresh.id, 2000]]) }, 'prompt'],
    ['new, precise', fresh, { automatic: false }, 'drop_update'],
  ])('%s', (_, device, o, want) => {
    const v = classifyListedDevice(device, ctx(o));
    expect(v.action === 'skip' ? `skip:${v.why}` : v.action).toBe(want);
  });
});

describe('precise suffixes', () => {
  it.each([
    ['AA:BB:CC:DD:EE:FF', 'EEFF'],
    ['aa-bb-cc-dd-ee-ff', 'EEFF'],
    ['e f', 'EF'],
    ['eeff', 'EEFF'],
    ['EEFF0', null],
    ['AABBCCDDEEF', null],
    ['AABBCCDDEEFF00', null],
    ['', null],
    ['EEFG', null],
  ])('a pasted "%s" gives %s', (text, want) => expect(partialMacSuffix(text)).toBe(want));

  it('refuses a partly filled row, repeats and an empty list', () => {
    const rows = (...t: string[]) =>
      t.map((s) =>
        s
          .padEnd(4, ' ')
          .split('')
          .map((c) => c.trim()),
      );
    expect(parseSuffixRows(rows('EEFF', '0A01'))).toEqual({ suffixes: ['EEFF', '0A01'], error: null });
    expect(parseSuffixRows(rows('EEFF', 'EE')).error).toBe('请补全已填写的 MAC 后四位。');
    expect(parseSuffixRows(rows('EEFF', 'EEFF')).error).toBe('MAC 后缀重复：EEFF');
    expect(parseSuffixRows(rows('', '')).error).toBe('请至少输入 1 个目标 MAC 后缀。');
  });

  it('a target resolves to one seen device, conflicts with two, waits with none', () => {
    const seen = (mac: string) => ({ device: dev(mac, `QM_PH_H_${mac.replace(/:/g, '')}`), fullMac: mac, lastSeenAt: 0 });
    const out = recomputeTargets(
      [waitingTarget('0A01'), waitingTarget('0B02'), waitingTarget('0C03')],
      [seen('AA:00:00:00:0A:01'), seen('AA:00:00:00:0B:02'), seen('BB:00:00:00:0B:02')],
    );
    expect(out.map((t) => [t.status, t.resolvedMac, t.error])).toEqual([
      ['resolved', 'AA:00:00:00:0A:01', null],
      ['conflict', null, 'MAC 后四位 0B02 匹配到多台设备'],
      ['waiting', null, null],
    ]);
  });

  it('the takeover keeps the one connected module a suffix names and excludes the rest', () => {
    const rec = (mac: string) => ({ ...createAttachedSensor(dev(mac, `QM_PH_H_${mac.replace(/:/g, '')}`), 1), connected: true });
    const [a, b, c] = [rec('AA:00:00:00:0A:01'), rec('AA:00:00:00:0B:02'), rec('CC:00:00:00:0B:02')];
    const plan = takeoverPlan(['0A01', '0B02', '0D04'], [a, b, c]);
    expect(plan.targets.map((t) => [t.status, t.resolvedDeviceId])).toEqual([
      ['connected', a.deviceId],
      ['conflict', null],
      ['waiting', null],
    ]);
    expect(plan.excluded.map((r) => r.deviceId)).toEqual([b.deviceId, c.deviceId]);
  });
});

describe('the connect dialog opens by itself', () => {
  it('only on Bluetooth with nothing connected, no record and not dismissed', () => {
    const base = { transport: 'ble', connected: false, anyRecord: false, dismissed: false };
    const cases = [{}, { transport: 'usb' }, { connected: true }, { anyRecord: true }, { dismissed: true }];
    expect(cases.map((c) => shouldOpenConnectDialog({ ...base, ...c }))).toEqual([true, false, false, false, false]);
  });
});
