// The pressure-rate export a chart selection starts: the name prompt loop, the core's write and
// its "already exists" question. Only the name suggestion lives across the loop's rounds.
import { errorText } from '../devices/storeClient';
import type { ThemeDialogService } from '../page/themeDialogService';
import { existingFilePath, stripCsvExtension, validateExportFileName } from './exportFileName';
import { buildPressureRateCsv, pressureRateExperimentName, PRESSURE_RATE_EXISTS_MARKER } from './pressureRateCsv';
import type { PressureRateExportRequest } from '../charts/types';

export interface PressureRateExportDeps {
  projectId: () => string | null | undefined;
  dialogs: Pick<ThemeDialogService, 'showThemeAlert' | 'showThemeConfirm' | 'showThemePrompt'>;
  exportCsv: (filename: string, content: string, overwrite: boolean) => Promise<string>;
  now?: () => Date;
}

export function createPressureRateExport(deps: PressureRateExportDeps) {
  const { dialogs } = deps;

  const fail = async (error: unknown) => {
    console.error('[export_pressure_rate_csv]', { error: errorText(error) });
    await dialogs.showThemeAlert('导出失败', errorText(error) || '气压变化率 CSV 导出失败。', 'danger');
  };

  return async function handleExportPressureRateResults(request: PressureRateExportRequest): Promise<void> {
    const kept = request.results.filter((result) => !result.insufficient);
    if (kept.length === 0) {
      await dialogs.showThemeAlert('无法导出', '当前变化率选区没有可导出的有效结果。', 'danger');
      return;
    }
    const name = pressureRateExperimentName(deps.projectId());
    const content = buildPressureRateCsv(name, { ...request, results: kept }, deps.now?.() ?? new Date());

    let suggestion = '';
    for (;;) {
      const answer = await dialogs.showThemePrompt('导出气压变化率', '请输入导出文件名。文件名为必填项，不会自动生成默认名称。', suggestion, {
        placeholder: '例如：密闭反应气压变化率-第一组',
        confirmText: '确认导出',
        cancelText: '取消',
        requireNonEmpty: true,
      });
      if (answer === null) return;
      const checked = validateExportFileName(answer);
      if ('error' in checked) {
        await dialogs.showThemeAlert('文件名无效', checked.error || '请输入有效的文件名。', 'danger');
        suggestion = answer;
        continue;
      }
      const filename = checked.filename;
      suggestion = stripCsvExtension(filename);

      let path: string;
      try {
        path = await deps.exportCsv(filename, content, false);
      } catch (error) {
        const existing = existingFilePath(errorText(error), PRESSURE_RATE_EXISTS_MARKER, filename);
        if (existing === null) return fail(error);
        const overwrite = await dialogs.showThemeConfirm('文件已存在', `文件已经存在：\n${existing}\n\n是否覆盖？`, {
          confirmText: '覆盖',
          cancelText: '重新命名',
          tone: 'danger',
        });
        if (!overwrite) continue;
        try {
          path = await deps.exportCsv(filename, content, true);
        } catch (again) {
          return fail(again);
        }
      }
      await dialogs.showThemeAlert('导出完成', `文件：${filename}\n路径：${path}\n共导出 ${kept.length} 条传感器变化率结果。`);
      return;
    }
  };
}
