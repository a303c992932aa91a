// The pure rules of the shell: sensor lists, notices, the precise-connect text, file names.
import type { SensorKind } from '../devices/sensorKinds';
import { describe, expect, it, vi } from 'vitest';
import { createAppRefs } from '../page/appRefs';
import { experimentCsvFileName, sanitizeFileNamePart } from './experimentCsvFileName';
import { applyMixedKindTiling, deriveSensorLists, type AttachedSensorView } from '../page/sensorListModel';
import { buildPreciseConnectSummary, ignorePendingSensorPrompt, noticeClearDelay } from '../page/statusNotices';
import { themeVariables } from '../page/theme';
import { ble, connectionRig } from '../test-support/connectionRig';

const sensor = (deviceId: string, index: number, kind: SensorKind, connected = true): AttachedSensorView => ({
  deviceId,
  name: `QM_${kind}`,
  mac: '',
  index,
  color: '#ef4444',
  displayDecimals: 2,
  kind,
  connected,
});

describe('sensor lists', () => {
  it('orders by slot, keys the topology and tiles once when kinds become mixed', () => {
    const tiled = vi.fn();
    const previous = { current: false };
    const one = deriveSensorLists({ b: sensor('b', 2, 'ph'), a: sensor('a', 1, 'ph', false) });
    expect(one.connectedSensorList.map((s) => s.deviceId)).toEqual(['a', 'b']);
    expect(one.onlineSensorList.map((s) => s.deviceId)).toEqual(['b']);
    expect(one.sensorTopologyKey).toBe('a:0|b:1');
    expect(one.connectedModuleMetaKey).toBe('b:QM_ph:2:#ef4444:2');
    applyMixedKindTiling(one.hasMixedOnlineSensorKinds, previous, tiled);

    const mixed = deriveSensorLists({ a: sensor('a', 1, 'ph'), b: sensor('b', 2, 'pressure') });
    expect(mixed.hasMixedOnlineSensorKinds).toBe(true);
    applyMixedKindTiling(true, previous, tiled);
    applyMixedKindTiling(true, previous, tiled); // still mixed: not again
    expect(tiled).toHaveBeenCalledTimes(1);
    expect(tiled).toHaveBeenCalledWith(true);
  });
});

describe('notices', () => {
  it('clears after 3.2 s except while the link is lost', () => {
    expect(noticeClearDelay('已自动重连', 'running')).toBe(3200);
    expect(noticeClearDelay('传感器断开', 'link_lost')).toBeNull();
    expect(noticeClearDelay(null, 'idle')).toBeNull();
  });

  it('ignoring a 65th sensor drops the key ignored first; ignoring again refreshes a key', () => {
    const refs = createAppRefs(10);
    const setPrompt = vi.fn();
    const ignore = (n: number) => {
      const mac = n.toString(16).padStart(12, '0');
      refs.promptedSensorDeviceIdsRef.current.add(`dev-${n}`);
      refs.pendingDevicePromptRef.current = { deviceId: `dev-${n}`, name: 'x', mac };
      ignorePendingSensorPrompt({ deviceId: `dev-${n}`, name: 'x', mac }, { ...refs, setPendingDevicePrompt: setPrompt });
    };
    for (let n = 1; n <= 64; n++) ignore(n);
    ignore(1); // now the newest
    ignore(65);
    const keys = [...refs.ignoredSensorPromptKeysRef.current];
    expect(keys).toHaveLength(64);
    expect(keys).toContain('physical:000000000001');
    expect(keys).not.toContain('physical:000000000002');
    expect(keys[keys.length - 1]).toBe('physical:000000000041');
    expect(refs.promptedSensorDeviceIdsRef.current.has('dev-65')).toBe(false);
    expect(refs.pendingDevicePromptRef.current).toBeNull();
    expect(setPrompt).toHaveBeenLastCalledWith(null);
  });

  it('sums up a precise search', () => {
    expect(buildPreciseConnectSummary([{ suffix: 'E5F6', status: 'connected', resolvedMac: 'A1:B2:C3:D4:E5:F6' }], null)).toBe(
      '已接入：\n• E5F6  A1:B2:C3:D4:E5:F6\n\n未接入：\n• 无',
    );
    expect(
      buildPreciseConnectSummary(
        [
          { suffix: 'AAAA', status: 'conflict' },
          { suffix: 'BBBB', status: 'searching' },
          { suffix: 'CCCC', status: 'failed', error: 'connection_failed' },
        ],
        'stopped',
      ),
    ).toBe(
      '已接入：\n• 无\n\n未接入：\n• AAAA  同一后四位匹配到多台设备\n• BBBB  搜索已停止\n• CCCC  connection_failed\n\n' +
        '请检查未接入传感器是否开机或已休眠、距离是否合适，以及 MAC 后四位是否输入正确。',
    );
  });
});

