import { describe, expect, it } from 'vitest';
import type { RuntimeLogEntry } from '../devices/commands';
import { appendRuntimeLogs, filterRuntimeLogs, formatRuntimeLogLine } from './runtimeLogView';

const entry = (id: string, level: string, module: string, message: string, timestamp = '2026-12-16 09:30:00.125'): RuntimeLogEntry => ({ id, timestamp, level, module, message });

const LOG = [
  entry('1', 'INFO', 'SYSTEM', '运行日志已启动'),
  entry('2', 'WARN', 'BLE', 'connect_attempt_start mac=AA:**:**:DD:EE:01'),
  entry('3', 'ERROR', 'DB', '写入失败: disk full', '2026-12-16 10:05:00.000'),
  entry('4', 'info', 'frontend', 'stage=app_build Quillmoor 0.2.0'),
];

describe('filterRuntimeLogs', () => {
  const all = new Set(['INFO', 'WARN', 'ERROR']);
  const cases: [string, { levels?: string[]; module?: string; keyword?: string }, string[]][] = [
    ['every level on, every module', {}, ['1', '2', '3', '4']],
    ['every level button off shows all', { levels: [] }, ['1', '2', '3', '4']],
    ['one level, compared upper-cased', { levels: ['INFO'] }, ['1', '4']],
    ['"ALL" and a blank module filter do not filter', { module: ' all ' }, ['1', '2', '3', '4']],
    ['a module, compared upper-cased', { module: 'FRONTEND' }, ['4']],
    ['a keyword in the message, any case, trimmed', { keyword: '  DISK ' }, ['3']],
    ['a keyword in the timestamp', { keyword: '10:05' }, ['3']],
    ['a keyword in the level', { keyword: 'warn' }, ['2']],
    ['level and keyword together', { levels: ['ERROR'], keyword: 'quillmoor' }, []],
  ];
  it.each(cases)('%s', (_, f, ids) => {
    const shown = filterRuntimeLogs(LOG, { levels: f.levels ? new Set(f.levels) : all, module: f.module ?? 'ALL', keyword: f.keyword ?? '' });
    expect(shown.map((e) => e.id)).toEqual(ids);
  });
});

describe('the held entries and the copied lines', () => {
  it('keeps only the newest 2,000 entries, oldest first', () => {
    const many = Array.from({ length: 1999 }, (_, i) => entry(`a${i}`, 'INFO', 'BLE', `m${i}`));
    const held = appendRuntimeLogs(many, [entry('b0', 'INFO', 'BLE', 'x'), entry('b1', 'INFO', 'BLE', 'y')]);
    expect(held).toHaveLength(2000);
    expect(held[0].id).toBe('a1');
    expect(held[1999].id).toBe('b1');
  });

  it('lays a line out as the day file does: level padded to 5, module to 10', () => {
    expect(formatRuntimeLogLine(LOG[0])).toBe('2026-12-16 09:30:00.125 [INFO ] SYSTEM     运行日志已启动');
    expect(formatRuntimeLogLine(LOG[2])).toBe('2026-12-16 10:05:00.000 [ERROR] DB         写入失败: disk full');
    expect(formatRuntimeLogLine(entry('5', 'WARN', 'RECORDING', 'r'))).toBe('2026-12-16 09:30:00.125 [WARN ] RECORDING  r');
  });
});
