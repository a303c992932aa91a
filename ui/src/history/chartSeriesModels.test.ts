import { afterEach, describe, expect, it, vi } from 'vitest';
import { makePoint } from './chartPoint';
import type { ChartSeries } from '../charts/types';
import { buildSeriesLayout } from './chartLayoutModel';
import {
  axesFor,
  consistentLiveFusionGroups,
  historyChartLayoutModel,
  type HistoryChartLayoutInputs,
  type LiveSensor,
  mainChartModel,
  nextMarkerStyles,
  persistRecordingPresentation,
  realtimeSensorSeriesModel,
  realtimeTiledChartModel,
  recordingPresentationKey,
  recordingPresentationMeta,
  renderDecisions,
  type RealtimeTiledInputs,
} from './chartSeriesModels';
import { defaultPressureDisplaySettings } from '../devices/pressureDisplay';

afterEach(() => vi.restoreAllMocks());

const live = (deviceId: string, name: string, index: number, fields: Partial<LiveSensor> = {}): LiveSensor => ({
  deviceId, name, index, mac: `AA:AA:AA:AA:AA:0${index}`, color: '#ef4444', lineWidthLevel: 1, channelKey: name.includes('BP') ? 'pressure_kpa' : 'ph',
  unit: '', points: [makePoint(0, 1), makePoint(1, 2)], rawPoints: [makePoint(0, 1), makePoint(1, 2)], connected: true, ...fields,
});
const ph = live('dev-ph', 'QM_PH_H_1', 1);
const bp = live('dev-bp', 'QM_BP_H_2', 2);
const ph2 = live('dev-ph2', 'QM_PH_H_3', 3);

function tiled(fields: Partial<RealtimeTiledInputs>) {
  const sensors = fields.tiledChartSensors ?? [ph, bp];
  return realtimeTiledChartModel({
    chartSensorList: sensors,
    hiddenChartSensorIds: new Set(),
    isCollecting: true,
    selectedId: null,
    playbackPos: 0,
    pressureDisplaySettings: defaultPressureDisplaySettings(),
    tiledChartSensors: sensors,
    displayedAxes: axesFor('generic', defaultPressureDisplaySettings(), false),
    axesSwapped: false,
    sensorFusionGroups: [],
    activeCompareHistorySeries: [],
    compareReferenceTopology: null,
    ...fields,
  });
}

describe('live tiles and pairs', () => {
  it('a pH and a pressure sensor make two tiled charts, or one pair with pH on the left', () => {
    expect(tiled({}).groupedRealtimeTiledCharts.map((g) => g.key)).toEqual(['ph:ph', 'pressure:pressure_kpa']);
    const paired = tiled({ sensorFusionGroups: [{ id: 'g1', leftSensorId: 'dev-ph', rightSensorId: 'dev-bp' }] });
    expect(paired.resolvedSensorFusionGroups).toHaveLength(1);
    const [pair] = paired.resolvedSensorFusionGroups;
    expect([pair.leftSeries.sensorId, pair.leftSeries.yAxisSide, pair.rightSeries.sensorId, pair.rightSeries.unit]).toEqual(['dev-ph', 'left', 'dev-bp', 'kPa']);
    expect([pair.axisConfig.y.label, pair.axisConfig.secondaryY.label]).toEqual(['pH值', '相对压强']);
    expect(paired.ungroupedRealtimeTiledCharts).toEqual([]);
  });

  it('two sensors of one kind cannot pair, and the pair leaves the stored list', () => {
    const stored = [{ id: 'g1', leftSensorId: 'dev-ph', rightSensorId: 'dev-ph2' }];
    const model = tiled({ tiledChartSensors: [ph, ph2], sensorFusionGroups: stored });
    expect(model.resolvedSensorFusionGroups).toEqual([]);
    expect(consistentLiveFusionGroups(stored, model.resolvedSensorFusionGroups)).toEqual([]);
    expect(consistentLiveFusionGroups([], [])).toBeNull();
  });

  it('tiling is offered only with two charted sensors', () => {
    const base = {
      onlineSensorList: [ph], pressureDisplaySettings: defaultPressureDisplaySettings(), chartSensorList: [ph],
      hiddenChartSensorIds: new Set<string>(), sessionParticipantSensorList: [], sessionPressureDisplaySettings: defaultPressureDisplaySettings(), areChartsTiled: true,
    };
    expect(realtimeSensorSeriesModel(base)).toMatchObject({ canTileCharts: false, shouldTileCharts: false });
    const offline = { ...bp, connected: false, points: [] };
    expect(realtimeSensorSeriesModel({ ...base, chartSensorList: [ph, offline] }).canTileCharts).toBe(false);
    expect(realtimeSensorSeriesModel({ ...base, chartSensorList: [ph, bp] }).shouldTileCharts).toBe(true);
  });

  it('overlays join the tile of their reference slot', () => {
    const reference = buildSeriesLayout([{ sensorId: 'dev-ph', sensorIndex: 1, sensorKind: 'ph', channelKey: 'ph' }, { sensorId: 'dev-bp', sensorIndex: 2, sensorKind: 'pressure', channelKey: 'pressure_kpa' }], [], 'tiled');
    const overlay: ChartSeries = { sensorId: 'compare-4-x', sensorIndex: 2, points: [], compareTopologySlotKey: 'tiled:pressure:pressure_kpa:0' };
    const model = tiled({ compareReferenceTopology: reference, activeCompareHistorySeries: [overlay] });
    expect(model.groupedRealtimeTiledCharts.map((g) => g.compareSeries.map((o) => o.sensorId))).toEqual([[], ['compare-4-x']]);
  });
});

