import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makePoint } from '../charts/chartPoint';
import { createHeavyWorkRegistry } from './heavyWorkWatchdog';
import { ProgressiveLodSource } from './progressiveLodSource';
import { seriesSourceKey } from './historySeriesBuilder';
import { FakePaintScheduler } from './testing/fakePaintScheduler';
import { FakeStore, flush } from './testing/fakeStore';
import { ramp, seriesMap, storedSeries } from './testing/fixtures';
import { createProgressiveContext, loadViewportDetail, type ProgressiveHistoryContext } from './viewportDetailLoader';

const KEY = seriesSourceKey({ sensorId: 'history-S1::ph', databaseSensorId: 'S1', channelKey: 'ph' });

function setup() {
  const store = new FakeStore();
  const registry = createHeavyWorkRegistry();
  const paint = new FakePaintScheduler();
  const source = new ProgressiveLodSource([makePoint(0, 0), makePoint(1000, 0)], 0, 1000);
  const context = createProgressiveContext({
    experimentId: '7',
    numericExperimentId: 7,
    fullStartTime: 0,
    fullEndTime: 1000,
    storedSensorMeta: [],
    sourcesBySeriesKey: new Map([[KEY, source]]),
  });
  const applied: Array<Map<string, unknown>> = [];
  let current: ProgressiveHistoryContext | null = context;
  const ports = {
    store: store.client,
    heavyWork: registry,
    paint,
    reason: 'history_viewport',
    infoTag: '[history_viewport_load]',
    warnTag: '[load_history_viewport]',
    isContextCurrent: (c: ProgressiveHistoryContext) => c === current,
    apply: (_c: ProgressiveHistoryContext, points: Map<string, unknown>) => void applied.push(points),
  };
  const load = (startTime: number, endTime: number, maxPointsPerSeries = 2000) => loadViewportDetail(context, { startTime, endTime, pixelWidth: 800, maxPointsPerSeries }, ports);
  // `whole`: the store sent every row of the window (each point one stored step after the last).
  const reply = (start: number, end: number, n: number, whole = false) =>
    seriesMap(storedSeries({ sensorId: 'S1', ...ramp(start, end, n), stepsBefore: Array.from({ length: n }, (_, i) => (i === 0 ? 0 : whole ? 1 : 3)) }));
  return { store, registry, paint, source, context, applied, load, reply, drop: () => (current = null) };
}

beforeEach(() => {
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

describe('viewport detail', () => {
  it('sends nothing when the window asked spans 90 % of the experiment', async () => {
    const { store, load } = setup();
    await load(50, 900); // 7.5..942.5
    await load(0, 1000);
    expect(store.calls).toHaveLength(0);
  });

  it('asks for the view and a small margin, applies the reply and then serves the same view from cache', async () => {
    const { store, load, reply, applied, source, registry, paint } = setup();
    const first = load(400, 500);
    expect(store.pending('get_experiment_lod').args).toEqual({ expId: 7, startTime: 395, endTime: 505, maxPoints: 2000 });
    store.pending('get_experiment_lod').resolve(reply(395, 505, 900, true));
    await first;
    expect(applied).toHaveLength(1);
    expect(applied[0].get(KEY)).toBe(source.detailWindows[0].points);
    expect(console.info).toHaveBeenCalledWith('[history_viewport_load]', expect.objectContaining({ experimentId: '7', seriesCount: 1, current: true }));
    paint.frame();
    paint.frame();
    expect(registry.activeTokens.size).toBe(0);
    await load(420, 480); // inside a window of every row
    expect(store.calls).toHaveLength(1);
    expect(applied).toHaveLength(2);
  });

  it('a deeper zoom into a thinned window asks again; until the reply the view keeps its thinned curve', async () => {
    const { store, load, reply, applied, source } = setup();
    const first = load(400, 500);
    store.pending('get_experiment_lod').resolve(reply(395, 505, 1000));
    await first;
    expect(source.detailWindows[0].isCompleteRawWindow).toBe(false);
    const small = load(402, 498); // a small zoom inside is served as it is
    await small;
    expect([store.calls.length, applied.length]).toEqual([1, 2]);
    const deeper = load(440, 450);
    expect(store.pending('get_experiment_lod').args).toEqual({ expId: 7, startTime: 439.5, endTime: 450.5, maxPoints: 2000 });
    expect(applied).toHaveLength(2);
    expect(source.queryDetailed({ startTime: 440, endTime: 450, maxPoints: 2000 }).points.length).toBeGreaterThan(50);
    store.pending('get_experiment_lod').resolve(reply(439.5, 450.5, 800, true));
    await deeper;
    expect(applied).toHaveLength(3);
    expect(applied[2].get(KEY)).toBe(source.detailWindows[1].points);
  });

  it('merges two identical requests in flight into one call', async () => {
    const { store, load, reply, applied } = setup();
    const a = load(400, 500);
    const b = load(400, 500);
    await flush();
    expect(store.named('get_experiment_lod')).toHaveLength(1);
    store.pending('get_experiment_lod').resolve(reply(350, 550, 900));
    await Promise.all([a, b]);
    // Only the newer of the two is current.
    expect(applied).toHaveLength(1);
  });

  it('caches a reply that a newer request superseded without applying it', async () => {
    const { store, load, reply, applied, source } = setup();
    const older = load(400, 500);
    const newer = load(100, 150);
    const [olderCall, newerCall] = store.named('get_experiment_lod');
    olderCall.resolve(reply(350, 550, 900));
    await older;
    expect(applied).toHaveLength(0);
    expect(source.detailWindows).toHaveLength(1);
    newerCall.resolve(reply(75, 175, 900));
    await newer;
    expect(applied).toHaveLength(1);
  });

  it('a reply after its experiment was replaced is dropped unread', async () => {
    const { store, load, reply, applied, source, drop } = setup();
    const pending = load(400, 500);
    drop();
    store.pending('get_experiment_lod').resolve(reply(350, 550, 900));
    await pending;
    expect([applied.length, source.detailWindows.length]).toEqual([0, 0]);
  });

  it('a failed request logs a warning and still ends its token', async () => {
    const { store, load, registry, paint, applied, context } = setup();
    const pending = load(400, 500);
    store.pending('get_experiment_lod').reject('执行历史 LOD 数据查询失败: x');
    await pending;
    expect(console.warn).toHaveBeenCalledWith('[load_history_viewport]', expect.objectContaining({ error: '执行历史 LOD 数据查询失败: x' }));
    expect([applied.length, context.pendingRequests.size]).toEqual([0, 0]);
    paint.advance(5_000);
    expect(registry.activeTokens.size).toBe(0);
  });
});
