// Marks periods of heavy history work (large replies fetched and drawn) so that the BLE link
// watchdog does not take the stalls they cause for silent devices. A token whose end is lost
// stops counting after a minute, so the watchdog can never be suspended for good.

export const HEAVY_WORK_EXPIRY_MS = 60_000;
export const HEAVY_WORK_GRACE_MS = 2_000;
export const HEAVY_WORK_PAINT_FALLBACK_MS = 5_000;

export type HeavyWorkReason = 'history_overview' | 'history_viewport' | 'history_compare_overview' | 'history_compare_viewport';

export type MetricLogger = (stage: string, message: string) => unknown;

export interface HeavyWorkEntry {
  reason: string;
  startedAtMs: number;
  expiresAtMs: number;
}

export interface HeavyWorkRegistry {
  nextToken: number;
  activeTokens: Map<number, HeavyWorkEntry>;
  graceUntilMs: number;
}

export interface HeavyWorkStatus {
  active: boolean;
  activeCount: number;
  reasons: string[];
  graceRemainingMs: number;
}

// Frames and timers, replaceable in tests; absent outside a browser window.
export interface PaintScheduler {
  requestFrame(callback: () => void): number;
  cancelFrame(handle: number): void;
  setTimer(callback: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

export function createHeavyWorkRegistry(): HeavyWorkRegistry {
  return { nextToken: 0, activeTokens: new Map(), graceUntilMs: 0 };
}

function nowOr(now: number | undefined): number {
  return typeof now === 'number' && Number.isFinite(now) ? now : Date.now();
}

// The metric forwarder reports its own failures; nothing here may depend on it.
function logMetric(logger: MetricLogger | null | undefined, stage: string, message: string): void {
  if (!logger) return;
  try {
    const result = logger(stage, message);
    if (result && typeof (result as Promise<unknown>).catch === 'function') {
      (result as Promise<unknown>).catch(() => undefined);
    }
  } catch {
    // ignored: see above
  }
}

export function beginHeavyWork(registry: HeavyWorkRegistry, reason: HeavyWorkReason | string, logger?: MetricLogger | null, now?: number): number {
  const at = nowOr(now);
  const token = registry.nextToken + 1;
  registry.nextToken = token;
  registry.activeTokens.set(token, { reason, startedAtMs: at, expiresAtMs: at + HEAVY_WORK_EXPIRY_MS });
  logMetric(logger, 'history_heavy_work_start', JSON.stringify({ token, reason, activeCount: registry.activeTokens.size }));
  return token;
}

export function endHeavyWork(registry: HeavyWorkRegistry, token: number, logger?: MetricLogger | null, now?: number): boolean {
  const entry = registry.activeTokens.get(token);
  if (!entry) return false;
  const at = nowOr(now);
  registry.activeTokens.delete(token);
  registry.graceUntilMs = Math.max(registry.graceUntilMs, at + HEAVY_WORK_GRACE_MS);
  logMetric(
    logger,
    'history_heavy_work_end',
    JSON.stringify({
      token,
      reason: entry.reason,
      elapsedMs: Math.max(0, at - entry.startedAtMs),
      activeCount: registry.activeTokens.size,
      graceMs: HEAVY_WORK_GRACE_MS,
    }),
  );
  return true;
}

export function getHeavyWorkStatus(registry: HeavyWorkRegistry, now?: number): HeavyWorkStatus {
  const at = nowOr(now);
  for (const [token, entry] of [...registry.activeTokens]) {
    if (at >= entry.expiresAtMs) {
      registry.activeTokens.delete(token);
      registry.graceUntilMs = Math.max(registry.graceUntilMs, at + HEAVY_WORK_GRACE_MS);
    }
  }
  const reasons: string[] = [];
  const ordered = [...registry.activeTokens.entries()].sort((a, b) => a[0] - b[0]);
  for (const [, entry] of ordered) if (!reasons.includes(entry.reason)) reasons.push(entry.reason);
  const graceRemainingMs = Math.max(0, registry.graceUntilMs - at);
  const activeCount = registry.activeTokens.size;
  return { active: activeCount > 0 || graceRemainingMs > 0, activeCount, reasons, graceRemainingMs };
}

export function browserPaintScheduler(): PaintScheduler | null {
  if (typeof window === 'undefined' || typeof window.requestAnimationFrame !== 'function') return null;
  return {
    requestFrame: (cb) => window.requestAnimationFrame(() => cb()),
    cancelFrame: (h) => window.cancelAnimationFrame(h),
    setTimer: (cb, ms) => window.setTimeout(cb, ms),
    clearTimer: (h) => window.clearTimeout(h as number),
  };
}

// Ends the token once, after the second animation frame (so the reply has been drawn) or
// after 5 s when frames do not come (a hidden window), whichever is first.
export function endHeavyWorkAfterPaint(registry: HeavyWorkRegistry, token: number, logger?: MetricLogger | null, scheduler: PaintScheduler | null = browserPaintScheduler()): void {
  if (!scheduler) {
    endHeavyWork(registry, token, logger);
    return;
  }
  let done = false;
  let frame = 0;
  let timer: unknown = null;
  const finish = () => {
    if (done) return;
    done = true;
    scheduler.cancelFrame(frame);
    scheduler.clearTimer(timer);
    endHeavyWork(registry, token, logger);
  };
  frame = scheduler.requestFrame(() => {
    frame = scheduler.requestFrame(finish);
  });
  timer = scheduler.setTimer(finish, HEAVY_WORK_PAINT_FALLBACK_MS);
}