describe('recording presentation and marker styles', () => {
  it('saves once per distinct key and forgets the key on failure', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const saves: number[] = [];
    const ref = { current: '' };
    let fail = false;
    const save = (expId: number) => {
      saves.push(expId);
      return fail ? Promise.reject('x') : Promise.resolve(1);
    };
    const run = (sensor: LiveSensor) =>
      persistRecordingPresentation({ draftId: 30, key: recordingPresentationKey([sensor], defaultPressureDisplaySettings()), meta: [], lastPersistedSessionMetaKeyRef: ref, save });
    run(ph);
    run(ph);
    run({ ...ph, color: '#000000' });
    expect(saves).toHaveLength(2);
    fail = true;
    run({ ...ph, color: '#111111' });
    await Promise.resolve();
    await Promise.resolve();
    expect(ref.current).toBe('');
    expect(recordingPresentationKey([ph], defaultPressureDisplaySettings())).toBe('relative|kPa|AA:AA:AA:AA:AA:01:1:pH 传感器1:#ef4444:1');
    expect(recordingPresentationMeta([bp, ph], defaultPressureDisplaySettings()).map((m) => [m.sensorIndex, m.pressureDisplayMode])).toEqual([[1, null], [2, 'relative']]);
  });

  it('keeps at most 64 styles; setting a style again makes it newest', () => {
    let styles = new Map<string, string>();
    for (let i = 0; i < 64; i += 1) styles = nextMarkerStyles(styles, `s${i}`, 'circle');
    styles = nextMarkerStyles(styles, 's0', 'square');
    styles = nextMarkerStyles(styles, 's64', 'circle');
    expect(styles.size).toBe(64);
    expect([styles.get('s0'), styles.has('s1')]).toEqual(['square', false]);
    expect(nextMarkerStyles(styles, 's0', 'none').has('s0')).toBe(false);
  });
});

const hs = (sensorId: string, kind: string, channelKey: string, unit: string, mac: string, t0 = 0): ChartSeries => ({
  sensorId, sensorIndex: Number(sensorId.slice(-1)), sensorKind: kind, channelKey, unit, macAddress: mac, sourceType: 'history',
  points: [makePoint(t0, 1), makePoint(t0 + 10, 2)],
});

function history(fields: Partial<HistoryChartLayoutInputs>) {
  return historyChartLayoutModel({
    isCollecting: false,
    selectedId: '3',
    hasRealtimeChartSource: false,
    axesSwapped: false,
    displayedHistorySeries: [],
    shouldShowPlaybackHistorySeries: false,
    playbackPos: 0,
    activePressureDisplaySettings: defaultPressureDisplaySettings(),
    historyFusionGroups: [],
    historyPressureDisplaySettings: defaultPressureDisplaySettings(),
    pressureDisplayHistorySeries: [],
    shouldTileCharts: false,
    activeCompareHistorySeries: [],
    compareReferenceTopology: null,
    ...fields,
  });
}

