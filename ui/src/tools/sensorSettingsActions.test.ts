import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DeviceSettingsSnapshot } from '../devices/deviceSettingsSnapshot';
import { createSensorSettingsActions, type SensorSettingsPorts } from './sensorSettingsActions';
import type { SensorModalRequest } from '../page/sensorModalRequest';
import { createFakeModules } from './testing/fakeModules';

beforeEach(() => {
  vi.useFakeTimers();
  for (const level of ['debug', 'info', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function setup(options: { transport?: 'usb' | 'ble'; confirm?: boolean } = {}) {
  let transport = options.transport ?? 'usb';
  const modules = createFakeModules(() => transport);
  const ph = modules.attach('ph-1', 'PHMeter_USB', 1);
  const bp = modules.attach('bp-1', 'BPMeter_USB', 2);
  const temp = modules.attach('ts-1', 'TSMeter_USB', 3);
  const alerts: string[] = [];
  const confirms: string[] = [];
  const expected = new Set<string>();
  const snapshots = new Map<string, DeviceSettingsSnapshot>();
  let pending: Readonly<Record<string, string>> = {};
  const flow = { phase: 'idle', transition: false, startPending: false, stopPending: false };
  const state = { request: null as SensorModalRequest | null, selected: null as string | null, annotation: true, rateVersion: 0, snapshotVersion: 0 };
  const ports: SensorSettingsPorts = {
    activeTransport: () => transport,
    expectedBleLossDeviceIds: () => expected,
    settingsSnapshots: () => snapshots,
    acquisitionPhase: () => flow.phase,
    collectingTransitionOpen: () => flow.transition,
    startPending: () => flow.startPending,
    stopPending: () => flow.stopPending,
    pendingDeviceSettings: () => pending,
    setPendingDeviceSettings: (update) => (pending = update(pending)),
    bumpSnapshotVersion: () => (state.snapshotVersion += 1),
    selectSensor: (id) => (state.selected = id),
    setSensorModalRequest: (r) => (state.request = r),
    setAnnotationMode: (on) => (state.annotation = on),
    bumpPressureRateSelectionRequest: () => (state.rateVersion += 1),
    alert: (title, message) => alerts.push(`${title} / ${message}`),
    confirm: async (title) => {
      confirms.push(title);
      return options.confirm ?? true;
    },
    requestSensorDeviceSettings: (id, name) => modules.protocol.requestSensorDeviceSettings(id, name),
    resolveDriverForSensor: (s) => modules.protocol.resolveDriverForSensor(s),
    isDeviceProtocolReady: (id) => modules.protocol.isDeviceProtocolReady(id),
    executeSensorCommand: (c, id) => modules.protocol.executeSensorCommand(c, id),
  };
  const actions = createSensorSettingsActions(ports);
  return {
    modules,
    ph,
    bp,
    temp,
    alerts,
    confirms,
    expected,
    snapshots,
    flow,
    state,
    actions,
    pending: () => pending,
    setTransport: (t: 'usb' | 'ble') => (transport = t),
  };
}

describe('device settings', () => {
  it('turns Bluetooth off over USB without asking, then reads the settings again', async () => {
    const t = setup({ transport: 'usb' });
    const done = t.actions.handleSensorDeviceSettingChange(t.ph, 'ble', false);
    expect(t.pending()).toEqual({ 'ph-1': 'ble' });
    await vi.runAllTimersAsync();
    await done;
    expect(t.confirms).toEqual([]);
    expect(t.modules.namesSentTo('ph-1')).toEqual(['ble_disable', 'get_device_settings']);
    expect(t.expected.size).toBe(0);
    expect(t.pending()).toEqual({});
  });

  it('over BLE asks first, expects the loss, and shows the switch off from the ack without a read', async () => {
    const t = setup({ transport: 'ble' });
    t.snapshots.set('ph-1', {
      autoRotate: true,
      bleEnabled: true,
      brightnessLevel: 3,
      sleepTimeoutSeconds: 300,
      wakeSensitivity: 2,
      calibration: null,
      receivedAt: 1,
      raw: { bri: 3 },
    });
    const done = t.actions.handleSensorDeviceSettingChange(t.ph, 'ble', false);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.expected.has('ph-1')).toBe(true);
    await vi.runAllTimersAsync();
    await done;
    expect(t.confirms).toEqual(['关闭蓝牙']);
    expect(t.modules.namesSentTo('ph-1')).toEqual(['ble_disable']);
    expect(t.snapshots.get('ph-1')).toMatchObject({ bleEnabled: false, autoRotate: true, brightnessLevel: 3, raw: { bri: 3 } });
    expect(t.state.snapshotVersion).toBe(1);
    expect(t.expected.has('ph-1')).toBe(true);

    // A device without a snapshot gets one with only the switch known.
    const second = t.actions.handleSensorDeviceSettingChange(t.bp, 'ble', false);
    await vi.runAllTimersAsync();
    await second;
    expect(t.snapshots.get('bp-1')).toMatchObject({ bleEnabled: false, autoRotate: null, brightnessLevel: null, raw: {} });
  });

  it('declining the question sends nothing; a module that never acks gives the time-out and forgets the expected loss', async () => {
    const declined = setup({ transport: 'ble', confirm: false });
    await declined.actions.handleSensorDeviceSettingChange(declined.ph, 'ble', false);
    expect(declined.modules.sentTo('ph-1')).toEqual([]);
    expect(declined.pending()).toEqual({});

    const t = setup({ transport: 'ble' });
    t.modules.modules.get('ph-1')!.reply = 'silent';
    const done = t.actions.handleSensorDeviceSettingChange(t.ph, 'ble', false);
    await vi.advanceTimersByTimeAsync(2199);
    expect(t.alerts).toEqual([]);
    expect(t.pending()).toEqual({ 'ph-1': 'ble' });
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(t.alerts).toEqual(['传感器设置失败 / BLE ble_disable ph-1: ACK/ERROR timeout']);
    expect(t.expected.has('ph-1')).toBe(false);
    expect(t.snapshots.has('ph-1')).toBe(false);
    expect(t.pending()).toEqual({});
  });

  it('ignores a second change on the same device while the first is pending; another device goes ahead', async () => {
    const t = setup();
    const first = t.actions.handleSensorDeviceSettingChange(t.ph, 'brightness', 4);
    await t.actions.handleSensorDeviceSettingChange(t.ph, 'brightness', 5);
    const other = t.actions.handleSensorDeviceSettingChange(t.bp, 'brightness', 5);
    await vi.runAllTimersAsync();
    await Promise.all([first, other]);
    expect(t.modules.sentTo('ph-1')).toEqual(['{"cmd":"set_brightness","brightness_level":4}', '{"cmd":"get_device_settings"}']);
    expect(t.modules.namesSentTo('bp-1')).toEqual(['set_brightness', 'get_settings']);
  });

  it.each([
    [
      'a module without device settings',
      (t: ReturnType<typeof setup>) => t.modules.sensors.set('x', { ...t.ph, deviceId: 'x', name: 'Widget', kind: 'generic' }),
      'x',
      '传感器设置 / 当前传感器暂未接入设备级设置。',
    ],
    ['a disconnected module', (t: ReturnType<typeof setup>) => t.modules.sensors.set('ph-1', { ...t.ph, connected: false }), 'ph-1', '传感器设置 / 当前传感器未连接。'],
    [
      'a module still in its handshake',
      (t: ReturnType<typeof setup>) => t.modules.protocol.updateProtocolReadyState('ph-1', { ready: false }),
      'ph-1',
      '传感器设置 / 设备协议尚未就绪，请稍后重试。',
    ],
  ])('refuses %s', async (_name, arrange, id, text) => {
    const t = setup();
    arrange(t);
    await t.actions.handleSensorDeviceSettingChange(t.modules.sensors.get(id)!, 'brightness', 4);
    expect(t.alerts).toEqual([text]);
    expect(t.modules.sentTo(id)).toEqual([]);
  });

  it("shows the driver's refusal of a value and sends nothing", async () => {
    const t = setup();
    await t.actions.handleSensorDeviceSettingChange(t.bp, 'brightness', 9);
    expect(t.alerts).toEqual(['传感器设置失败 / 屏幕亮度范围必须是 1-6 档。']);
    expect(t.modules.sentTo('bp-1')).toEqual([]);
  });
});

describe('opening calibration', () => {
  it.each([
    ['a driver without calibration', (t: ReturnType<typeof setup>) => t.temp, '传感器标定 / 当前传感器未声明标定能力。'],
    ['a disconnected sensor', (t: ReturnType<typeof setup>) => ({ ...t.ph, connected: false }), '传感器标定 / 当前传感器未连接。'],
    ['a running collection', (t: ReturnType<typeof setup>) => ((t.flow.phase = 'running'), t.ph), '采集中不可标定 / 请先停止采集，再进行传感器标定。'],
    ['an open start transition', (t: ReturnType<typeof setup>) => ((t.flow.transition = true), t.bp), '采集中不可标定 / 请先停止采集，再进行传感器标定。'],
    [
      'a handshake not finished',
      (t: ReturnType<typeof setup>) => (t.modules.protocol.updateProtocolReadyState('ph-1', { ready: false }), t.ph),
      '传感器标定 / 设备协议尚未就绪，请稍后重试。',
    ],
  ])('refuses %s', (_name, pick, text) => {
    const t = setup();
    t.actions.handleOpenSensorCalibration(pick(t));
    expect(t.alerts).toEqual([text]);
    expect(t.state.request).toBeNull();
  });

  it('opens the dialog of the sensor kind with its behaviour; only pH selects the sensor', () => {
    const t = setup();
    t.actions.handleOpenSensorCalibration(t.bp);
    expect(t.state.request).toEqual({
      modalId: 'pressure-calibration',
      sensorId: 'bp-1',
      behavior: { closeWhenCollecting: true, suppressBleWatchdog: false, protectExperimentSelection: false },
    });
    expect(t.state.selected).toBeNull();
    t.actions.handleOpenSensorCalibration(t.ph);
    expect(t.state.request).toMatchObject({ modalId: 'ph-calibration', sensorId: 'ph-1', behavior: { suppressBleWatchdog: true } });
    expect(t.state.selected).toBe('ph-1');
  });
});

describe('toolbar actions', () => {
  const buttons = (t: ReturnType<typeof setup>, sensor: typeof t.ph, over: { kindInHistory?: boolean; experimentHoldsNoSamples?: boolean; axesSwapped?: boolean } = {}) =>
    t.actions.sensorActionButtons({
      sensor,
      driver: t.modules.protocol.resolveDriverForSensor(sensor),
      presentationKind: sensor.kind,
      kindInHistory: over.kindInHistory ?? true,
      experimentHoldsNoSamples: over.experimentHoldsNoSamples ?? false,
      axesSwapped: over.axesSwapped ?? false,
    });
  const click = (list: ReturnType<typeof buttons>, label: string) => list.find((b) => b.label === label)!.onClick();

  it('lists the pressure actions in order; only Boyle and the rate run while collecting', () => {
    const t = setup();
    expect(buttons(t, t.bp).map((b) => [b.label, !!b.allowWhileCollecting, !!b.disabled])).toEqual([
      ['压强设置', false, false],
      ['波义耳', true, false],
      ['变化率', true, false],
    ]);
    // An experiment without that kind: each greyed action names the data it needs and a way to
    // get it that works; manual pH sampling records into a new experiment that holds no samples.
    const reasons = (sensor: typeof t.ph, experimentHoldsNoSamples: boolean) =>
      buttons(t, sensor, { kindInHistory: false, experimentHoldsNoSamples }).map((b) => [b.label, !!b.disabled, b.disabledReason]);
    expect([...reasons(t.bp, false), ...reasons(t.ph, false)]).toEqual([
      ['压强设置', true, '当前实验没有气压数据，压强设置不可用：请在实验列表空白处点击取消选中，回到实时采集，或选择含气压数据的实验。'],
      ['波义耳', true, '当前实验没有气压数据，波义耳不可用：请开始采集，或选择含气压数据的实验。'],
      ['变化率', true, '当前历史记录不包含气压数据，不能使用气压变化率分析。'],
      ['手动采样', true, '当前实验没有 pH 数据，手动采样不可用：请新建实验，或选择含 pH 数据的实验。'],
    ]);
    expect([...reasons(t.bp, true), ...reasons(t.ph, true)].map(([label, disabled]) => [label, disabled])).toEqual([
      ['压强设置', true],
      ['波义耳', true],
      ['变化率', true],
      ['手动采样', false],
    ]);
    expect(buttons(t, t.bp).map((b) => b.disabledReason ?? null)).toEqual([null, null, null]);
    expect(buttons(t, t.temp)).toEqual([]);
    // Greyed by the toolbar during a collection, a guarded action says why on the button.
    expect(buttons(t, t.bp).map((b) => b.collectingReason ?? null)).toEqual(['采集中不可修改：请等待采集完全停止后，再修改压强类型或显示单位。', null, null]);
  });

  it('shows the guards while a start or stop request is pending, and opens the dialogs when idle', () => {
    const t = setup();
    t.flow.startPending = true;
    click(buttons(t, t.ph), '手动采样');
    click(buttons(t, t.bp), '压强设置');
    t.flow.startPending = false;
    t.flow.stopPending = true;
    click(buttons(t, t.bp), '压强设置');
    expect(t.alerts).toEqual([
      '采集中不可进入手动采样 / 请先停止连续采集，再使用 pH 手动采样模式。',
      '采集中不可修改 / 请等待采集完全停止后，再修改压强类型或显示单位。',
      '采集中不可修改 / 请等待采集完全停止后，再修改压强类型或显示单位。',
    ]);
    expect(t.state.request).toBeNull();
    // Boyle has no guard: it opens while the start is still pending.
    t.flow.phase = 'running';
    click(buttons(t, t.bp), '波义耳');
    expect(t.state.request).toMatchObject({ modalId: 'pressure-boyle-law', sensorId: 'bp-1' });
    expect(t.state.annotation).toBe(false);
    t.flow.phase = 'idle';
    t.flow.stopPending = false;
    click(buttons(t, t.bp), '压强设置');
    expect(t.state.request).toMatchObject({ modalId: 'pressure-display-settings', sensorId: 'bp-1', behavior: { closeWhenCollecting: true } });
  });

  it('the rate asks for time on the X axis, else asks the chart for a selection', () => {
    const t = setup();
    click(buttons(t, t.bp, { axesSwapped: true }), '变化率');
    expect(t.alerts).toEqual(['气压变化率 / 气压变化率需要以时间为 X 轴，请先点击 X/Y 恢复时间—压强坐标。']);
    expect(t.state.rateVersion).toBe(0);
    click(buttons(t, t.bp, { kindInHistory: false }), '变化率');
    expect(t.alerts[1]).toBe('气压变化率 / 当前历史记录不包含气压数据，不能使用气压变化率分析。');
    click(buttons(t, t.bp), '变化率');
    expect(t.state.rateVersion).toBe(1);
    expect(t.state.annotation).toBe(false);
  });
});
