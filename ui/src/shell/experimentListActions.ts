// The actions behind the experiment list: select and clear, rename, delete one or all, and
// export as CSV. Nothing here changes the list while an acquisition runs: the selection names
// the experiment being recorded into, and deleting would destroy the running draft.
import { forgetCompareCaches, type CompareCacheRefs } from '../history/compareCaches';
import { toExperimentListItem, type ExperimentListItem, type ExperimentStoreClient } from '../devices/storeClient';
import type { AppRefs } from '../page/appRefs';
import { NO_SELECTION_NAME, type AppSetters, type AppState } from '../page/appState';
import { experimentCsvFileName } from './experimentCsvFileName';
import type { ThemeDialogService } from '../page/themeDialogService';

export interface ExperimentListActionsDeps {
  get: () => AppState;
  isCollecting: () => boolean;
  setters: Pick<
    AppSetters,
    | 'setRows'
    | 'setSelectedId'
    | 'setProjectId'
    | 'setHistoryPoints'
    | 'setHistorySeries'
    | 'setHistoryAnnotations'
    | 'setHistoryDurationSec'
    | 'setPlaybackPos'
    | 'setPlaybackPlaying'
    | 'setCompareExperimentIds'
    | 'setCompareHistorySeries'
    | 'setCompareHistoryAnnotations'
  >;
  refs: Pick<AppRefs, 'freshExperimentIdsRef' | 'playbackPosRef'>;
  // the history feature's compare caches, forgotten with the experiments they hold
  compareCaches: CompareCacheRefs;
  store: Pick<ExperimentStoreClient, 'getAllExperiments' | 'renameExperiment' | 'deleteExperiment' | 'deleteAllExperiments' | 'exportExperimentCsvToFile'>;
  dialogs: Pick<ThemeDialogService, 'showThemeAlert' | 'showThemeConfirm'>;
  closeHistoryCompare: () => void;
  setExportingExperimentId: (id: string | null) => void;
}

// How the core's refusal of an experiment recorded at several sampling rates begins.
const SEVERAL_RATES_REFUSAL = '当前实验存在多个不同采样率';

