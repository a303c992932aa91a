import { describe, expect, it, vi } from 'vitest';
import { createPressureRateExport } from './pressureRateExport';
import type { PressureRateExportRequest, PressureRateResult } from '../charts/types';

const result = (insufficient = false): PressureRateResult => ({
  sensorId: 'p-1',
  label: '气压',
  color: '#3b82f6',
  count: 10,
  startTime: 0,
  endTime: 5,
  duration: 5,
  startPressure: 100,
  endPressure: 102,
  endpointStartTime: 0.2,
  endpointEndTime: 4.8,
  endpointDuration: 4.6,
  deltaPressure: 2,
  averageRate: 0.4,
  regressionSlope: 0.41,
  intercept: 100,
  r2: 0.99,
  insufficient,
});

const request = (results: PressureRateResult[]): PressureRateExportRequest => ({
  selectionId: 's1',
  selectionSequence: 1,
  range: { xMin: 0, xMax: 5, yMin: 99, yMax: 103 },
  pressureUnit: 'kPa',
  rateUnit: 'kPa/s',
  results,
});

// The app dialog scripted: prompts answer from `answers`, confirms from `confirms`; every
// dialog is written down as "kind title [initial text]".
function harness(opts: { answers: (string | null)[]; confirms?: boolean[]; exportCsv: (f: string, c: string, o: boolean) => Promise<string>; projectId?: string }) {
  const seen: string[] = [];
  const answers = [...opts.answers];
  const confirms = [...(opts.confirms ?? [])];
  const dialogs = {
    showThemeAlert: vi.fn(async (title: string, message: string) => void seen.push(`alert ${title}: ${message}`)),
    showThemeConfirm: vi.fn(async (title: string, message: string) => {
      seen.push(`confirm ${title}: ${message}`);
      return confirms.shift() ?? false;
    }),
    showThemePrompt: vi.fn(async (title: string, _m: string, initial = '') => {
      seen.push(`prompt ${title} [${initial}]`);
      return answers.length ? answers.shift()! : null;
    }),
  };
  const exportCsv = vi.fn(opts.exportCsv);
  const run = createPressureRateExport({ projectId: () => opts.projectId ?? '未选中', dialogs, exportCsv, now: () => new Date(2026, 2, 5, 14, 7, 9) });
  return { run, seen, exportCsv };
}

const EXISTS = (path: string) => Promise.reject(`PRESSURE_RATE_EXPORT_FILE_EXISTS:${path}`);

describe('pressure-rate export', () => {
  it('refuses a selection without a sufficient result before asking for a name', async () => {
    const h = harness({ answers: ['x'], exportCsv: async () => '/e/x.csv' });
    await h.run(request([result(true)]));
    expect(h.seen).toEqual(['alert 无法导出: 当前变化率选区没有可导出的有效结果。']);
    expect(h.exportCsv).not.toHaveBeenCalled();
  });

  it('asks again with the typed text after a refused name, then exports the kept results only', async () => {
    const h = harness({ answers: ['a/b', '第一组.CSV'], exportCsv: async () => '/e/第一组.csv' });
    await h.run(request([result(), result(true), result()]));
    expect(h.seen).toEqual([
      'prompt 导出气压变化率 []',
      'alert 文件名无效: 文件名不能包含 \\ / : * ? " < > | 或换行等控制字符。',
      'prompt 导出气压变化率 [a/b]',
      'alert 导出完成: 文件：第一组.csv\n路径：/e/第一组.csv\n共导出 2 条传感器变化率结果。',
    ]);
    const [[filename, content, overwrite]] = h.exportCsv.mock.calls;
    expect([filename, overwrite]).toEqual(['第一组.csv', false]);
    const records = content.split('\r\n');
    expect(records).toHaveLength(3);
    expect(records[1].startsWith('未命名实验,1,气压,p-1,')).toBe(true);
    expect(records[1].endsWith(',10,2026/3/5 14:07:09')).toBe(true);
  });

  it('renaming after an existing file brings the accepted name back; overwriting repeats the write', async () => {
    const writes: boolean[] = [];
    const h = harness({
      answers: ['data.csv', 'data2'],
      confirms: [false, true],
      projectId: '反应 1',
      exportCsv: (_f, _c, overwrite) => {
        writes.push(overwrite);
        return overwrite ? Promise.resolve('/e/data2.csv') : EXISTS(writes.length === 1 ? ' /e/data.csv ' : '');
      },
    });
    await h.run(request([result()]));
    expect(h.seen).toEqual([
      'prompt 导出气压变化率 []',
      'confirm 文件已存在: 文件已经存在：\n/e/data.csv\n\n是否覆盖？',
      'prompt 导出气压变化率 [data]',
      'confirm 文件已存在: 文件已经存在：\ndata2.csv\n\n是否覆盖？',
      'alert 导出完成: 文件：data2.csv\n路径：/e/data2.csv\n共导出 1 条传感器变化率结果。',
    ]);
    expect(writes).toEqual([false, false, true]);
    expect(h.exportCsv.mock.calls[0][1].split('\r\n')[1].startsWith('反应 1,')).toBe(true);
  });

  it.each([
    ['a failed write', [() => Promise.reject('写入气压变化率 CSV 失败 /e/a.csv: disk full')], [], '导出失败: 写入气压变化率 CSV 失败 /e/a.csv: disk full'],
    ['a failed overwrite with no text', [() => EXISTS('/e/a.csv'), () => Promise.reject('')], [true], '导出失败: 气压变化率 CSV 导出失败。'],
  ])('%s ends the flow with its alert', async (_name, replies, confirms, last) => {
    const queue = [...replies];
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const h = harness({ answers: ['a', 'never asked'], confirms, exportCsv: () => queue.shift()!() });
    await h.run(request([result()]));
    expect(h.seen[h.seen.length - 1]).toBe(`alert ${last}`);
    expect(h.seen.filter((s) => s.startsWith('prompt'))).toHaveLength(1);
    expect(error).toHaveBeenCalledWith('[export_pressure_rate_csv]', expect.anything());
    error.mockRestore();
  });

  it('a cancelled prompt ends without a message', async () => {
    const h = harness({ answers: [null], exportCsv: async () => '' });
    await h.run(request([result()]));
    expect(h.seen).toEqual(['prompt 导出气压变化率 []']);
  });
});
