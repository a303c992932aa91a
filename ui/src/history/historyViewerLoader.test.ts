import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChartAnnotation, ChartPoint, ChartSeries } from '../charts/types';
import { createHeavyWorkRegistry } from './heavyWorkWatchdog';
import { createHistoryViewerLoader } from './historyViewerLoader';
import type { HistoryLoadPhase } from '../page/appState';
import { ProgressiveLodSource } from './progressiveLodSource';
import { defaultPressureDisplaySettings } from '../devices/pressureDisplay';
import { FakePaintScheduler } from './testing/fakePaintScheduler';
import { FakeStore, flush } from './testing/fakeStore';
import { ramp, seriesMap, storedSeries, summaryOf } from './testing/fixtures';
import { cell } from './testing/stateHarness';

function viewer(store: FakeStore) {
  const state = {
    points: cell<ChartPoint[]>([]),
    series: cell<ChartSeries[]>([]),
    groups: cell<unknown[]>([]),
    annotations: cell<ChartAnnotation[]>([]),
    duration: cell(0),
    pressure: cell({ ...defaultPressureDisplaySettings() }),
    meta: cell<unknown[]>([]),
    phase: cell<HistoryLoadPhase>('idle'),
    pos: cell(3),
    playing: cell(true),
  };
  const registry = createHeavyWorkRegistry();
  const paint = new FakePaintScheduler();
  const versionRef = { current: 0 };
  const loader = createHistoryViewerLoader({
    store: store.client,
    historyHeavyActivityRef: { current: registry },
    paint,
    historyLoadRequestVersionRef: versionRef,
    playbackPosRef: { current: 3 },
    setHistoryPoints: state.points.set,
    setHistorySeries: state.series.set,
    setHistoryFusionGroups: state.groups.set as never,
    setHistoryAnnotations: state.annotations.set,
    setHistoryDurationSec: state.duration.set,
    setHistoryPressureDisplaySettings: state.pressure.set,
    setSelectedExperimentSensorMeta: state.meta.set as never,
    setHistoryLoadPhase: state.phase.set,
    setPlaybackPos: state.pos.set,
    setPlaybackPlaying: state.playing.set,
  });
  return { state, registry, paint, versionRef, loader };
}

function metadata(store: FakeStore, summary = summaryOf([{ rowCount: 200 }])) {
  return store
    .answer('get_experiment_summary', summary)
    .answer('get_experiment_sensor_meta', [
      {
        macAddress: 'AA:BB:CC:DD:EE:01',
        sensorIndex: 1,
        displayName: null,
        lineColor: '',
        lineWidthLevel: 0,
        pressureDisplayMode: 'absolute',
        pressureDisplayUnit: 'Pa',
        pressureAtmosphericKpa: 100,
      },
    ])
    .answer('get_experiment_annotations', [
      { id: 4, expId: 7, sensorIndex: 1, macAddress: 'AA:BB:CC:DD:EE:01', elapsedTime: 1, phValue: 2, text: 'n', color: '#fff', createdAt: '' },
    ])
    .answer('get_experiment_fusion_groups', []);
}

const rows = (n: number, end = 100) => seriesMap(storedSeries({ sensorId: 'S1', macAddress: 'AA:BB:CC:DD:EE:01', ...ramp(0, end, n) }));

