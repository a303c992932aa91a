// The compare panel: each row's status text and whether it may be ticked, adding and removing
// experiments with their refusals, the automatic checks and the pruning of ids that no longer
// fit the screen.

import type { ChartAnnotation, ChartSeries } from '../charts/types';
import { buildCompareCandidateLayout, compareTopologyMismatch, type ChartLayout } from '../chartLayout/chartLayoutModel';
import { MAX_COMPARE_EXPERIMENTS, preparedCompareSeries } from './compareOverlay';
import type { HistoryCompareLoader } from './historyCompareLoader';
import type { CompareStates, Setter } from '../page/appState';
import type { PressureDisplaySettings } from '../devices/pressureDisplay';
import type { ExperimentFusionGroup } from './storeRecords';

export interface CompareView {
  compareExperimentIds: readonly string[];
  compareExperimentStates: CompareStates;
  cache: Map<string, ChartSeries[]>;
  fusionGroups: Map<string, ExperimentFusionGroup[]>;
  reference: ChartLayout | null;
  activePressureDisplaySettings: PressureDisplaySettings;
  axesSwapped: boolean;
}

function cachedMismatch(id: string, view: CompareView): string | null {
  const cached = view.cache.get(id) ?? [];
  const series = preparedCompareSeries(cached, view.activePressureDisplaySettings, view.axesSwapped);
  return compareTopologyMismatch(view.reference, buildCompareCandidateLayout(series, view.fusionGroups.get(id) ?? [], view.reference?.mode));
}

export function getCompareUnavailableReason(id: string, view: CompareView): string | null {
  const compared = view.compareExperimentIds.includes(id);
  const state = view.compareExperimentStates[id];
  const unlessCompared = (reason: string) => (compared ? null : reason);
  if (state?.checking) return unlessCompared('检查中');
  if (state?.loading) return unlessCompared('正在加载曲线');
  if (state?.error) return null; // the row can be ticked again to retry
  const cached = view.cache.get(id);
  if (cached) {
    if (cached.length === 0) return '无采样数据';
    const mismatch = cachedMismatch(id, view);
    if (mismatch) return unlessCompared(mismatch);
  } else {
    if (!state?.checked) return unlessCompared('检查中');
    if (state.reason) return unlessCompared(state.reason);
  }
  if (!compared && view.compareExperimentIds.length >= MAX_COMPARE_EXPERIMENTS) return '已达到最多 3 条限制';
  return null;
}

export function getCompareStatusLabel(id: string, view: Pick<CompareView, 'compareExperimentIds' | 'compareExperimentStates'>): string {
  const state = view.compareExperimentStates[id];
  if (view.compareExperimentIds.includes(id)) return state?.loading ? '正在加载曲线…' : '已加入对比';
  // With three runs compared every other row names the limit that keeps it unticked.
  if (view.compareExperimentIds.length >= MAX_COMPARE_EXPERIMENTS) return '已达到最多 3 条限制';
  if (state?.checking) return '检查中…';
  if (state?.loading) return '正在加载曲线…';
  if (state?.error) return '加载失败，点击重试';
  if (state?.checked) return state.reason ?? '可对比，勾选后加载曲线';
  return '检查中…';
}

export type AlertTone = 'danger' | 'info';

export interface CompareControllerPorts {
  view(): CompareView;
  referenceCompareAxisSignature(): string | null;
  loader: HistoryCompareLoader;
  buildCompareOverlaySeries(ids: readonly string[], referenceSignature: string | null): ChartSeries[];
  rebuildCompareHistoryAnnotations(ids: readonly string[], overlay: readonly ChartSeries[]): ChartAnnotation[];
  showThemeAlert(title: string, message: string, tone?: AlertTone): unknown;
  isHistoryCompareEnabled(): boolean;
  setIsHistoryCompareEnabled: Setter<boolean>;
  setIsHistoryComparePanelOpen: Setter<boolean>;
  setCompareExperimentIds: Setter<string[]>;
  setCompareHistorySeries: Setter<ChartSeries[]>;
  setCompareHistoryAnnotations: Setter<ChartAnnotation[]>;
}

