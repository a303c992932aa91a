import { describe, expect, it, vi, afterEach } from 'vitest';
import { panRange, zoomX, zoomY } from './viewNavigation';
import { pointsPerSeries, ViewportLoaderScheduler, ViewportReporter, initialViewport, type FrameTimers, type ViewportReport } from './viewportReports';

describe('wheel zoom and pan', () => {
  it('zooms x about the pointer and never below a 0.1 s span', () => {
    const [a, b] = zoomX([0, 10], 0.9, 5, 50, 100);
    expect(a).toBeCloseTo(0.5, 12);
    expect(b).toBeCloseTo(9.5, 12);
    expect(zoomX([5, 5.1], 0.9, 5.05, 50, 100)).toEqual([5, 5.1]);
  });

  it('ignores a vertical zoom-in step below 0.0001 but always allows zooming out', () => {
    expect(zoomY([1, 1.0001], 0.9, 1)).toBeNull();
    expect(zoomY([1, 1.00005], 1.1, 1)).not.toBeNull();
    expect(zoomY([0, 10], 0.9, 10)).toEqual([1, 10]);
  });

  it('moves ranges so the curves follow the pointer', () => {
    expect(panRange([0, 10], 10, 100, false)).toEqual([-1, 9]);
    expect(panRange([0, 10], 10, 100, true)).toEqual([1, 11]);
  });
});

describe('viewport reports and loaders', () => {
  afterEach(() => vi.useRealTimers());

  const fakeTimers = (): FrameTimers & { frames: Array<() => void> } => {
    const frames: Array<() => void> = [];
    return {
      frames,
      requestFrame: (cb) => frames.push(cb),
      cancelFrame: (id) => {
        frames[id - 1] = () => {};
      },
      setTimeout: (cb, ms) => setTimeout(cb, ms) as unknown as number,
      clearTimeout: (id) => clearTimeout(id),
    };
  };

  it('merges a burst into one report at the next frame, or after 150 ms without frames', () => {
    vi.useFakeTimers();
    const timers = fakeTimers();
    let view: ViewportReport = initialViewport();
    const applied: ViewportReport[] = [];
    const reporter = new ViewportReporter(
      timers,
      () => view,
      (next) => {
        view = next;
        applied.push(next);
      },
    );
    reporter.report({ xMin: 1, xMax: 2 });
    reporter.report({ xMin: 1, xMax: 3 });
    timers.frames[0]();
    expect(applied).toEqual([{ xMin: 1, xMax: 3, pixelWidth: 1200 }]);
    reporter.report({ pixelWidth: 1200.3 });
    vi.advanceTimersByTime(150);
    expect(applied).toHaveLength(1);
    reporter.report({ pixelWidth: 900 });
    vi.advanceTimersByTime(149);
    expect(applied).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(applied[1].pixelWidth).toBe(900);
  });

  it('calls each loader once, 120 ms after the last change, only for a finite window', () => {
    vi.useFakeTimers();
    const scheduler = new ViewportLoaderScheduler(fakeTimers());
    const load = vi.fn();
    scheduler.schedule([load], 2, { xMin: 0, xMax: 10, pixelWidth: 800 }, false);
    vi.advanceTimersByTime(100);
    scheduler.schedule([load], 2, { xMin: 2, xMax: 10, pixelWidth: 800 }, false);
    vi.advanceTimersByTime(119);
    expect(load).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(load).toHaveBeenCalledOnce();
    expect(load).toHaveBeenCalledWith({ startTime: 2, endTime: 10, pixelWidth: 800, maxPointsPerSeries: 2000 });
    scheduler.schedule([load], 1, { xMin: null, xMax: null, pixelWidth: 800 }, false);
    scheduler.schedule([load], 1, { xMin: 0, xMax: 10, pixelWidth: 800 }, true);
    vi.advanceTimersByTime(500);
    expect(load).toHaveBeenCalledOnce();
  });

  it.each([
    [800, 1, 2000],
    [800, 20, 1000],
    [3000, 2, 6000],
    [Number.NaN, 1, 3000],
  ])('points per series at %s px and %s series: %s', (px, n, want) => {
    expect(pointsPerSeries(px, n)).toBe(want);
  });
});
