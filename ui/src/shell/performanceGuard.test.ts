import { describe, expect, it, vi } from 'vitest';
import { installPerformanceMeasureGuard } from './performanceGuard';

function fakePerformance(measure: (...args: unknown[]) => unknown, stored = { measure: 0, mark: 0 }) {
  return {
    stored,
    measure: vi.fn(measure),
    getEntriesByType: (type: string) => new Array(type === 'measure' ? stored.measure : stored.mark),
    clearMeasures: vi.fn(() => void (stored.measure = 0)),
    clearMarks: vi.fn(() => void (stored.mark = 0)),
  } as Record<string, any>;
}

describe('performance measurement guard', () => {
  it('installs once and keeps the original function', () => {
    const perf = fakePerformance(() => 'entry');
    const original = perf.measure;
    installPerformanceMeasureGuard({ performance: perf });
    const wrapped = perf.measure;
    installPerformanceMeasureGuard({ performance: perf });
    expect(perf.measure).toBe(wrapped);
    expect(perf.__quillmoorPerformanceMeasureGuardInstalled).toBe(true);
    expect(wrapped('a', 'b')).toBe('entry');
    expect(original).toHaveBeenCalledTimes(1);
    perf.__quillmoorOriginalPerformanceMeasure('c');
    expect(original).toHaveBeenCalledTimes(2);
  });

  it.each([
    [401, 350, { measures: 1, marks: 0 }],
    [400, 401, { measures: 0, marks: 1 }],
  ])('on the 200th call with %i measures and %i marks stored, clears %o', (measure, mark, cleared) => {
    const perf = fakePerformance(() => undefined, { measure, mark });
    installPerformanceMeasureGuard({ performance: perf });
    for (let i = 0; i < 199; i++) perf.measure('m');
    expect(perf.clearMeasures).not.toHaveBeenCalled();
    perf.measure('m');
    expect(perf.clearMeasures).toHaveBeenCalledTimes(cleared.measures);
    expect(perf.clearMarks).toHaveBeenCalledTimes(cleared.marks);
  });

  it('retries a clone failure with the timing options only', () => {
    const cloneError = Object.assign(new Error('Failed to execute measure'), { name: 'DataCloneError' });
    const calls: unknown[][] = [];
    const perf = fakePerformance((...args) => {
      calls.push(args);
      if (calls.length === 1) throw cloneError;
      return 'ok';
    });
    installPerformanceMeasureGuard({ performance: perf });
    const detail = { fn() {} };
    expect(perf.measure('load', { start: 1, end: ' ', duration: Number.NaN, detail })).toBe('ok');
    expect(calls[1]).toEqual(['load', { start: 1 }]);
  });

  it.each([
    ['options with nothing usable', [{ detail: {} }], ['x']],
    ['a start mark', ['startMark', 'endMark'], ['x', 'startMark', 'endMark']],
  ])('retry with %s', (_label, rest, expected) => {
    const calls: unknown[][] = [];
    const perf = fakePerformance((...args) => {
      calls.push(args);
      if (calls.length === 1) throw new Error('Data cannot be cloned, out of memory.');
    });
    installPerformanceMeasureGuard({ performance: perf });
    perf.measure('x', ...rest);
    expect(calls[1]).toEqual(expected);
  });

  it('returns nothing when the retry fails too, and passes other errors on', () => {
    const perf = fakePerformance((name) => {
      if (name === 'clone') throw Object.assign(new Error('x'), { name: 'DataCloneError' });
      throw new SyntaxError("The mark 'nope' does not exist.");
    });
    installPerformanceMeasureGuard({ performance: perf });
    expect(perf.measure('clone', {})).toBeUndefined();
    expect(() => perf.measure('other', 'nope')).toThrow(SyntaxError);
  });
});