describe('theme', () => {
  it('has the same 42 variables in both modes', () => {
    const dark = themeVariables('dark');
    const light = themeVariables('light');
    expect(Object.keys(dark)).toHaveLength(42);
    expect(Object.keys(light)).toEqual(Object.keys(dark));
    expect([dark['--app-bg'], light['--app-bg']]).toEqual(['#121212', '#F5F6F8']);
    expect(light['--sensor-card-shadow']).toBe(light['--panel-shadow-soft']);
  });
});

describe('experiment CSV file names', () => {
  it.each([
    [{ projectId: 'pH 测试', label: '2026-04-16  20:55' }, 'pH_测试_2026-04-16_20_55.csv'],
    [{ projectId: 'pH 实验 1', label: '2025-01-02  10:30' }, 'pH_实验_1_2025-01-02_10_30.csv'],
    [{ projectId: ' a/b:*c ', label: '' }, 'a_b_c_42.csv'],
    [{ projectId: '   ', label: '  ' }, '实验记录_42.csv'],
    [{ projectId: '_x__ y_', label: '<t>' }, 'x_y_t.csv'],
    // A leading dot would hide the file; a part left empty takes its fallback.
    [{ projectId: '.实验', label: '2026-04-16 20:55' }, '实验_2026-04-16_20_55.csv'],
    [{ projectId: '. .a.b', label: '.t' }, 'a.b_t.csv'],
    [{ projectId: '.', label: '' }, '实验记录_42.csv'],
    [{ projectId: '<>', label: '..' }, '实验记录_42.csv'],
  ])('%j → %s', (item, name) => {
    expect(experimentCsvFileName(item, '42')).toBe(name);
  });

  it('shortens a long name on a character boundary so the file name stays within 255 bytes', () => {
    const name = experimentCsvFileName({ projectId: '溶液'.repeat(60), label: '2026-04-16  20:55' }, '42');
    expect(name).toBe(`${'溶液'.repeat(39)}_2026-04-16_20_55.csv`);
    expect(new TextEncoder().encode(name).length).toBe(255);
    // A 4-byte character that would cross the limit is left out whole.
    const emoji = experimentCsvFileName({ projectId: `${'a'.repeat(232)}😀😀`, label: '2026-04-16  20:55' }, '42');
    expect(emoji).toBe(`${'a'.repeat(232)}_2026-04-16_20_55.csv`);
  });

  it('takes the fallback for a missing part', () => {
    expect(sanitizeFileNamePart(undefined, 'fb')).toBe('fb');
  });
});

describe('the device row', () => {
  it('names the selected sensor, and none while nothing is selected', () => {
    vi.useFakeTimers();
    try {
      const rig = connectionRig();
      const [a, b] = [ble(1), ble(2, 'BP')];
      rig.links.attachSensors([a, b], 0, { transport: 'ble' });
      const { ports } = rig.session;
      const row = () => [ports.connectedDeviceName(), ports.connectedDeviceMac()];
      rig.acquisition.selectSensor(b.id);
      expect(row()).toEqual(['气压传感器2', b.mac]);
      rig.acquisition.selectSensor(null);
      expect(row()).toEqual([null, null]);
    } finally {
      vi.useRealTimers();
    }
  });
});
