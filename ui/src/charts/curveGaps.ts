// Where a curve has no samples. A module pulled or lost while recording leaves a stretch of time
// without samples; a line across it would look measured, so a step between two neighbouring
// samples well above the curve's usual sample interval is drawn as a break. The steps are the
// samples' own: a thinned curve (a pyramid's min/max points, a store's level of detail) carries
// them with its points, never read from the spacing of the points drawn.

/** A step counts as a drop-out once it is this many usual steps long… */
export const GAP_FACTOR = 5;
/** …and at least this long (seconds), so jitter of a fast module never breaks its curve. */
export const GAP_MIN_SECONDS = 0.5;
// The usual step is the median of this many steps spread over the curve: cheap on every frame,
// and steady while the curve grows.
const STEP_PROBES = 31;

/**
 * The median of up to 31 positive values of `step(i)` for i spread evenly over [from, to); NaN
 * without one.
 */
export function medianStep(step: (i: number) => number, from: number, to: number): number {
  const n = to - from;
  if (n < 1) return Number.NaN;
  const probes = Math.min(STEP_PROBES, n);
  const steps: number[] = [];
  for (let k = 0; k < probes; k++) {
    const i = from + (probes === 1 ? 0 : Math.round(((n - 1) * k) / (probes - 1)));
    const d = step(i);
    if (d > 0 && Number.isFinite(d)) steps.push(d);
  }
  if (steps.length === 0) return Number.NaN;
  steps.sort((a, b) => a - b);
  return steps[steps.length >> 1];
}

/** The step above which two neighbouring samples are not joined, for a usual step; Infinity for none. */
export function thresholdForStep(usual: number): number {
  return Number.isFinite(usual) && usual > 0 ? Math.max(GAP_FACTOR * usual, GAP_MIN_SECONDS) : Number.POSITIVE_INFINITY;
}

/** The break threshold of samples at the first `n` times. */
export function gapThreshold(t: ArrayLike<number>, n: number = t.length): number {
  return thresholdForStep(medianStep((i) => t[i + 1] - t[i], 0, n - 1));
}

/**
 * Whether the step from sample i to sample i + 1 is a drop-out. The first step is never one when
 * it leaves the anchor that starts a live curve at 0 with its first value: that line is meant.
 */
export function isGapAfter(t: ArrayLike<number>, v: ArrayLike<number>, i: number, threshold: number): boolean {
  if (!(t[i + 1] - t[i] > threshold)) return false;
  return !(i === 0 && t[0] === 0 && Object.is(v[0], v[1]));
}