export function createExperimentListActions(deps: ExperimentListActionsDeps) {
  const { get, isCollecting, setters, refs, store, dialogs, compareCaches } = deps;
  let exportingId: string | null = null;

  const select = (row: ExperimentListItem) => {
    setters.setSelectedId(row.id);
    setters.setProjectId(row.projectId);
  };

  const onSelect = (row: ExperimentListItem) => {
    if (isCollecting()) return;
    select(row);
  };

  const clearSelectedExperiment = () => {
    if (isCollecting()) return;
    setters.setSelectedId(null);
    setters.setProjectId(NO_SELECTION_NAME);
  };

  const refuseWhileCollecting = async () => {
    if (!isCollecting()) return false;
    await dialogs.showThemeAlert('采集中不可删除', '请先停止采集，再删除实验记录。', 'danger');
    return true;
  };

  const clearHistory = () => {
    setters.setHistoryPoints([]);
    setters.setHistorySeries([]);
    setters.setHistoryAnnotations([]);
    setters.setHistoryDurationSec(0);
    refs.playbackPosRef.current = 0;
    setters.setPlaybackPos(0);
    setters.setPlaybackPlaying(false);
  };

  const invalidateExperimentHistory = (id: string) => forgetCompareCaches(compareCaches, id, true);

  const forgetExperiment = (id: string) => {
    refs.freshExperimentIdsRef.current.delete(id);
    forgetCompareCaches(compareCaches, id);
    setters.setCompareExperimentIds((ids) => {
      if (!ids.has(id)) return ids;
      const next = new Set(ids);
      next.delete(id);
      return next;
    });
    const seriesPrefix = `compare-${id}-`;
    const annotationPrefix = `compare-${id}-annotation-`;
    setters.setCompareHistorySeries((series) => series.filter((s) => !String(s.sensorId).startsWith(seriesPrefix)));
    setters.setCompareHistoryAnnotations((list) => list.filter((a) => !String(a.id).startsWith(annotationPrefix)));
  };

  const reloadList = async (deletedId: string) => {
    let rows: ExperimentListItem[];
    try {
      rows = (await store.getAllExperiments()).map(toExperimentListItem);
    } catch (error) {
      // The deletion itself succeeded: drop the row here rather than show it again.
      console.error('[get_all_experiments]', error);
      rows = get().rows.filter((r) => r.id !== deletedId);
    }
    setters.setRows(rows);
    const selected = rows.find((r) => r.id === get().selectedId) ?? null;
    setters.setSelectedId(selected ? selected.id : null);
    setters.setProjectId(selected ? selected.projectId : NO_SELECTION_NAME);
  };

  const deleteOne = async (id: string, tag: string) => {
    if (await refuseWhileCollecting()) return;
    const name = get().rows.find((r) => r.id === id)?.projectId ?? id;
    const confirmed = await dialogs.showThemeConfirm('删除确认', `确定删除实验“${name}”？`, {
      tone: 'danger',
      confirmText: '删除',
    });
    if (!confirmed) return;
    // Checked again: an acquisition may have started while the question was open.
    if (await refuseWhileCollecting()) return;
    try {
      await store.deleteExperiment(Number(id));
    } catch (error) {
      console.error(tag, error);
      await dialogs.showThemeAlert('删除失败', '删除实验失败，请查看控制台日志。', 'danger');
      return;
    }
    forgetExperiment(id);
    await reloadList(id);
  };

  const onDeleteSelected = async () => {
    const id = get().selectedId;
    if (id === null) return;
    await deleteOne(id, '[delete_experiment]');
  };

  const onDeleteRow = async (row: ExperimentListItem) => {
    onSelect(row);
    await deleteOne(row.id, '[delete_experiment:row]');
  };

  const onDeleteAll = async () => {
    if (await refuseWhileCollecting()) return;
    const confirmed = await dialogs.showThemeConfirm('删除确认', '确定删除所有实验记录？', {
      tone: 'danger',
      confirmText: '删除',
    });
    if (!confirmed) return;
    if (await refuseWhileCollecting()) return;
    try {
      await store.deleteAllExperiments();
    } catch (error) {
      console.error('[delete_all_experiments]', error);
      await dialogs.showThemeAlert('删除失败', '删除所有实验记录失败，请查看控制台日志。', 'danger');
      return;
    }
    refs.freshExperimentIdsRef.current.clear();
    forgetCompareCaches(compareCaches, null);
    deps.closeHistoryCompare();
    setters.setRows([]);
    setters.setSelectedId(null);
    setters.setProjectId(NO_SELECTION_NAME);
    clearHistory();
  };

  const handleRenameExperiment = async (row: ExperimentListItem, name: string): Promise<boolean> => {
    if (isCollecting()) {
      await dialogs.showThemeAlert('采集中不可重命名', '请先停止采集，再修改实验名称。', 'danger');
      return false;
    }
    const trimmed = name.trim();
    if (trimmed === '') {
      await dialogs.showThemeAlert('名称不能为空', '请输入有效的实验名称。', 'danger');
      return false;
    }
    if (trimmed === row.projectId) return true;
    try {
      const renamed = toExperimentListItem(await store.renameExperiment(Number(row.id), trimmed));
      setters.setRows((rows) => rows.map((r) => (r.id === row.id ? renamed : r)));
      if (get().selectedId === row.id) setters.setProjectId(renamed.projectId);
      return true;
    } catch (error) {
      console.error('[rename_experiment]', error);
      const message = error instanceof Error ? error.message : '修改实验名称失败，请查看控制台日志。';
      await dialogs.showThemeAlert('重命名失败', message, 'danger');
      return false;
    }
  };

  const exportRow = async (row: ExperimentListItem) => {
    if (exportingId !== null) {
      await dialogs.showThemeAlert('正在导出', '已有实验正在导出，请等待当前导出完成。');
      return;
    }
    exportingId = row.id;
    deps.setExportingExperimentId(row.id);
    try {
      const filename = experimentCsvFileName(row, row.id);
      const result = await store.exportExperimentCsvToFile(Number(row.id), filename);
      if (result.rowCount === 0) {
        await dialogs.showThemeAlert('提示', '该实验没有采样数据。');
      } else {
        // The count is of samples, not of the file's lines: a line holds one sample of each channel.
        await dialogs.showThemeAlert('导出成功', `CSV 已导出到：\n${result.path}\n\n共导出 ${result.rowCount.toLocaleString()} 个原始采样点。`);
      }
    } catch (error) {
      // The core's own text (a path and the system's English reason) goes to the log with the
      // console entry; the teacher is shown a sentence, unless an error object says more. The
      // refusal of several sampling rates is a sentence of its own that says what is wrong.
      console.error('[export_experiment_xy_csv]', error);
      const text = error instanceof Error ? error.message.trim() : typeof error === 'string' && error.startsWith(SEVERAL_RATES_REFUSAL) ? error : '';
      const message = text !== '' ? text : '导出 CSV 失败，请查看控制台日志。';
      await dialogs.showThemeAlert('导出失败', message, 'danger');
    } finally {
      exportingId = null;
      deps.setExportingExperimentId(null);
    }
  };

  const onExportSelected = async () => {
    const id = get().selectedId;
    if (id === null) return;
    const row = get().rows.find((r) => r.id === id);
    if (!row) {
      await dialogs.showThemeAlert('提示', '未找到选中实验的数据。', 'danger');
      return;
    }
    await exportRow(row);
  };

  const onExportRow = async (row: ExperimentListItem) => {
    onSelect(row);
    await exportRow(row);
  };

  return {
    exportingExperimentId: () => exportingId,
    onDeleteAll,
    handleRenameExperiment,
    onSelect,
    clearSelectedExperiment,
    onDeleteSelected,
    onExportSelected,
    onExportRow,
    onDeleteRow,
    invalidateExperimentHistory,
  };
}
