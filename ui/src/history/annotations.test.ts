import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChartAnnotation, ChartSeries } from '../charts/types';
import { annotationMacAddress, fromStoredAnnotation, toAnnotationInputs } from './annotationMapping';
import { createAnnotationStore } from './annotationStore';
import { analyzeHistorySelectionSeries, displayedAnnotations } from './historyAnalysis';
import { defaultPressureDisplaySettings, PRESSURE_UNITS } from '../devices/pressureDisplay';
import { buildHistorySeries } from './historySeriesBuilder';
import { pressureDisplayHistorySeries } from './historyDisplayModel';
import type { HistorySeriesMap } from './storeRecords';
import { FakeStore } from './testing/fakeStore';
import { cell } from './testing/stateHarness';

const note = (id: string, sensorId: string, t: number, fields: Partial<ChartAnnotation> = {}): ChartAnnotation => ({
  id,
  sensorId,
  sensorIndex: 1,
  t,
  ph: 7,
  text: id,
  color: '#000',
  ...fields,
});

beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => undefined));
afterEach(() => vi.restoreAllMocks());

describe('annotation mapping', () => {
  it('stores only notes with a place and a text; MAC from the sensor, its slot, or the history id', () => {
    const sensors = [
      { deviceId: 'dev-1', index: 1, mac: 'AA:AA:AA:AA:AA:01' },
      { deviceId: 'dev-2', index: 2, mac: '' },
    ];
    const inputs = toAnnotationInputs(
      [
        note('a', 'dev-1', 1, { text: '  起点 ' }),
        note('b', 'history-BB:BB:BB:BB:BB:02', 2, { sensorIndex: 2 }),
        note('c', 'history-', 3, { sensorIndex: 3 }),
        note('d', 'dev-9', 4, { sensorIndex: 1 }),
        note('e', 'dev-1', 5, { text: '   ' }),
        note('f', 'dev-1', Number.NaN),
        note('g', 'dev-1', 6, { ph: Number.POSITIVE_INFINITY }),
      ],
      sensors,
    );
    expect(inputs.map((i) => [i.text, i.macAddress, i.elapsedTime])).toEqual([
      ['起点', 'AA:AA:AA:AA:AA:01', 1],
      ['b', 'BB:BB:BB:BB:BB:02', 2],
      ['c', null, 3],
      ['d', 'AA:AA:AA:AA:AA:01', 4],
    ]);
    expect(annotationMacAddress(note('x', 'other', 0, { sensorIndex: 4 }), sensors)).toBeNull();
    expect(fromStoredAnnotation({ id: 3, expId: 1, sensorIndex: 2, macAddress: null, elapsedTime: 1, phValue: 2, text: 't', color: 'c', createdAt: '' })).toEqual({
      id: 'db-3',
      sensorId: 'history-channel-2',
      sensorIndex: 2,
      t: 1,
      ph: 2,
      text: 't',
      color: 'c',
    });
  });
});

function stores(initialHistory: ChartAnnotation[], options: { collecting?: boolean; position?: number | null } = {}) {
  const fake = new FakeStore().answer('replace_experiment_annotations', 1);
  const history = cell(initialHistory);
  const realtime = cell<ChartAnnotation[]>([]);
  const historyRef = { current: initialHistory };
  const s = createAnnotationStore({
    store: fake.client,
    isDesktopShell: () => true,
    isCollecting: () => options.collecting ?? false,
    selectedId: () => '12',
    connectedSensorListRef: { current: [] },
    realtimeAnnotationsRef: { current: [] },
    historyAnnotationsRef: historyRef,
    activeCollectingExperimentIdRef: { current: options.collecting ? 30 : null },
    playbackFilterPosition: () => options.position ?? null,
    setRealtimeAnnotations: realtime.set,
    setHistoryAnnotations: history.set,
  });
  const sent = () => fake.named('replace_experiment_annotations').map((c) => (c.args.annotations as Array<{ text: string }>).map((a) => a.text));
  return { s, fake, history, realtime, sent };
}

