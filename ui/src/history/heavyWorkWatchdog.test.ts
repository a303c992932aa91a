import { describe, expect, it } from 'vitest';
import { beginHeavyWork, createHeavyWorkRegistry, endHeavyWork, endHeavyWorkAfterPaint, getHeavyWorkStatus } from './heavyWorkWatchdog';
import { FakePaintScheduler } from './testing/fakePaintScheduler';

function recorder() {
  const lines: Array<[string, unknown]> = [];
  return { lines, log: (stage: string, message: string) => void lines.push([stage, JSON.parse(message)]) };
}

describe('heavy-work registry', () => {
  it('logs begin and end, then keeps a grace period', () => {
    const registry = createHeavyWorkRegistry();
    const { lines, log } = recorder();
    const a = beginHeavyWork(registry, 'history_overview', log, 1_000);
    const b = beginHeavyWork(registry, 'history_viewport', log, 1_100);
    beginHeavyWork(registry, 'history_overview', log, 1_200);
    expect(getHeavyWorkStatus(registry, 1_300)).toEqual({
      active: true,
      activeCount: 3,
      reasons: ['history_overview', 'history_viewport'],
      graceRemainingMs: 0,
    });
    expect(endHeavyWork(registry, a, log, 1_500)).toBe(true);
    expect(endHeavyWork(registry, a, log, 1_600)).toBe(false);
    expect(endHeavyWork(registry, 99, log, 1_600)).toBe(false);
    expect(lines).toEqual([
      ['history_heavy_work_start', { token: 1, reason: 'history_overview', activeCount: 1 }],
      ['history_heavy_work_start', { token: 2, reason: 'history_viewport', activeCount: 2 }],
      ['history_heavy_work_start', { token: 3, reason: 'history_overview', activeCount: 3 }],
      ['history_heavy_work_end', { token: 1, reason: 'history_overview', elapsedMs: 500, activeCount: 2, graceMs: 2000 }],
    ]);
    endHeavyWork(registry, b, log, 2_000);
    endHeavyWork(registry, 3, log, 2_000);
    expect(getHeavyWorkStatus(registry, 3_000)).toMatchObject({ active: true, activeCount: 0, graceRemainingMs: 1_000 });
    expect(getHeavyWorkStatus(registry, 4_000)).toMatchObject({ active: false, graceRemainingMs: 0 });
  });

  it('a token never ended counts for 60 s, then 2 s of grace, silently', () => {
    const registry = createHeavyWorkRegistry();
    const { lines, log } = recorder();
    beginHeavyWork(registry, 'history_compare_overview', log, 0);
    expect(getHeavyWorkStatus(registry, 59_999).activeCount).toBe(1);
    expect(getHeavyWorkStatus(registry, 60_000)).toEqual({ active: true, activeCount: 0, reasons: [], graceRemainingMs: 2_000 });
    expect(getHeavyWorkStatus(registry, 62_000).active).toBe(false);
    expect(lines).toHaveLength(1);
  });

  it('a failing metric logger changes nothing', () => {
    const registry = createHeavyWorkRegistry();
    const token = beginHeavyWork(
      registry,
      'history_viewport',
      () => {
        throw new Error('down');
      },
      0,
    );
    expect(endHeavyWork(registry, token, () => Promise.reject(new Error('down')), 5)).toBe(true);
  });
});

describe('ending after paint', () => {
  it('ends on the second frame, once', () => {
    const registry = createHeavyWorkRegistry();
    const paint = new FakePaintScheduler();
    const { lines, log } = recorder();
    const token = beginHeavyWork(registry, 'history_viewport', log);
    endHeavyWorkAfterPaint(registry, token, log, paint);
    paint.frame();
    expect(registry.activeTokens.size).toBe(1);
    paint.frame();
    expect(registry.activeTokens.size).toBe(0);
    paint.advance(10_000);
    paint.frame();
    expect(lines.filter(([stage]) => stage === 'history_heavy_work_end')).toHaveLength(1);
  });

  it('ends after 5 s when no frame comes, and without a window at once', () => {
    const registry = createHeavyWorkRegistry();
    const paint = new FakePaintScheduler();
    const token = beginHeavyWork(registry, 'history_viewport');
    endHeavyWorkAfterPaint(registry, token, null, paint);
    paint.advance(4_999);
    expect(registry.activeTokens.size).toBe(1);
    paint.advance(1);
    expect(registry.activeTokens.size).toBe(0);
    expect(paint.pendingFrames()).toBe(0);
    const other = beginHeavyWork(registry, 'history_viewport');
    endHeavyWorkAfterPaint(registry, other, null, null);
    expect(registry.activeTokens.size).toBe(0);
  });
});
