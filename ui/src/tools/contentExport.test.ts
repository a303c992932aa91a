import { describe, expect, it, vi } from 'vitest';
import { exportWithOverwriteChoice, type ContentExportOutcome } from './contentExport';

const MARKER = 'BOYLE_LAW_EXPORT_FILE_EXISTS:';
const exists = new Error(`${MARKER}/app/exports/组1.csv`);

describe('content export with the overwrite choice', () => {
  it.each<[string, Array<string | Error>, boolean, ContentExportOutcome, boolean[], Array<[string, string, string?]>]>([
    ['a new name is saved', ['/app/exports/a.csv'], false, 'saved', [false], [['导出完成', '文件已保存：\n/app/exports/a.csv']]],
    ['"覆盖" repeats with overwriting', [exists, '/app/exports/组1.csv'], true, 'overwritten', [false, true], [['导出完成', '文件已覆盖：\n/app/exports/组1.csv']]],
    ['"重新命名" ends with nothing written', [exists], false, 'kept', [false], []],
    ['the overwrite failing', [exists, new Error('写入失败')], true, 'failed', [false, true], [['导出失败', '写入失败', 'danger']]],
    ['another refusal is not asked about', [new Error('导出文件名不能为空。')], true, 'failed', [false], [['导出失败', '导出文件名不能为空。', 'danger']]],
  ])('%s', async (_, replies, overwrite, outcome, writes, alerts) => {
    const queue = [...replies];
    const write = vi.fn(async () => {
      const next = queue.shift();
      if (next instanceof Error) throw next;
      return next as string;
    });
    const onAlert = vi.fn(async () => {});
    const onConfirm = vi.fn(async () => overwrite);
    expect(await exportWithOverwriteChoice({ existsMarker: MARKER, write, onAlert, onConfirm })).toBe(outcome);
    expect(write.mock.calls.map((c) => (c as unknown[])[0])).toEqual(writes);
    expect(onAlert.mock.calls).toEqual(alerts.map((a) => (a.length === 3 ? a : [a[0], a[1]])));
    expect(onConfirm).toHaveBeenCalledTimes(writes.length === 1 && outcome !== 'kept' ? 0 : 1);
    if (onConfirm.mock.calls.length > 0) {
      expect(onConfirm.mock.calls[0]).toEqual(['文件已存在', '同名 CSV 文件已经存在，是否覆盖？', { tone: 'danger', confirmText: '覆盖', cancelText: '重新命名' }]);
    }
  });
});
