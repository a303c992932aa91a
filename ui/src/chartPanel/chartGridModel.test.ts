import { describe, expect, it } from 'vitest';
import { makePoint } from '../charts/chartPoint';
import { chartAnnotations, gridTemplate, gridVariant, type GridInputs, pressureRateCounter, tiledChartItemCount } from './chartGridModel';
import { displayedHistorySeries } from '../history/historyDisplayModel';
import type { FusionChartGroup, TiledChartGroup } from '../chartLayout/chartModelRecords';

const none: GridInputs = {
  shouldRenderSensorFusionGroups: false,
  shouldRenderHistoryFusionGroups: false,
  shouldRenderHistoryTiledCharts: false,
  shouldRenderRealtimeGroupedCharts: false,
  resolvedSensorFusionGroups: [],
  ungroupedRealtimeTiledCharts: [],
  resolvedHistoryFusionGroups: [],
  ungroupedHistoryTiledCharts: [],
  groupedHistoryTiledCharts: [],
  groupedRealtimeTiledCharts: [],
  tiledChartSeries: [],
};
const groups = (n: number) => Array.from({ length: n }, (_, i) => ({ key: `g${i}` }) as TiledChartGroup);
const pairs = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `p${i}` }) as FusionChartGroup);

describe('chart grid', () => {
  it.each([
    ['three live kinds', { ...none, shouldRenderRealtimeGroupedCharts: true, groupedRealtimeTiledCharts: groups(3) }, 'RealtimeGroupedCharts', 3, { columns: 2, rows: 2 }],
    [
      'a live pair and one more sensor',
      { ...none, shouldRenderSensorFusionGroups: true, resolvedSensorFusionGroups: pairs(1), ungroupedRealtimeTiledCharts: groups(1) },
      'RealtimeFusionCharts',
      2,
      { columns: 1, rows: 2 },
    ],
    [
      'history pairs win over history tiles',
      { ...none, shouldRenderHistoryFusionGroups: true, shouldRenderHistoryTiledCharts: true, resolvedHistoryFusionGroups: pairs(1), groupedHistoryTiledCharts: groups(4) },
      'HistoryFusionCharts',
      1,
      { columns: 1, rows: null },
    ],
    ['history tiles', { ...none, shouldRenderHistoryTiledCharts: true, groupedHistoryTiledCharts: groups(2) }, 'HistoryGroupedCharts', 2, { columns: 1, rows: 2 }],
  ])('%s', (_name, inputs, variant, count, template) => {
    expect(gridVariant(inputs as GridInputs)).toBe(variant);
    expect(tiledChartItemCount(inputs as GridInputs)).toBe(count);
    expect(gridTemplate(count)).toEqual(template);
  });

  it("a chart shows notes of its curves and of its slots, never another run's by slot", () => {
    const note = (id: string, sensorId: string, sensorIndex: number) => ({ id, sensorId, sensorIndex, t: 0, ph: 0, text: id, color: '' });
    const shown = chartAnnotations(
      [
        note('a', 'history-A', 1),
        note('b', 'history-channel-2', 2),
        note('c', 'history-X', 3),
        note('compare-1-annotation-d', 'compare-1-q', 2),
        note('compare-1-annotation-e', 'compare-1-A', 9),
      ],
      ['history-A', 'compare-1-A'],
      [1, 2],
    );
    expect(shown.map((a) => a.id)).toEqual(['a', 'b', 'compare-1-annotation-e']);
  });

  it('only charts with a pressure curve take the pressure-rate counter', () => {
    expect(pressureRateCounter(5, [{ sensorKind: 'ph' }, { sensorKind: 'pressure' }])).toBe(5);
    expect(pressureRateCounter(5, [{ sensorKind: 'ph' }])).toBe(0);
  });
});

describe('history curves at the playback position', () => {
  it('cuts each curve, keeps pyramids and drops curves with nothing shown yet', () => {
    const early = { sensorId: 'a', sensorIndex: 1, points: [makePoint(0, 0), makePoint(10, 10)] };
    const late = { sensorId: 'b', sensorIndex: 2, points: [makePoint(20, 1), makePoint(30, 2)] };
    const [cut, ...rest] = displayedHistorySeries([early, late], 5);
    expect(rest).toEqual([]);
    expect(cut.points.map((p) => p.t)).toEqual([0]);
    expect([cut.lodVisibleEndTime, cut.liveTailPoint?.value]).toEqual([5, 5]);
  });
});
