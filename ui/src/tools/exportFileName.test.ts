import { describe, expect, it } from 'vitest';
import { existingFilePath, validateExportFileName } from './exportFileName';

const EMPTY = '文件名不能为空。';
const TOO_LONG = '文件名不能超过 120 个字符。';
const FORBIDDEN = '文件名不能包含 \\ / : * ? " < > | 或换行等控制字符。';
const TRAILING = '文件名不能以点或空格结尾。';
const LEADING_DOT = '文件名不能以点开头。';
const RESERVED = '该文件名是 Windows 保留名称，请使用其他名称。';

describe('export file names', () => {
  it.each([
    ['data.CSV', { filename: 'data.csv' }],
    ['  data  ', { filename: 'data.csv' }],
    ['第一组.v2', { filename: '第一组.v2.csv' }],
    ['COM10', { filename: 'COM10.csv' }],
    ['console', { filename: 'console.csv' }],
    ['a\u007fb', { filename: 'a\u007fb.csv' }],
    ['a'.repeat(120), { filename: `${'a'.repeat(120)}.csv` }],
    ['a'.repeat(116) + '.csv', { filename: `${'a'.repeat(116)}.csv` }],
    ['滴'.repeat(120), { filename: `${'滴'.repeat(120)}.csv` }],
    ['😀'.repeat(120), { filename: `${'😀'.repeat(120)}.csv` }],
    ['', { error: EMPTY }],
    ['   ', { error: EMPTY }],
    ['.csv', { error: EMPTY }],
    [' .CSV', { error: EMPTY }],
    ['a'.repeat(121), { error: TOO_LONG }],
    ['a'.repeat(117) + '.csv', { error: TOO_LONG }],
    ['a/b', { error: FORBIDDEN }],
    ['a:b', { error: FORBIDDEN }],
    ['a\tb', { error: FORBIDDEN }],
    ['a\nb', { error: FORBIDDEN }],
    ['a"b', { error: FORBIDDEN }],
    ['data.', { error: TRAILING }],
    ['data .csv', { error: TRAILING }],
    ['data..csv', { error: TRAILING }],
    ['.data', { error: LEADING_DOT }],
    [' .实验.csv', { error: LEADING_DOT }],
    ['..csv', { error: TRAILING }],
    ['con.csv', { error: RESERVED }],
    ['COM1', { error: RESERVED }],
    ['lpt9.backup', { error: RESERVED }],
    [' nul .txt', { error: RESERVED }],
  ])('%j → %o', (text, expected) => {
    expect(validateExportFileName(text)).toEqual(expected);
  });

  it.each([
    ['PRESSURE_RATE_EXPORT_FILE_EXISTS: /x/exports/a.csv ', '/x/exports/a.csv'],
    ['导出失败 PRESSURE_RATE_EXPORT_FILE_EXISTS:', 'a.csv'],
    ['disk full', null],
  ])('existing path in %j', (text, path) => {
    expect(existingFilePath(text, 'PRESSURE_RATE_EXPORT_FILE_EXISTS:', 'a.csv')).toBe(path);
  });
});
