import { describe, expect, it } from 'vitest';
import { escapeCsvField, joinCsvRecords } from './csvText';

describe('CSV text', () => {
  it.each([
    ['plain', 'plain'],
    ['a,b', '"a,b"'],
    ['say "hi"', '"say ""hi"""'],
    ['line\rbreak', '"line\rbreak"'],
    ['line\nbreak', '"line\nbreak"'],
    ["it's", "it's"],
    ['=HYPERLINK("x")', `"'=HYPERLINK(""x"")"`],
    ['+1', "'+1"],
    ['-2+3', "'-2+3"],
    ['@SUM(A1)', "'@SUM(A1)"],
    ['a=b', 'a=b'],
  ])('%j → %j', (field, text) => {
    expect(escapeCsvField(field)).toBe(text);
  });

  it('joins records by CR LF with no final line end and empty missing numbers', () => {
    expect(joinCsvRecords([['a', 1], [null, NaN, 1e21, 0.000001], ['']])).toBe('a,1\r\n,,1e+21,0.000001\r\n');
  });

  it('keeps negative numbers as numbers while guarding text that looks like one', () => {
    expect(joinCsvRecords([[-1.5, '-1.5', '=1+1']])).toBe("-1.5,'-1.5,'=1+1");
  });
});
