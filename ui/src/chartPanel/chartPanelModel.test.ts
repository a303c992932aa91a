import { describe, expect, it } from 'vitest';
import { makePoint } from '../charts/chartPoint';
import type { ChartSeries } from '../charts/types';
import { chartPanelModel, type ChartPanelInputs } from './chartPanelModel';
import { axesFor } from '../chartLayout/chartModelRecords';
import { defaultPressureDisplaySettings } from '../devices/pressureDisplay';

const series = (sensorId: string, kind: string, channelKey: string): ChartSeries => ({
  sensorId,
  sensorIndex: 1,
  sensorKind: kind,
  channelKey,
  unit: kind === 'pressure' ? 'kPa' : '',
  sourceType: 'history',
  points: [makePoint(0, 1), makePoint(5, 2), makePoint(10, 3)],
  analysisExperimentId: 3,
  databaseSensorId: 'S',
});

function inputs(fields: Partial<ChartPanelInputs>): ChartPanelInputs {
  return {
    isCollecting: false,
    selectedId: '3',
    playbackPos: 0,
    playbackPlaying: false,
    historyPoints: [],
    historySeries: [series('history-S::pressure_kpa', 'pressure', 'pressure_kpa')],
    historyFusionGroups: [],
    historyPressureDisplaySettings: { ...defaultPressureDisplaySettings(), unit: 'Pa' },
    historyAnnotations: [],
    realtimeAnnotations: [],
    activePressureDisplaySettings: { ...defaultPressureDisplaySettings(), unit: 'Pa' },
    pressureDisplaySettings: defaultPressureDisplaySettings(),
    sessionPressureDisplaySettings: defaultPressureDisplaySettings(),
    axesSwapped: false,
    displayedAxes: axesFor('generic', defaultPressureDisplaySettings(), false),
    onlineSensorList: [],
    chartSensorList: [],
    sessionParticipantSensorList: [],
    hiddenChartSensorIds: new Set(),
    areChartsTiled: false,
    hasMixedOnlineSensorKinds: false,
    sensorFusionGroups: [],
    selectedSensorId: null,
    realtimeCompareAxisSignature: null,
    isHistoryCompareEnabled: false,
    compareExperimentIds: [],
    compareHistorySeries: [],
    compareHistoryAnnotations: [],
    compareHistoryCache: new Map(),
    compareHistoryFusionGroups: new Map(),
    ...fields,
  };
}

describe('chart panel model', () => {
  it("a selected experiment draws its curves in the experiment's pressure units, with a single-mode reference", () => {
    const model = chartPanelModel(inputs({}));
    expect(model.mainChartSeries.map((s) => [s.sensorId, s.unit, s.valueScale])).toEqual([['history-S::pressure_kpa', 'Pa', 1000]]);
    expect(model.compareReferenceTopology?.signature).toBe('mode:single|single[pressure:pressure_kpa#0]');
    expect(model.referenceCompareAxisSignature).toBe('x:t|xu:s|y:value|yu:Pa|swap:0|kind:pressure|channel:pressure_kpa');
    expect([model.shouldRenderTiledCharts, model.mainChartSupportsPressureRate]).toEqual([false, true]);
  });

  it("with nothing on screen the anchor's overlays fill the main chart and give its axes", () => {
    const anchor = [series('history-S::ph', 'ph', 'ph')];
    const overlay = { ...anchor[0], sensorId: 'compare-9-history-S::ph', sourceType: 'historyCompare' as const };
    const model = chartPanelModel(
      inputs({
        selectedId: null,
        historySeries: [],
        isHistoryCompareEnabled: true,
        compareExperimentIds: ['9'],
        compareHistorySeries: [overlay],
        compareHistoryCache: new Map([['9', anchor]]),
      }),
    );
    expect(model.compareAnchorExperimentId).toBe('9');
    expect([model.baseMainChartSeries, model.mainChartStaticSeries.map((s) => s.sensorId)]).toEqual([[], ['compare-9-history-S::ph']]);
    expect(model.mainChartAxes.y.label).toBe('pH值');
  });

  // Before, the label followed the selected module with the live display: "数值" without one,
  // "相对压强（kPa）" with one.
  it("labels a selected experiment's chart in its own stored mode and unit, whichever module is connected", () => {
    const cases: Array<[string, Partial<ChartPanelInputs>]> = [
      ['no module', {}],
      ['a pressure module shown in kPa', { displayedAxes: axesFor('pressure', defaultPressureDisplaySettings(), false) }],
      ['a pH module', { displayedAxes: axesFor('ph', defaultPressureDisplaySettings(), false) }],
    ];
    for (const [mode, unit] of [
      ['relative', 'Pa'],
      ['absolute', 'atm'],
      ['relative', 'mmHg'],
      ['absolute', 'kPa'],
    ] as const) {
      const stored = { mode, unit, atmosphericPressureKpa: 101.325 };
      const label = mode === 'absolute' ? '绝对压强' : '相对压强';
      for (const [module, fields] of cases) {
        const model = chartPanelModel(inputs({ historyPressureDisplaySettings: stored, activePressureDisplaySettings: stored, ...fields }));
        expect([module, model.mainChartAxes.y.label, model.mainChartAxes.y.unit]).toEqual([module, label, unit]);
        const swapped = chartPanelModel(inputs({ historyPressureDisplaySettings: stored, activePressureDisplaySettings: stored, axesSwapped: true, ...fields }));
        expect([module, swapped.mainChartAxes.x.unit, swapped.mainChartAxes.y.unit]).toEqual([module, unit, 's']);
      }
    }
  });
});