export function createHistoryCompareController(ports: CompareControllerPorts) {
  const publish = (ids: string[], overlay: ChartSeries[]) => {
    ports.setCompareExperimentIds(ids);
    ports.setCompareHistorySeries(overlay);
    ports.setCompareHistoryAnnotations(ids.length === 0 ? [] : ports.rebuildCompareHistoryAnnotations(ids, overlay));
  };

  function handleToggleHistoryCompare(): void {
    if (!ports.isHistoryCompareEnabled()) {
      ports.setIsHistoryCompareEnabled(true);
      ports.setIsHistoryComparePanelOpen(true);
      return;
    }
    ports.setIsHistoryComparePanelOpen((open) => !open);
  }

  async function handleToggleCompareExperiment(id: string): Promise<void> {
    const view = ports.view();
    const ids = [...view.compareExperimentIds];
    if (ids.includes(id)) {
      const remaining = ids.filter((x) => x !== id);
      ports.loader.dropCompareExperiment(id);
      const overlay = remaining.length === 0 ? [] : ports.buildCompareOverlaySeries(remaining, ports.referenceCompareAxisSignature());
      publish(remaining, overlay);
      return;
    }
    if (ids.length >= MAX_COMPARE_EXPERIMENTS) {
      ports.showThemeAlert('提示', '最多同时选择 3 条历史记录进行对比');
      return;
    }
    try {
      const checked = await ports.loader.checkCompareHistoryExperiment(id, view.reference);
      if (checked.reason) {
        ports.showThemeAlert('提示', checked.reason);
        return;
      }
      const series = await ports.loader.loadCompareHistorySeries(id);
      if (series.length === 0) {
        ports.showThemeAlert('提示', '该历史实验没有采样数据');
        return;
      }
      const now = ports.view();
      const mismatch = compareTopologyMismatch(now.reference, buildCompareCandidateLayout(series, now.fusionGroups.get(id) ?? [], now.reference?.mode));
      if (mismatch) {
        ports.showThemeAlert('提示', mismatch);
        return;
      }
      try {
        await ports.loader.loadCompareHistoryAnnotations(id);
      } catch (error) {
        console.error('[load_compare_history_annotations]', { experimentId: id, error });
      }
      // Ids may have changed while this one loaded.
      const current = ports.view().compareExperimentIds.filter((x) => x !== id);
      const nextIds = [...current, id];
      const signature = now.reference?.mode === 'single' ? ports.referenceCompareAxisSignature() : null;
      const overlay = ports.buildCompareOverlaySeries(nextIds, signature);
      if (!overlay.some((s) => s.sensorId.startsWith(`compare-${id}-`))) {
        ports.showThemeAlert('提示', '该历史实验坐标轴或传感器角色不一致');
        return;
      }
      publish(nextIds, overlay);
      ports.loader.hydrateCompareHistorySeries(id).catch(() => undefined);
    } catch {
      ports.showThemeAlert('提示', '历史实验加载失败，实时采集不受影响', 'danger');
    }
  }

  return { handleToggleHistoryCompare, handleToggleCompareExperiment };
}

// Rows not checked against the current reference get one check each; one in flight per row.
export function runAutomaticCompareChecks(inputs: {
  enabled: boolean;
  rowIds: readonly string[];
  states: CompareStates;
  reference: ChartLayout | null;
  inFlight: Set<string>;
  check(id: string, reference: ChartLayout | null): Promise<unknown>;
}): void {
  if (!inputs.enabled) return;
  const signature = inputs.reference?.signature ?? null;
  for (const id of inputs.rowIds) {
    const state = inputs.states[id];
    if (state?.loading || state?.checking || inputs.inFlight.has(id)) continue;
    if (state && state.checkedAgainstSignature === signature && (state.checked || state.error)) continue;
    inputs.inFlight.add(id);
    inputs
      .check(id, inputs.reference)
      .catch(() => undefined)
      .finally(() => inputs.inFlight.delete(id));
  }
}

// Ids whose row is gone, or whose cached curves are empty or no longer fit, leave the set.
export function pruneCompareIds(ids: readonly string[], rowIds: readonly string[], view: CompareView): string[] {
  const rows = new Set(rowIds);
  return ids.filter((id) => {
    if (!rows.has(id)) return false;
    const cached = view.cache.get(id);
    if (!cached) return true;
    if (cached.length === 0) return false;
    return cachedMismatch(id, view) === null;
  });
}
