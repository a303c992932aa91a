// Where a curve has no samples. A module pulled or lost while recording leaves a stretch of time
// without samples; a line across it would look measured, so a step between two neighbouring
// points well above the curve's usual sample interval is drawn as a break.

/** A step counts as a drop-out once it is this many usual steps long… */
export const GAP_FACTOR = 5;
/** …and at least this long (seconds), so jitter of a fast module never breaks its curve. */
export const GAP_MIN_SECONDS = 0.5;
// The usual step is the median of this many steps spread over the curve: cheap on every frame,
// and steady while the curve grows.
const STEP_PROBES = 31;

/** The median of up to 31 positive steps spread evenly over the first `n` times; NaN without one. */
export function usualStep(t: ArrayLike<number>, n: number = t.length): number {
  if (n < 2) return Number.NaN;
  const probes = Math.min(STEP_PROBES, n - 1);
  const steps: number[] = [];
  for (let k = 0; k < probes; k++) {
    const i = probes === 1 ? 0 : Math.round(((n - 2) * k) / (probes - 1));
    const d = t[i + 1] - t[i];
    if (d > 0 && Number.isFinite(d)) steps.push(d);
  }
  if (steps.length === 0) return Number.NaN;
  steps.sort((a, b) => a - b);
  return steps[steps.length >> 1];
}

/** The step above which two neighbouring points of the curve are not joined; Infinity for none. */
export function gapThreshold(t: ArrayLike<number>, n: number = t.length): number {
  const step = usualStep(t, n);
  return Number.isFinite(step) ? Math.max(GAP_FACTOR * step, GAP_MIN_SECONDS) : Number.POSITIVE_INFINITY;
}

/**
 * Whether the step from point i to point i + 1 is a drop-out. The first step is never one when
 * it leaves the anchor that starts a live curve at 0 with its first value: that line is meant.
 */
export function isGapAfter(t: ArrayLike<number>, v: ArrayLike<number>, i: number, threshold: number): boolean {
  if (!(t[i + 1] - t[i] > threshold)) return false;
  return !(i === 0 && t[0] === 0 && Object.is(v[0], v[1]));
}