beforeEach(() => {
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

describe('loading an experiment', () => {
  it('reads the four records in parallel, then a small experiment whole', async () => {
    const store = metadata(new FakeStore());
    const { state, loader } = viewer(store);
    const done = loader.loadHistoryForExperiment('7');
    expect(store.calls.map((c) => c.command)).toEqual(['get_experiment_summary', 'get_experiment_sensor_meta', 'get_experiment_annotations', 'get_experiment_fusion_groups']);
    expect([state.pos.value, state.playing.value, state.phase.value]).toEqual([0, false, 'metadata']);
    await flush();
    store.pending('get_experiment_sensor_data').resolve(rows(200));
    await done;
    expect(store.named('get_experiment_sensor_data')[0].args).toEqual({ expId: 7, lastSessionOnly: false });
    expect(store.named('get_experiment_lod')).toHaveLength(0);
    expect(state.series.value).toHaveLength(1);
    expect(state.series.value[0]).toMatchObject({ sourceType: 'history', analysisExperimentId: 7 });
    expect(state.points.value).toHaveLength(200);
    expect(state.annotations.value).toEqual([{ id: 'db-4', sensorId: 'history-AA:BB:CC:DD:EE:01', sensorIndex: 1, t: 1, ph: 2, text: 'n', color: '#fff' }]);
    expect(state.pressure.value).toEqual({ mode: 'absolute', unit: 'Pa', atmosphericPressureKpa: 100 });
    expect([state.duration.value, state.phase.value]).toEqual([100, 'idle']);
    expect(console.info).toHaveBeenCalledWith('[history_load_mode]', { experimentId: '7', mode: 'full', totalRows: 200, sensorCount: 1 });
  });

  it('loads a large experiment as an overview with progressive sources and ends its token after paint', async () => {
    const store = metadata(new FakeStore(), summaryOf([{ rowCount: 50_001 }]));
    const { state, loader, registry, paint } = viewer(store);
    const done = loader.loadHistoryForExperiment('7');
    await flush();
    expect(state.phase.value).toBe('hydrating');
    expect(registry.activeTokens.size).toBe(1);
    expect(store.pending('get_experiment_lod').args).toEqual({ expId: 7, maxPoints: 2000 });
    store.pending('get_experiment_lod').resolve(rows(2000));
    await done;
    const [series] = state.series.value;
    expect(series.lodSource).toBeInstanceOf(ProgressiveLodSource);
    expect(series.viewportDataLoader).toBeTypeOf('function');
    expect([state.phase.value, store.named('get_experiment_sensor_data').length]).toEqual(['idle', 0]);
    paint.frame();
    paint.frame();
    expect(registry.activeTokens.size).toBe(0);
  });

  it.each([
    ['an overview', 50_001, 'get_experiment_lod'],
    ['a whole read', 200, 'get_experiment_sensor_data'],
  ] as const)('asks for %s as soon as the summary is in, before the other records', async (_, rowCount, command) => {
    const store = new FakeStore().answer('get_experiment_summary', summaryOf([{ rowCount }]));
    const { state, loader } = viewer(store);
    const done = loader.loadHistoryForExperiment('7');
    await flush();
    expect(store.named(command)).toHaveLength(1);
    expect(state.phase.value).toBe('metadata');
    store.pending('get_experiment_sensor_meta').resolve([]);
    store.pending('get_experiment_annotations').resolve([]);
    store.pending('get_experiment_fusion_groups').resolve([]);
    store.pending(command).resolve(rows(rowCount === 200 ? 200 : 2000));
    await done;
    expect([state.series.value.length, state.phase.value]).toEqual([1, 'idle']);
    expect(store.calls.filter((c) => c.command === 'get_experiment_lod' || c.command === 'get_experiment_sensor_data')).toHaveLength(1);
  });

  it('a failed record read is reported once, though the early curve read fails too', async () => {
    const store = new FakeStore()
      .answer('get_experiment_summary', summaryOf([{ rowCount: 50_001 }]))
      .fail('get_experiment_sensor_meta', 'meta down')
      .fail('get_experiment_lod', 'lod down')
      .answer('get_experiment_annotations', [])
      .answer('get_experiment_fusion_groups', []);
    const { state, loader } = viewer(store);
    await loader.loadHistoryForExperiment('7');
    await flush();
    expect(console.error).toHaveBeenCalledTimes(1);
    expect([state.series.value, state.phase.value]).toEqual([[], 'idle']);
  });

  it('reads a progressive experiment whole when all its rows share one time', async () => {
    const store = metadata(new FakeStore(), summaryOf([{ rowCount: 60_000 }], [5, 5]));
    const { loader } = viewer(store);
    const done = loader.loadHistoryForExperiment('7');
    await flush();
    store.pending('get_experiment_sensor_data').resolve(rows(3, 0));
    await done;
    expect(store.named('get_experiment_lod')).toHaveLength(0);
  });

  it('a switch during an overview leaves only the second experiment, and the first token still ends', async () => {
    const store = new FakeStore()
      .answer('get_experiment_summary', ({ expId }) => summaryOf([{ rowCount: expId === 7 ? 90_000 : 10 }], [0, 100], expId))
      .answer('get_experiment_sensor_meta', [])
      .answer('get_experiment_annotations', [])
      .answer('get_experiment_fusion_groups', []);
    const { state, loader, registry, paint } = viewer(store);
    const first = loader.loadHistoryForExperiment('7');
    await flush();
    const overview = store.pending('get_experiment_lod');
    const second = loader.loadHistoryForExperiment('8');
    await flush();
    store.pending('get_experiment_sensor_data').resolve(seriesMap(storedSeries({ sensorId: 'Z', ...ramp(0, 5, 10) })));
    await second;
    overview.resolve(rows(2000));
    await first;
    expect(state.series.value.map((s) => s.sensorId)).toEqual(['history-Z::ph']);
    expect(loader.currentContext()).toBeNull();
    paint.frame();
    paint.frame();
    expect(registry.activeTokens.size).toBe(0);
  });

  it('a failed read empties the chart but keeps the notes, groups and meta; no dialog', async () => {
    const store = metadata(new FakeStore()).fail('get_experiment_sensor_data', '完整历史后台加载任务失败: x');
    const { state, loader } = viewer(store);
    await loader.loadHistoryForExperiment('7');
    expect(console.error).toHaveBeenCalledWith('[load_history_for_experiment]', expect.anything());
    expect([state.series.value, state.points.value, state.duration.value, state.phase.value]).toEqual([[], [], 0, 'idle']);
    expect(state.annotations.value).toHaveLength(1);
    expect(state.meta.value).toHaveLength(1);
  });

  it('a failed overview ends its token too', async () => {
    const store = metadata(new FakeStore(), summaryOf([{ rowCount: 200_000 }])).fail('get_experiment_lod', 'boom');
    const { loader, registry, paint } = viewer(store);
    await loader.loadHistoryForExperiment('7');
    paint.advance(5_000);
    expect(registry.activeTokens.size).toBe(0);
  });

  it('no id clears the view without reading', async () => {
    const store = new FakeStore();
    const { state, loader } = viewer(store);
    await loader.loadHistoryForExperiment(null);
    expect(store.calls).toHaveLength(0);
    expect([state.phase.value, state.duration.value, state.pressure.value]).toEqual(['idle', 0, defaultPressureDisplaySettings()]);
  });
});
