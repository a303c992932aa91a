import { describe, expect, it } from 'vitest';
import {
  buildCompareCandidateLayout,
  buildSeriesLayout,
  chartLayoutModel,
  compareReferenceTopology,
  compareTopologyMismatch,
  attachCompareSlotKeys,
  pickCompareAnchor,
  type CompareReferenceInputs,
} from './chartLayoutModel';
import type { ChartSeries } from '../charts/types';

const s = (sensorId: string, sensorIndex: number, sensorKind: string, channelKey: string, macAddress = ''): ChartSeries => ({
  sensorId,
  sensorIndex,
  sensorKind,
  channelKey,
  macAddress,
  points: [],
});

const twoPh = [s('b', 2, 'ph', 'ph', 'AA:00:00:00:00:02'), s('a', 1, 'pH', ' ph ', 'AA:00:00:00:00:01')];
const phAndPressure = [s('p', 1, 'ph', 'ph', '11:11:11:11:11:11'), s('q', 2, 'pressure', 'pressure_kpa', '22:22:22:22:22:22')];
const group = [{ groupIndex: 0, leftMacAddress: '11-11-11-11-11-11', rightMacAddress: '22:22:22:22:22:22' }];

describe('layout signatures', () => {
  it('writes one entry per role in role order', () => {
    expect(buildSeriesLayout(twoPh, [], 'tiled').signature).toBe('mode:tiled|tiled:ph:ph[ph:ph#0]|tiled:ph:ph[ph:ph#1]');
    expect(buildSeriesLayout(twoPh, [], 'single').slots.map((x) => [x.slotKey, x.sensorId])).toEqual([
      ['single:0', 'a'],
      ['single:1', 'b'],
    ]);
    // Kind from the channel key, generic otherwise; roles unique by id, first wins.
    expect(
      chartLayoutModel('single', [
        { sensorId: 'x', sensorIndex: 1, sensorKind: '', channelKey: 'temperature_c' },
        { sensorId: 'y', sensorIndex: 2, sensorKind: 'weird', channelKey: '' },
        { sensorId: 'x', sensorIndex: 3, sensorKind: 'ph', channelKey: 'ph' },
      ]).signature,
    ).toBe('mode:single|single[generic:value#0]|single[temperature:temperature_c#0]');
  });

  it('pairs fusion groups by MAC and lists the unpaired roles', () => {
    const three = [...phAndPressure, s('r', 3, 'ph', 'ph', '33:33:33:33:33:33')];
    const layout = buildSeriesLayout(three, group);
    expect(layout.mode).toBe('fusion');
    expect(layout.signature).toBe('mode:fusion|groups:fusion:0[left=ph:ph#0,right=pressure:pressure_kpa#0]|ungrouped:ph:ph#1');
    expect(layout.slots.map((x) => [x.slotKey, x.axisSide, x.fusionGroupOrder])).toEqual([
      ['fusion:0:left', 'left', 0],
      ['fusion:0:right', 'right', 0],
      ['fusion:ungrouped:ph:ph:1', null, null],
    ]);
  });
});

