import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeBridge, deferred } from '../test/fakeBridge';
import type { ChartAnnotation, ChartPoint, ChartSeries } from '../charts/types';
import { createAppSession } from './appSession';

const rowA = { id: '11', projectId: 'pH 测试', label: '2026-04-16  20:55' };
const rowB = { id: '12', projectId: '气压', label: '2026-04-17  08:00' };

let errors: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => errors.mockRestore());

function setup(handlers: Record<string, unknown> = {}) {
  const bridge = createFakeBridge(handlers);
  const s = createAppSession({ invoke: bridge.invoke, inShell: () => true });
  s.setters.setRows([rowA, rowB]);
  const dialog = () => s.store.get().themeDialog;
  // answers the open dialog once it appears
  const answer = async (value?: unknown) => {
    await vi.waitFor(() => expect(dialog()).not.toBeNull());
    const shown = dialog()!;
    s.dialogs.closeThemeDialog(value);
    return shown;
  };
  return { ...s, bridge, dialog, answer, get: s.store.get };
}

describe('renaming', () => {
  it.each([
    ['the same name after trimming', ' pH 测试 ', {}, true, null, []],
    ['blanks', '   ', {}, false, '名称不能为空', []],
    ['a store failure', '新名', { rename_experiment: () => Promise.reject('实验不存在或当前不可重命名: 11') }, false, '重命名失败', ['rename_experiment']],
  ])('to %s', async (_case, name, handlers, result, alertTitle, commands) => {
    const s = setup(handlers);
    const done = s.listActions.handleRenameExperiment(rowA, name);
    if (alertTitle) {
      const shown = await s.answer();
      expect(shown.title).toBe(alertTitle);
      expect(shown.tone).toBe('danger');
      if (alertTitle === '重命名失败') expect(shown.message).toBe('修改实验名称失败，请查看控制台日志。');
    }
    expect(await done).toBe(result);
    expect(s.bridge.commands()).toEqual(commands);
  });

  it('is refused while collecting', async () => {
    const s = setup();
    s.services.commitAcquisitionPhase('running');
    const done = s.listActions.handleRenameExperiment(rowA, '新名');
    expect((await s.answer()).message).toBe('请先停止采集，再修改实验名称。');
    expect(await done).toBe(false);
    expect(s.bridge.calls).toEqual([]);
  });

  it('replaces the row and the shown name of the selected experiment', async () => {
    const s = setup({ rename_experiment: { id: 11, name: '新名', time: rowA.label } });
    s.listActions.onSelect(rowA);
    expect(await s.listActions.handleRenameExperiment(rowA, ' 新名 ')).toBe(true);
    expect(s.bridge.calls[0].args).toEqual({ expId: 11, name: '新名' });
    expect(s.get().rows[0].projectId).toBe('新名');
    expect(s.get().projectId).toBe('新名');
  });
});

