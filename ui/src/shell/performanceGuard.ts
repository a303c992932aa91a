// Long sessions call performance.measure many thousands of times (React's profiling marks,
// our own metrics). Chromium keeps every entry, and a measure whose detail cannot be cloned
// throws, so this wrapper trims the stored entries now and then and retries such calls with
// plain timing options.

type MeasureFn = (...args: unknown[]) => unknown;

interface GuardedPerformance {
  measure?: MeasureFn;
  getEntriesByType?: (type: string) => unknown[];
  clearMeasures?: () => void;
  clearMarks?: () => void;
  __quillmoorPerformanceMeasureGuardInstalled?: boolean;
  __quillmoorOriginalPerformanceMeasure?: MeasureFn;
}

const TRIM_EVERY_CALLS = 200;
const MAX_STORED_ENTRIES = 400;

function isCloneFailure(error: unknown): boolean {
  if (!error || typeof error !== 'object') return false;
  const { name, message } = error as { name?: unknown; message?: unknown };
  const text = typeof message === 'string' ? message : '';
  return name === 'DataCloneError' || text.includes('Data cannot be cloned') || text.toLowerCase().includes('out of memory');
}

function isTimingValue(value: unknown): boolean {
  return (typeof value === 'string' && value.trim() !== '') || (typeof value === 'number' && Number.isFinite(value));
}

function reducedArguments(args: unknown[]): unknown[] {
  const [name, options, endMark] = args;
  if (options !== null && typeof options === 'object') {
    const source = options as Record<string, unknown>;
    const reduced: Record<string, unknown> = {};
    if (isTimingValue(source.start)) reduced.start = source.start;
    if (isTimingValue(source.end)) reduced.end = source.end;
    if (typeof source.duration === 'number' && Number.isFinite(source.duration)) reduced.duration = source.duration;
    return Object.keys(reduced).length > 0 ? [name, reduced] : [name];
  }
  if (typeof options === 'string' || typeof options === 'number') return [name, options, endMark];
  return [name];
}

function trimStoredEntries(performance: GuardedPerformance) {
  try {
    if ((performance.getEntriesByType?.('measure').length ?? 0) > MAX_STORED_ENTRIES) performance.clearMeasures?.();
  } catch {
    // trimming is best effort
  }
  try {
    if ((performance.getEntriesByType?.('mark').length ?? 0) > MAX_STORED_ENTRIES) performance.clearMarks?.();
  } catch {
    // trimming is best effort
  }
}

export function installPerformanceMeasureGuard(target: { performance?: unknown } | undefined): void {
  if (!target) return;
  const performance = target.performance as GuardedPerformance | undefined;
  if (!performance || performance.__quillmoorPerformanceMeasureGuardInstalled) return;
  if (typeof performance.measure !== 'function') return;

  const originalMeasure = performance.measure.bind(performance) as MeasureFn;
  performance.__quillmoorPerformanceMeasureGuardInstalled = true;
  performance.__quillmoorOriginalPerformanceMeasure = originalMeasure;

  let calls = 0;
  performance.measure = function guardedMeasure(...args: unknown[]) {
    calls += 1;
    if (calls % TRIM_EVERY_CALLS === 0) trimStoredEntries(performance);
    try {
      return originalMeasure(...args);
    } catch (error) {
      if (!isCloneFailure(error)) throw error;
      try {
        return originalMeasure(...reducedArguments(args));
      } catch {
        return undefined;
      }
    }
  };
}

installPerformanceMeasureGuard(typeof window === 'undefined' ? undefined : window);
