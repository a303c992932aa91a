import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChartAnnotation, ChartSeries } from '../charts/types';
import { buildSeriesLayout, type ChartLayout } from '../chartLayout/chartLayoutModel';
import { assignCompareColours, buildCompareOverlaySeries, COMPARE_PALETTE, rebuildCompareHistoryAnnotations, referenceCompareAxisSignature } from './compareOverlay';
import { createHeavyWorkRegistry } from './heavyWorkWatchdog';
import { createHistoryCompareController, getCompareStatusLabel, getCompareUnavailableReason, runAutomaticCompareChecks } from './historyCompareController';
import { createHistoryCompareLoader } from './historyCompareLoader';
import type { CompareStates } from '../page/appState';
import { defaultPressureDisplaySettings } from '../devices/pressureDisplay';
import { FakeStore, flush } from './testing/fakeStore';
import { ramp, seriesMap, storedSeries, summaryOf } from './testing/fixtures';
import { cell } from './testing/stateHarness';

const rows = [1, 2, 3, 4, 5].map((id) => ({ id, name: `实验${id}`, time: '2026-12-01  10:00' }));

// Experiments 1–4 hold one pH sensor, 5 one pressure sensor.
function store() {
  const kindOf = (expId: number) => (expId === 5 ? { sensorKind: 'pressure', channelKey: 'pressure_kpa', unit: 'kPa' } : {});
  return new FakeStore()
    .answer('get_experiment_summary', ({ expId }) => summaryOf([{ rowCount: 300, ...kindOf(expId) }], [0, 30], expId))
    .answer('get_experiment_sensor_meta', [])
    .answer('get_experiment_fusion_groups', [])
    .answer('get_experiment_annotations', [{ id: 1, expId: 0, sensorIndex: 1, macAddress: null, elapsedTime: 2, phValue: 7, text: '滴定终点', color: '#000', createdAt: '' }])
    .answer('get_experiment_lod', ({ expId }) => seriesMap(storedSeries({ sensorId: 'S1', ...kindOf(expId), ...ramp(0, 30, 300) })));
}

function harness(fake: FakeStore, reference: ChartLayout | null) {
  const caches = {
    compareHistoryCacheRef: { current: new Map<string, ChartSeries[]>() },
    compareHistoryFusionGroupsRef: { current: new Map() },
    compareHistoryHydratedIdsRef: { current: new Set<string>() },
    compareHistoryHydrationPromiseRef: { current: new Map() },
    compareHistoryHydrationTokenRef: { current: new Map() },
    compareAnnotationCacheRef: { current: new Map<string, ChartAnnotation[]>() },
  };
  const states = cell<CompareStates>({});
  const ids = cell<string[]>([]);
  const overlay = cell<ChartSeries[]>([]);
  const annotations = cell<ChartAnnotation[]>([]);
  const cacheVersion = cell(0);
  const enabled = cell(true);
  const alerts: string[] = [];
  const loader = createHistoryCompareLoader({
    ...caches,
    store: fake.client,
    activePressureDisplaySettings: () => defaultPressureDisplaySettings(),
    axesSwapped: () => false,
    historyHeavyActivityRef: { current: createHeavyWorkRegistry() },
    paint: null,
    setCompareExperimentStates: states.set,
    setCompareHistoryCacheVersion: cacheVersion.set,
    setIsHistoryCompareEnabled: enabled.set,
    setIsHistoryComparePanelOpen: () => undefined,
    setCompareExperimentIds: ids.set,
    setCompareHistorySeries: overlay.set,
    setCompareHistoryAnnotations: annotations.set,
  });
  const view = () => ({
    compareExperimentIds: ids.value,
    compareExperimentStates: states.value,
    cache: caches.compareHistoryCacheRef.current,
    fusionGroups: caches.compareHistoryFusionGroupsRef.current,
    reference,
    activePressureDisplaySettings: defaultPressureDisplaySettings(),
    axesSwapped: false,
  });
  const overlayInputs = {
    rows,
    caches: { series: caches.compareHistoryCacheRef.current, fusionGroups: caches.compareHistoryFusionGroupsRef.current, annotations: caches.compareAnnotationCacheRef.current },
    reference,
    activePressureDisplaySettings: defaultPressureDisplaySettings(),
    axesSwapped: false,
    liveColours: [],
  };
  const signature = 'x:t|xu:s|y:value|yu:|swap:0|kind:ph|channel:ph';
  const controller = createHistoryCompareController({
    view,
    referenceCompareAxisSignature: () => (reference ? signature : null),
    loader,
    buildCompareOverlaySeries: (list, sig) => buildCompareOverlaySeries(list, sig, overlayInputs),
    rebuildCompareHistoryAnnotations: (list, o) => rebuildCompareHistoryAnnotations(list, o, caches.compareAnnotationCacheRef.current),
    showThemeAlert: (title, message) => void alerts.push(`${title}: ${message}`),
    isHistoryCompareEnabled: () => enabled.value,
    setIsHistoryCompareEnabled: enabled.set,
    setIsHistoryComparePanelOpen: () => undefined,
    setCompareExperimentIds: ids.set,
    setCompareHistorySeries: overlay.set,
    setCompareHistoryAnnotations: annotations.set,
  });
  return { caches, states, ids, overlay, annotations, cacheVersion, alerts, loader, controller, view };
}