describe('deleting', () => {
  it('clears the selection, the fresh mark and the compare caches of the experiment', async () => {
    const s = setup({ delete_experiment: null, get_all_experiments: [{ id: 12, name: '气压', time: rowB.label }] });
    s.listActions.onSelect(rowA);
    s.refs.freshExperimentIdsRef.current.add('11');
    s.history.caches.compareHistoryCacheRef.current.set('11', {} as ChartSeries[]);
    s.history.caches.compareAnnotationCacheRef.current.set('11', {} as ChartAnnotation[]);
    s.history.caches.compareHistoryHydratedIdsRef.current.add('11');
    s.setters.setCompareExperimentIds(new Set(['11', '12']));
    s.setters.setCompareHistorySeries([{ sensorId: 'compare-11-a' }, { sensorId: 'compare-12-a' }] as ChartSeries[]);
    s.setters.setCompareHistoryAnnotations([{ id: 'compare-11-annotation-1' }, { id: 'compare-12-annotation-1' }] as ChartAnnotation[]);

    const done = s.listActions.onDeleteSelected();
    const confirm = await s.answer(true);
    expect(confirm).toMatchObject({ title: '删除确认', message: '确定删除实验“pH 测试”？', confirmText: '删除', tone: 'danger' });
    await done;
    expect(s.bridge.calls[0]).toEqual({ command: 'delete_experiment', args: { expId: 11 } });
    expect(s.get()).toMatchObject({ selectedId: null, projectId: '未选中', rows: [rowB] });
    expect(s.refs.freshExperimentIdsRef.current.has('11')).toBe(false);
    expect(s.history.caches.compareHistoryCacheRef.current.size).toBe(0);
    expect(s.history.caches.compareAnnotationCacheRef.current.size).toBe(0);
    expect(s.history.caches.compareHistoryHydratedIdsRef.current.size).toBe(0);
    expect([...s.get().compareExperimentIds]).toEqual(['12']);
    expect(s.get().compareHistorySeries).toEqual([{ sensorId: 'compare-12-a' }]);
    expect(s.get().compareHistoryAnnotations).toEqual([{ id: 'compare-12-annotation-1' }]);
  });

  it('keeps everything when declined or when the store fails', async () => {
    const s = setup({ delete_experiment: () => Promise.reject('删除实验标注失败: locked') });
    s.listActions.onSelect(rowA);
    let done = s.listActions.onDeleteSelected();
    await s.answer(false);
    await done;
    expect(s.bridge.calls).toEqual([]);

    s.refs.freshExperimentIdsRef.current.add('11');
    done = s.listActions.onDeleteRow(rowA);
    await s.answer(true);
    expect((await s.answer()).message).toBe('删除实验失败，请查看控制台日志。');
    await done;
    expect(errors).toHaveBeenCalledWith('[delete_experiment:row]', '删除实验标注失败: locked');
    expect(s.get()).toMatchObject({ selectedId: '11', rows: [rowA, rowB] });
    expect(s.refs.freshExperimentIdsRef.current.has('11')).toBe(true);
  });

  it('refuses one and all while collecting, and the context menu cannot move the selection', async () => {
    const s = setup({ delete_experiment: null, delete_all_experiments: 2 });
    s.listActions.onSelect(rowA);
    s.services.commitAcquisitionPhase('running');
    for (const run of [() => s.listActions.onDeleteRow(rowB), () => s.listActions.onDeleteAll(), () => s.listActions.onDeleteSelected()]) {
      const done = run();
      expect(await s.answer()).toMatchObject({ title: '采集中不可删除', message: '请先停止采集，再删除实验记录。', tone: 'danger' });
      await done;
    }
    expect(s.bridge.calls).toEqual([]);
    expect(s.get().selectedId).toBe('11');
  });

  it('deleting everything empties the list and the history without reading the list again', async () => {
    const closeCompare = vi.fn();
    const bridge = createFakeBridge({ delete_all_experiments: 2 });
    const s = createAppSession({ invoke: bridge.invoke, inShell: () => true });
    // The history feature installs the real port; watch the call in its place.
    s.ports.closeHistoryCompare = closeCompare;
    s.setters.setRows([rowA, rowB]);
    s.listActions.onSelect(rowB);
    s.setters.setHistoryPoints([{}] as ChartPoint[]);
    s.setters.setHistoryDurationSec(30);
    s.setters.setPlaybackPlaying(true);
    s.history.caches.compareHistoryCacheRef.current.set('12', {} as ChartSeries[]);
    const done = s.listActions.onDeleteAll();
    await vi.waitFor(() => expect(s.store.get().themeDialog?.message).toBe('确定删除所有实验记录？'));
    s.dialogs.closeThemeDialog(true);
    await done;
    expect(bridge.commands()).toEqual(['delete_all_experiments']);
    expect(s.store.get()).toMatchObject({
      rows: [],
      selectedId: null,
      projectId: '未选中',
      historyPoints: [],
      historyDurationSec: 0,
      playbackPos: 0,
      playbackPlaying: false,
    });
    expect(s.history.caches.compareHistoryCacheRef.current.size).toBe(0);
    expect(closeCompare).toHaveBeenCalledOnce();
  });
});

