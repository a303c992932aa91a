import { describe, expect, it } from 'vitest';
import { formatToolTime, parseToolNumber } from './toolNumbers';

describe('tool numbers and times', () => {
  it.each([
    ['', 0],
    ['  ', 0],
    [' 4.01 ', 4.01],
    ['abc', NaN],
    ['-5', -5],
  ])('reads %j as %s', (text, value) => {
    expect(parseToolNumber(text)).toBe(value);
  });

  it.each([
    ['2026-03-05 14:07:09', '2026/3/5 14:07:09'],
    ['2026-3-5 04:07:09', '2026/3/5 04:07:09'],
    ['2026-02-30 10:00:00', '2026-02-30 10:00:00'],
    ['2026-03-05T14:07:09Z', '2026-03-05T14:07:09Z'],
    ['昨天', '昨天'],
  ])('shows stored time %j as %j', (text, shown) => {
    expect(formatToolTime(text)).toBe(shown);
  });
});