describe('compare topology', () => {
  const tiledRef = buildSeriesLayout(twoPh, [], 'tiled');
  const fusionRef = buildSeriesLayout(phAndPressure, group);
  const singleRef = buildSeriesLayout([s('a', 1, 'ph', 'ph')], [], 'single');
  const cases: Array<[string, ReturnType<typeof buildSeriesLayout> | null, ChartSeries[], unknown[], string | null]> = [
    ['no reference accepts anything', null, [s('z', 1, 'force', 'force')], [], null],
    ['empty reference', buildSeriesLayout([], [], 'single'), twoPh, [], '当前没有可对比曲线'],
    ['two pH tiled against one pH', tiledRef, [s('c', 1, 'ph', 'ph')], [], '多模块分组或传感器组合不同'],
    ['two pH tiled against two other pH', tiledRef, [s('c', 1, 'ph', 'ph', 'CC:00:00:00:00:01'), s('d', 4, 'ph', 'ph', 'CC:00:00:00:00:02')], [], null],
    ['fusion against no resolvable pair', fusionRef, phAndPressure, [], '当前为融合模式'],
    ['fusion against the same pair', fusionRef, phAndPressure, group, null],
    [
      'fusion against swapped sides',
      fusionRef,
      phAndPressure,
      [{ groupIndex: 0, leftMacAddress: '22:22:22:22:22:22', rightMacAddress: '11:11:11:11:11:11' }],
      '融合搭配或左右轴角色不同',
    ],
    ['single against a fusion candidate', singleRef, phAndPressure, group, '当前为单传感器模式'],
    ['tiled against a fusion candidate', tiledRef, phAndPressure, group, '当前为多模块分图模式'],
    ['single pH against one pressure', singleRef, [s('q', 1, 'pressure', 'pressure_kpa')], [], '传感器类型或数量不同'],
  ];
  it.each(cases)('%s', (_name, reference, series, groups, expected) => {
    const candidate = buildCompareCandidateLayout(series, groups as never, reference?.mode);
    expect(compareTopologyMismatch(reference, candidate)).toBe(expected);
  });

  it('gives matching series the reference slot keys and drops the rest', () => {
    const other = [s('d', 4, 'ph', 'ph'), s('c', 1, 'ph', 'ph')];
    const candidate = buildCompareCandidateLayout(other, [], 'tiled');
    expect(attachCompareSlotKeys(tiledRef, candidate, other).map((x) => [x.sensorId, x.compareTopologySlotKey])).toEqual([
      ['d', 'tiled:ph:ph:1'],
      ['c', 'tiled:ph:ph:0'],
    ]);
    expect(attachCompareSlotKeys(tiledRef, buildCompareCandidateLayout([other[0]], [], 'tiled'), other)).toEqual([]);
  });
});

describe('reference layout and anchor', () => {
  const base: CompareReferenceInputs = {
    isCollecting: false,
    selectedId: null,
    hasRealtimeChartSource: false,
    historySeries: [],
    historyFusionGroups: [],
    axesSwapped: false,
    shouldTileCharts: false,
    sensorFusionGroups: [],
    tiledChartSensors: [{ deviceId: 'dev', index: 1, kind: 'ph', channelKey: 'ph' }],
    compareAnchorSeries: null,
    compareAnchorFusionGroups: null,
  };

  it('follows the screen: live, selected history, live sensors, then the anchor', () => {
    expect(compareReferenceTopology({ ...base, isCollecting: true, shouldTileCharts: true })?.signature).toBe('mode:tiled|tiled:ph:ph[ph:ph#0]');
    expect(compareReferenceTopology({ ...base, selectedId: '4', historySeries: twoPh })?.mode).toBe('single');
    expect(compareReferenceTopology({ ...base, selectedId: '4', historySeries: twoPh, shouldTileCharts: true })?.mode).toBe('tiled');
    expect(compareReferenceTopology({ ...base, selectedId: '4', historySeries: phAndPressure })?.mode).toBe('tiled');
    expect(compareReferenceTopology({ ...base, selectedId: '4', historySeries: phAndPressure, historyFusionGroups: group })?.mode).toBe('fusion');
    expect(compareReferenceTopology({ ...base, selectedId: '4', historySeries: phAndPressure, historyFusionGroups: group, axesSwapped: true })?.mode).toBe('tiled');
    expect(compareReferenceTopology({ ...base, hasRealtimeChartSource: true })?.signature).toBe('mode:single|single[ph:ph#0]');
    expect(compareReferenceTopology({ ...base })).toBeNull();
    // With nothing on screen the first compared experiment is the anchor.
    expect(pickCompareAnchor(false, null, ['9', '3'], false)).toBe('9');
    expect([pickCompareAnchor(true, null, ['9'], false), pickCompareAnchor(false, '1', ['9'], false), pickCompareAnchor(false, null, ['9'], true)]).toEqual([null, null, null]);
    expect(compareReferenceTopology({ ...base, compareAnchorSeries: twoPh, shouldTileCharts: true })?.mode).toBe('single');
  });
});