const onePhReference = buildSeriesLayout([{ sensorId: 'history-S1::ph', sensorIndex: 1, sensorKind: 'ph', channelKey: 'ph' }], [], 'single');

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

describe('adding and removing compared experiments', () => {
  it('adds a matching run: overlay drawn, notes mapped, raw rows read once in the background', async () => {
    const fake = store();
    const h = harness(fake, onePhReference);
    await h.controller.handleToggleCompareExperiment('2');
    expect(h.alerts).toEqual([]);
    expect(h.ids.value).toEqual(['2']);
    expect(h.overlay.value.map((s) => [s.sensorId, s.label, s.lineColor, s.sourceType])).toEqual([
      ['compare-2-history-S1::ph', '实验2 2026-12-01  10:00 / pH 传感器1', '#f97316', 'historyCompare'],
    ]);
    expect(h.annotations.value.map((a) => [a.id, a.sensorId])).toEqual([['compare-2-annotation-db-1', 'compare-2-history-S1::ph']]);
    expect(fake.named('get_experiment_lod').map((c) => c.args)).toEqual([{ expId: 2, maxPoints: 12000 }]);
    expect(getCompareStatusLabel('2', h.view())).toBe('已加入对比');
    fake.pending('get_experiment_sensor_data').resolve(seriesMap(storedSeries({ sensorId: 'S1', ...ramp(0, 30, 300) })));
    await flush(10);
    expect(h.caches.compareHistoryHydratedIdsRef.current.has('2')).toBe(true);
    expect(h.cacheVersion.value).toBe(1);
    await h.loader.hydrateCompareHistorySeries('2');
    expect(fake.named('get_experiment_sensor_data')).toHaveLength(1);
  });

  it('refuses a run with another sensor set, and the row cannot be ticked', async () => {
    const fake = store();
    const h = harness(fake, onePhReference);
    await h.controller.handleToggleCompareExperiment('5');
    expect(h.alerts).toEqual(['提示: 传感器类型或数量不同']);
    expect(getCompareUnavailableReason('5', h.view())).toBe('传感器类型或数量不同');
    expect(getCompareStatusLabel('5', h.view())).toBe('传感器类型或数量不同');
    expect(fake.named('get_experiment_lod')).toHaveLength(0);
  });

  it('refuses a fourth run; the unticked rows show the limit', async () => {
    const h = harness(store(), onePhReference);
    for (const id of ['1', '2', '3']) await h.controller.handleToggleCompareExperiment(id);
    expect(h.ids.value).toEqual(['1', '2', '3']);
    expect(h.overlay.value.map((s) => s.lineColor)).toEqual(COMPARE_PALETTE.slice(0, 3));
    await h.controller.handleToggleCompareExperiment('4');
    expect(h.alerts).toEqual(['提示: 最多同时选择 3 条历史记录进行对比']);
    await h.loader.checkCompareHistoryExperiment('4', onePhReference);
    expect(getCompareUnavailableReason('4', h.view())).toBe('已达到最多 3 条限制');
    expect(getCompareUnavailableReason('2', h.view())).toBeNull();
  });

  it('removing drops the caches, so adding again reads the store again', async () => {
    const fake = store();
    const h = harness(fake, onePhReference);
    await h.controller.handleToggleCompareExperiment('1');
    await h.controller.handleToggleCompareExperiment('1');
    expect([h.ids.value, h.overlay.value, h.annotations.value]).toEqual([[], [], []]);
    await h.controller.handleToggleCompareExperiment('1');
    expect(fake.named('get_experiment_lod')).toHaveLength(2);
  });

  it('a raw-row read started before a removal does not repopulate the cache', async () => {
    const fake = store();
    const h = harness(fake, onePhReference);
    await h.controller.handleToggleCompareExperiment('1');
    const hydration = fake.pending('get_experiment_sensor_data');
    await h.controller.handleToggleCompareExperiment('1');
    hydration.resolve(seriesMap(storedSeries({ sensorId: 'S1', ...ramp(0, 30, 300) })));
    await flush(10);
    expect(h.caches.compareHistoryCacheRef.current.has('1')).toBe(false);
    expect(h.cacheVersion.value).toBe(0);
  });

  it('with nothing on screen the first run is accepted and becomes the anchor', async () => {
    const h = harness(store(), null);
    await h.controller.handleToggleCompareExperiment('5');
    expect(h.ids.value).toEqual(['5']);
    expect(h.overlay.value[0].unit).toBe('kPa');
  });

  it('a failed load shows the danger alert and a retry label', async () => {
    const fake = store().fail('get_experiment_lod', '执行历史 LOD 数据查询失败: x');
    const h = harness(fake, onePhReference);
    await h.controller.handleToggleCompareExperiment('1');
    expect(h.alerts).toEqual(['提示: 历史实验加载失败，实时采集不受影响']);
    expect(getCompareStatusLabel('1', h.view())).toBe('加载失败，点击重试');
    expect(getCompareUnavailableReason('1', h.view())).toBeNull();
  });
});