describe('exporting', () => {
  it('names the file from name and time and reports the rows with digit grouping', async () => {
    const s = setup({ export_experiment_csv_to_file: { path: '/p/exports/pH_测试_2026-04-16_20_55.csv', rowCount: 12345, sensorCount: 1 } });
    const done = s.listActions.onExportRow(rowA);
    const shown = await s.answer();
    await done;
    expect(s.bridge.calls[0].args).toEqual({ expId: 11, filename: 'pH_测试_2026-04-16_20_55.csv' });
    expect(shown.title).toBe('导出成功');
    expect(shown.message).toBe(`CSV 已导出到：\n/p/exports/pH_测试_2026-04-16_20_55.csv\n\n共导出 ${(12345).toLocaleString()} 个原始采样点。`);
    expect(s.get().exportingExperimentId).toBeNull();
  });

  it('refuses a second export while one runs and reports an experiment without samples', async () => {
    const first = deferred();
    const s = setup({ export_experiment_csv_to_file: () => first.promise });
    s.listActions.onSelect(rowA);
    const running = s.listActions.onExportSelected();
    expect(s.get().exportingExperimentId).toBe('11');
    const second = s.listActions.onExportRow(rowB);
    expect(await s.answer()).toMatchObject({ title: '正在导出', message: '已有实验正在导出，请等待当前导出完成。' });
    await second;
    first.resolve({ path: '/x.csv', rowCount: 0, sensorCount: 0 });
    expect(await s.answer()).toMatchObject({ title: '提示', message: '该实验没有采样数据。' });
    await running;
    expect(s.bridge.calls).toHaveLength(1);
    expect(s.get().exportingExperimentId).toBeNull();
  });

  it('shows the generic text for a core refusal, which goes to the console, the several-rates sentence, and an error object its message', async () => {
    const raw = '创建导出目录失败 /p/exports: Not a directory';
    const s = setup({ export_experiment_csv_to_file: () => Promise.reject(raw) });
    let done = s.listActions.onExportRow(rowA);
    expect(await s.answer()).toMatchObject({ title: '导出失败', tone: 'danger', message: '导出 CSV 失败，请查看控制台日志。' });
    await done;
    expect(errors).toHaveBeenCalledWith('[export_experiment_xy_csv]', raw);
    s.bridge.on('export_experiment_csv_to_file', () => Promise.reject(''));
    done = s.listActions.onExportRow(rowA);
    expect((await s.answer()).message).toBe('导出 CSV 失败，请查看控制台日志。');
    await done;
    s.bridge.on('export_experiment_csv_to_file', () => Promise.reject(new Error('  ')));
    done = s.listActions.onExportRow(rowA);
    expect((await s.answer()).message).toBe('导出 CSV 失败，请查看控制台日志。');
    await done;
    s.bridge.on('export_experiment_csv_to_file', () => Promise.reject({ code: 5 }));
    done = s.listActions.onExportRow(rowA);
    expect((await s.answer()).message).toBe('导出 CSV 失败，请查看控制台日志。');
    await done;
    const rates = '当前实验存在多个不同采样率（10, 20 Hz），无法生成统一逻辑时间。';
    s.bridge.on('export_experiment_csv_to_file', () => Promise.reject(rates));
    done = s.listActions.onExportRow(rowA);
    expect((await s.answer()).message).toBe(rates);
    await done;
    s.bridge.on('export_experiment_csv_to_file', () => Promise.reject(new Error('磁盘已满')));
    done = s.listActions.onExportRow(rowA);
    expect((await s.answer()).message).toBe('磁盘已满');
    await done;
  });
});

describe('new experiment', () => {
  it('asks for a name, lists the new experiment first, selects it and marks it fresh', async () => {
    const s = setup({ create_experiment: { id: 30, name: '实验_A', time: '2026-04-18  09:00' } });
    const done = s.newExperiment();
    const prompt = await s.answer('  实验_A ');
    await done;
    expect(prompt).toMatchObject({ title: '新建实验', message: '请输入实验名称', confirmText: '创建', placeholder: '实验名称' });
    expect(s.bridge.calls[0].args).toEqual({ name: '实验_A' });
    expect(s.get().rows.map((r) => r.id)).toEqual(['30', '11', '12']);
    expect(s.get()).toMatchObject({ selectedId: '30', projectId: '实验_A' });
    expect(s.refs.freshExperimentIdsRef.current.has('30')).toBe(true);
  });

  it('offers "实验_" and the local time, and reports a failure', async () => {
    const s = setup({ create_experiment: () => Promise.reject('SQLite 写入锁已损坏') });
    const done = s.newExperiment();
    await vi.waitFor(() => expect(s.get().themeDialogInput.startsWith('实验_')).toBe(true));
    s.dialogs.closeThemeDialog(s.get().themeDialogInput);
    expect(await s.answer()).toMatchObject({ title: '新建失败', message: '新建实验失败，请查看控制台日志。', tone: 'danger' });
    await done;
    expect(s.get().rows).toEqual([rowA, rowB]);
  });
});