describe('history tiles and pairs', () => {
  const phS = hs('history-1', 'ph', 'ph', '', '11:11:11:11:11:11');
  const tS = hs('history-2', 'temperature', 'temperature_c', '℃', '22:22:22:22:22:22', 20);
  const pairs = [{ groupIndex: 0, leftMacAddress: '11:11:11:11:11:11', rightMacAddress: '22:22:22:22:22:22' }];

  it('two kinds show two tiled charts even with tiling off', () => {
    const model = history({ pressureDisplayHistorySeries: [phS, tS] });
    expect(model.groupedHistoryTiledCharts.map((g) => g.key)).toEqual(['ph:ph:', 'temperature:temperature_c:℃']);
    expect(model.shouldRenderHistoryTiledCharts).toBe(true);
    expect(history({ pressureDisplayHistorySeries: [phS] }).shouldRenderHistoryTiledCharts).toBe(false);
  });

  it('stored pairs form fusion charts, except with axes swapped', () => {
    const fused = history({ pressureDisplayHistorySeries: [phS, tS], historyFusionGroups: pairs });
    expect(fused.resolvedHistoryFusionGroups.map((g) => [g.id, g.leftSeries.sensorId, g.rightSeries.yAxisSide])).toEqual([['history-fusion-0', 'history-1', 'right']]);
    expect([fused.shouldRenderHistoryFusionGroups, fused.shouldRenderHistoryTiledCharts, fused.historyFusionAssignedSensorIds]).toEqual([true, false, ['history-1', 'history-2']]);
    const swapped = history({ pressureDisplayHistorySeries: [phS, tS], historyFusionGroups: pairs, axesSwapped: true });
    expect([swapped.resolvedHistoryFusionGroups.length, swapped.shouldRenderHistoryTiledCharts]).toEqual([0, true]);
  });

  it('during playback a series with no sample yet keeps its chart, empty', () => {
    const model = history({
      pressureDisplayHistorySeries: [phS, tS],
      displayedHistorySeries: [{ ...phS, points: [phS.points[0]] }],
      shouldShowPlaybackHistorySeries: true,
      playbackPos: 5,
    });
    const temperature = model.groupedHistoryTiledCharts[1];
    expect(temperature.series?.[0]).toMatchObject({ points: [], rawPoints: [], lodVisibleEndTime: 5 });
    expect(temperature.rangeSourceSeries?.[0].points).toHaveLength(2);
  });

  it('in compare-only view a fusion reference draws each run\'s pair in the pair\'s chart', () => {
    const reference = buildSeriesLayout([phS, tS], pairs);
    const overlay = (id: string, slot: string, kind: string, channelKey: string): ChartSeries => ({ sensorId: id, sensorIndex: 1, points: [], sensorKind: kind, channelKey, compareTopologySlotKey: slot, sourceType: 'historyCompare' });
    const model = history({
      selectedId: null,
      compareReferenceTopology: reference,
      activeCompareHistorySeries: [
        overlay('compare-1-a', 'fusion:0:left', 'ph', 'ph'), overlay('compare-1-b', 'fusion:0:right', 'temperature', 'temperature_c'),
        overlay('compare-2-a', 'fusion:0:left', 'ph', 'ph'), overlay('compare-2-b', 'fusion:0:right', 'temperature', 'temperature_c'),
      ],
    });
    expect(model.isCompareOnlyHistory).toBe(true);
    expect(model.resolvedHistoryFusionGroups.map((g) => [g.id, g.compareSeries.map((s) => `${s.sensorId}:${s.yAxisSide}`)])).toEqual([
      ['compare-only-history-fusion-0', ['compare-1-a:left', 'compare-2-a:left', 'compare-1-b:right', 'compare-2-b:right']],
    ]);
    expect(model.shouldRenderHistoryFusionGroups).toBe(true);
  });
});

describe('main chart and render decisions', () => {
  const h = hs('history-1', 'pressure', 'pressure_kpa', 'kPa', '');
  const base = {
    chartSeries: [], displayedSensorSeries: [], displayedHistorySeries: [{ ...h, points: [] }], pressureDisplayHistorySeries: [h],
    activeCompareHistorySeries: [], displayedPoints: [makePoint(0, 0)], isCollecting: false, selectedId: '1', hasRealtimeChartSource: false,
    playbackPlaying: false, playbackPos: 0,
  };

  it('shows full curves until playback starts, cut ones after; compare-only view draws overlays only', () => {
    expect(mainChartModel(base)).toMatchObject({ shouldShowPlaybackHistorySeries: false, baseMainChartSeries: [h], mainChartPoints: [], mainChartSupportsPressureRate: true });
    expect(mainChartModel({ ...base, playbackPos: 1 }).baseMainChartSeries[0].points).toEqual([]);
    const overlay: ChartSeries = { sensorId: 'compare-1-a', sensorIndex: 1, points: [], sensorKind: 'ph' };
    const compareOnly = mainChartModel({ ...base, selectedId: null, activeCompareHistorySeries: [overlay] });
    expect([compareOnly.baseMainChartSeries, compareOnly.mainChartRangeSourceSeries, compareOnly.mainChartSupportsPressureRate]).toEqual([[], [overlay], false]);
    expect(mainChartModel({ ...base, selectedId: null, pressureDisplayHistorySeries: [] }).mainChartPoints).toEqual(base.displayedPoints);
  });

  it('picks live pairs before live tiles, never with a selection', () => {
    const decisions = (fields: Partial<Parameters<typeof renderDecisions>[0]>) =>
      renderDecisions({
        resolvedSensorFusionGroups: [], groupedRealtimeTiledCharts: [], tiledChartSeries: [], selectedId: null, isCollecting: true,
        isCompareOnlyHistory: false, areChartsTiled: true, hasMixedOnlineSensorKinds: true,
        shouldRenderHistoryFusionGroups: false, shouldRenderHistoryTiledCharts: false, ...fields,
      });
    const model = tiled({});
    expect(decisions({ groupedRealtimeTiledCharts: model.groupedRealtimeTiledCharts, tiledChartSeries: model.tiledChartSeries })).toMatchObject({
      shouldRenderRealtimeGroupedCharts: true, shouldRenderRealtimeTiledCharts: false, shouldRenderTiledCharts: true,
    });
    expect(decisions({ tiledChartSeries: model.tiledChartSeries, hasMixedOnlineSensorKinds: false }).shouldRenderRealtimeTiledCharts).toBe(true);
    expect(decisions({ tiledChartSeries: model.tiledChartSeries, isCollecting: false, selectedId: '2' }).shouldRenderTiledCharts).toBe(false);
  });
});