describe('status labels', () => {
  const base = { loaded: false, loading: false, checking: false, checked: false, checkedAgainstSignature: null, error: false, reason: null };
  it.each([
    [{}, [], '检查中…'],
    [{ ...base, checking: true }, [], '检查中…'],
    [{ ...base, loading: true }, [], '正在加载曲线…'],
    [{ ...base, checked: true }, [], '可对比，勾选后加载曲线'],
    [{ ...base, checked: true, reason: '无采样数据' }, [], '无采样数据'],
    [{ ...base, loading: true }, ['9'], '正在加载曲线…'],
    [{ ...base, loaded: true }, ['9'], '已加入对比'],
    [{ ...base, checked: true }, ['1', '2', '3'], '已达到最多 3 条限制'],
    [{ ...base, checking: true }, ['1', '2', '3'], '已达到最多 3 条限制'],
  ])('%o with compared %o → %s', (state, compared, label) => {
    const states: CompareStates = Object.keys(state).length ? { '9': state as CompareStates[string] } : {};
    expect(getCompareStatusLabel('9', { compareExperimentIds: compared, compareExperimentStates: states })).toBe(label);
  });
});

describe('overlay colours and checks', () => {
  it('leaves 12 − k colours when live sensors use k of the palette, keeping earlier colours', () => {
    const overlay = Array.from({ length: 5 }, (_, i) => ({ sensorId: `compare-1-s${i}`, sensorIndex: i, points: [] }));
    const live = COMPARE_PALETTE.slice(0, 9).map((c) => c.toUpperCase());
    expect(assignCompareColours(overlay, live).map((s) => s.lineColor)).toEqual(COMPARE_PALETTE.slice(9));
    const previous = new Map([['compare-1-s0', '#fb923c']]);
    expect(assignCompareColours(overlay, live, previous).map((s) => s.lineColor)).toEqual(['#fb923c', '#84cc16', '#d946ef']);
  });

  it('checks each row once per reference, one at a time', async () => {
    const calls: string[] = [];
    const inFlight = new Set<string>();
    let release = () => undefined as void;
    const check = (id: string) => {
      calls.push(id);
      return new Promise<void>((resolve) => (release = resolve));
    };
    const states: CompareStates = {
      '2': { loaded: false, loading: false, checking: false, checked: true, checkedAgainstSignature: onePhReference.signature, error: false, reason: null },
    };
    const run = () => runAutomaticCompareChecks({ enabled: true, rowIds: ['1', '2'], states, reference: onePhReference, inFlight, check });
    run();
    run();
    expect(calls).toEqual(['1']);
    release();
    await flush();
    expect(inFlight.size).toBe(0);
  });

  it('the reference signature is that of the selected series, in the units shown', () => {
    const series: ChartSeries = { sensorId: 'history-P', sensorIndex: 1, points: [], sensorKind: 'pressure', channelKey: 'pressure_kpa', unit: 'kPa' };
    const reference = buildSeriesLayout([series], [], 'single');
    expect(
      referenceCompareAxisSignature({
        reference,
        isCollecting: false,
        selectedId: '3',
        hasRealtimeChartSource: false,
        realtimeCompareAxisSignature: null,
        historySeries: [series],
        anchorSeries: null,
        activePressureDisplaySettings: { mode: 'absolute', unit: 'Pa', atmosphericPressureKpa: 101.325 },
        axesSwapped: true,
      }),
    ).toBe('x:value|xu:Pa|y:t|yu:s|swap:1|kind:pressure|channel:pressure_kpa');
  });
});