describe('saving notes from what a chart shows', () => {
  it("keeps notes playback hides and never stores a compared run's note", () => {
    const own = [note('db-1', 'history-M1', 1), note('db-2', 'history-M1', 50)];
    const { s, sent, history } = stores(own, { position: 10 });
    // The chart shows db-1 and a compare note; the user adds ann-3.
    s.handleHistoryAnnotationsChange([own[0], note('compare-4-annotation-db-9', 'compare-4-history-X', 2), note('ann-3', 'history-M1', 5)]);
    expect(sent()).toEqual([['db-2', 'db-1', 'ann-3']]);
    expect(history.value.map((a) => a.id)).toEqual(['db-2', 'db-1', 'ann-3']);
    // Deleting a shown note removes it; the hidden one stays.
    s.handleHistoryAnnotationsChange([note('ann-3', 'history-M1', 5)]);
    expect(sent()[1]).toEqual(['db-2', 'ann-3']);
  });

  // The ids the store and the history loader really give: stored notes by MAC, stored curves
  // by sensor and channel, tied together by the slot index.
  const MAC1 = 'history-A1:B2:C3:D4:E5:F6';
  const MAC2 = 'history-A1:B2:C3:D4:E5:F7';
  const CURVE1 = 'history-ph-1::ph';
  const CURVE2 = 'history-ph-2::ph';

  it('two quick edits build on each other', () => {
    const { s, sent } = stores([]);
    // Two tiled charts, one note each, before either re-renders.
    s.handleSensorAnnotationsChange(CURVE1, [note('ann-1', CURVE1, 1)], 1);
    s.handleSensorAnnotationsChange(CURVE2, [note('ann-2', CURVE2, 2, { sensorIndex: 2 })], 2);
    expect(sent()).toEqual([['ann-1'], ['ann-1', 'ann-2']]);
  });

  it("a tiled chart edits and deletes its stored notes, keeping the other chart's and hidden ones", () => {
    const current = [note('db-1', MAC1, 1), note('db-2', MAC2, 1, { sensorIndex: 2 }), note('db-3', MAC1, 40)];
    const { s, sent } = stores(current, { position: 20 });
    s.handleSensorGroupAnnotationsChange([CURVE1], [note('db-1', MAC1, 1.5, { text: '改' }), note('compare-2-annotation-x', 'compare-2-y', 1)], [1]);
    expect(sent()).toEqual([['db-2', 'db-3', '改']]);
    s.handleSensorGroupAnnotationsChange([CURVE1], [], [1]);
    expect(sent()[1]).toEqual(['db-2', 'db-3']);
  });

  it('live notes with compare on go to the draft without compare notes; failures only log', async () => {
    const { s, fake, realtime } = stores([], { collecting: true });
    fake.fail('replace_experiment_annotations', '开启 experiment_annotations 写入事务失败: busy');
    s.handleActiveAnnotationsChange([note('ann-1', 'dev-1', 1), note('compare-5-annotation-db-1', 'compare-5-z', 1)]);
    expect(realtime.value.map((a) => a.id)).toEqual(['ann-1']);
    expect(fake.named('replace_experiment_annotations')[0].args.expId).toBe(30);
    await Promise.resolve();
    await Promise.resolve();
    expect(console.error).toHaveBeenCalledWith('[replace_experiment_annotations:realtime]', '开启 experiment_annotations 写入事务失败: busy');
  });
});

describe('displayed notes', () => {
  it('cuts history notes at the playback position and shows pressure notes in display units', () => {
    const pressure: ChartSeries = { sensorId: 'history-P', sensorIndex: 1, points: [], sensorKind: 'pressure' };
    const { displayedActiveChartAnnotations, toRawAnnotation } = displayedAnnotations({
      isCollecting: false,
      shouldShowPlaybackHistorySeries: true,
      selectedId: '1',
      playbackPos: 5,
      historyAnnotations: [note('a', 'history-P', 5, { ph: 1 }), note('b', 'history-P', 6)],
      realtimeAnnotations: [],
      activeCompareHistoryAnnotations: [note('compare-x', 'compare-1-q', 9)],
      onlineSensorList: [],
      pressureDisplayHistorySeries: [pressure],
      activeCompareHistorySeries: [],
      activePressureDisplaySettings: { ...defaultPressureDisplaySettings(), unit: 'Pa' },
    });
    expect(displayedActiveChartAnnotations.map((a) => [a.id, a.ph])).toEqual([
      ['a', 1000],
      ['compare-x', 7],
    ]);
    expect(toRawAnnotation(displayedActiveChartAnnotations[0]).ph).toBe(1);
  });
});

// A reopened lesson: the store's reply and note rows as they come back, through the history
// builder and the experiment's own display. Notes are named after the module's MAC, curves
// after the stored sensor and channel.
describe('stored notes on their stored pressure curve', () => {
  const BP_MAC = 'A1:B2:C3:D4:E5:F7';
  const PH_MAC = 'A1:B2:C3:D4:E5:F6';
  const reply: HistorySeriesMap = {
    'BPUSB_A1B2C3D4E5F7::pressure_kpa': {
      sensorId: 'BPUSB_A1B2C3D4E5F7',
      macAddress: BP_MAC,
      sensorKind: 'pressure',
      channelKey: 'pressure_kpa',
      unit: 'kPa',
      sensorIndex: 1,
      lineColor: null,
      lineWidthLevel: null,
      time: [0, 1, 2, 3],
      value: [1.2, 1.6, 1.9, 1.4],
      battery: [],
    },
    'PHUSB_A1B2C3D4E5F6::ph': {
      sensorId: 'PHUSB_A1B2C3D4E5F6',
      macAddress: PH_MAC,
      sensorKind: 'ph',
      channelKey: 'ph',
      unit: 'pH',
      sensorIndex: 2,
      lineColor: null,
      lineWidthLevel: null,
      time: [0, 1, 2, 3],
      value: [6.8, 7.0, 7.2, 7.1],
      battery: [],
    },
  };
  const row = (id: number, sensorIndex: number, macAddress: string | null, elapsedTime: number, phValue: number) => ({
    id,
    expId: 4,
    sensorIndex,
    macAddress,
    elapsedTime,
    phValue,
    text: `n${id}`,
    color: '#000',
    createdAt: '',
  });
  const rows = [
    row(1, 1, BP_MAC, 1, 1.6), // placed on the live module while recording
    row(2, 1, null, 2, 1.9), // a row without a MAC
    row(3, 1, 'A1:B2:C3:D4:E5:99', 3, 1.4), // placed in the history view while another module sat in slot 1
    row(4, 2, PH_MAC, 1, 7.0), // the pH curve's, never converted
  ];

  it.each(PRESSURE_UNITS.flatMap((unit) => (['relative', 'absolute'] as const).map((mode) => [mode, unit] as const)))('%s %s: each note on its curve', (mode, unit) => {
    const settings = { mode, unit, atmosphericPressureKpa: 100.8 };
    const series = pressureDisplayHistorySeries(buildHistorySeries(reply, [], { experimentId: 4 }), settings);
    const pressure = series.find((s) => s.sensorKind === 'pressure')!;
    // The curve is drawn at value × scale + offset; each of its notes there too.
    const drawnAt = (t: number) => pressure.points.find((p) => p.t === t)!.value * pressure.valueScale! + pressure.valueOffset!;
    const { displayedActiveChartAnnotations, toRawAnnotation } = displayedAnnotations({
      isCollecting: false,
      shouldShowPlaybackHistorySeries: false,
      selectedId: '4',
      playbackPos: 0,
      historyAnnotations: rows.map(fromStoredAnnotation),
      realtimeAnnotations: [],
      activeCompareHistoryAnnotations: [],
      onlineSensorList: [],
      pressureDisplayHistorySeries: series,
      activeCompareHistorySeries: [],
      activePressureDisplaySettings: settings,
    });
    const shown = new Map(displayedActiveChartAnnotations.map((a) => [a.id, a]));
    for (const id of ['db-1', 'db-2', 'db-3']) expect(shown.get(id)!.ph).toBeCloseTo(drawnAt(shown.get(id)!.t), 9);
    expect(shown.get('db-4')!.ph).toBe(7.0);
    // Written back as they were stored.
    expect(displayedActiveChartAnnotations.map((a) => toRawAnnotation(a).ph)).toEqual(rows.map((r) => expect.closeTo(r.phValue, 9)));
  });
});

describe('history analysis', () => {
  const series = (sensorId: string, expId: number | undefined, fields: Partial<ChartSeries> = {}): ChartSeries => ({
    sensorId,
    sensorIndex: 1,
    points: [],
    databaseSensorId: `db-${sensorId}`,
    analysisExperimentId: expId,
    lineColor: '#111',
    ...fields,
  });

  it('sends one request per experiment, in order of first appearance, and joins the results', async () => {
    const fake = new FakeStore().answer('analyze_experiment_range', ({ expId, series: inputs }) => ({
      statsResults: inputs.map((i) => ({ sensorId: i.resultId, expId }) as never),
      integralResults: [],
      fitResults: [],
      pressureRateResults: [],
    }));
    const result = await analyzeHistorySelectionSeries(
      fake.client,
      { analysis: 'stats', range: { xMin: 1, xMax: 2, yMin: 0, yMax: 9 }, seriesYRanges: { a: { yMin: 1, yMax: 3 } }, isAxesSwapped: false },
      [series('a', 5), series('compare-9-b', 9, { sourceType: 'historyCompare' }), series('live', undefined), series('c', 5, { valueScale: 2 }), series('compare-8-d', 8)],
    );
    expect(fake.calls.map((c) => c.args.expId)).toEqual([5, 9, 8]);
    expect(fake.calls[0].args).toMatchObject({ analysis: 'stats', axesSwapped: false, endpointWindowSeconds: 0.5, xMin: 1, yMax: 9 });
    expect(fake.calls[0].args.series).toEqual([
      { resultId: 'a', sensorId: 'db-a', channelKey: '', label: '传感器1', color: '#111', valueScale: 1, valueOffset: 0, selectionYMin: 1, selectionYMax: 3 },
      { resultId: 'c', sensorId: 'db-c', channelKey: '', label: '传感器1', color: '#111', valueScale: 2, valueOffset: 0 },
    ]);
    expect(result.statsResults.map((r) => r.sensorId)).toEqual(['a', 'c', 'compare-9-b', 'compare-8-d']);
  });

  it("pressure rate only for the viewed experiment's pressure curves", async () => {
    const fake = new FakeStore().answer('analyze_experiment_range', { statsResults: [], integralResults: [], fitResults: [], pressureRateResults: [] });
    const request = { analysis: 'pressureRate' as const, range: { xMin: 0, xMax: 1, yMin: 0, yMax: 1 }, seriesYRanges: {}, isAxesSwapped: false };
    await analyzeHistorySelectionSeries(fake.client, request, [
      series('p', 5, { sensorKind: 'pressure' }),
      series('ph', 5, { sensorKind: 'ph' }),
      series('cp', 9, { sensorKind: 'pressure', sourceType: 'historyCompare' }),
    ]);
    expect(fake.calls.map((c) => (c.args.series as Array<{ resultId: string }>).map((s) => s.resultId))).toEqual([['p']]);
    expect(await analyzeHistorySelectionSeries(fake.client, request, [series('live', undefined)])).toEqual({
      statsResults: [],
      integralResults: [],
      fitResults: [],
      pressureRateResults: [],
    });
  });
});
