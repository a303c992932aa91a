// The least-squares straight line y = m·x + b through a set of points, with its R²: the one fit
// behind the chart selection's line and pressure rate and the Boyle's-law tool, each with its
// own limits.

export interface LineFit {
  m: number;
  b: number;
  r2: number;
}

export interface LineFitLimits {
  // The abscissas count as one (no line) when |n·Σx² − (Σx)²| is below this.
  degenerate: number;
  // The data count as flat (R² 1) when Σ(y − ȳ)² is at most this.
  flat: number;
  // R² is clamped to [r2Floor, 1].
  r2Floor: number;
}

/** Least squares of y over x; null below 2 points or with a degenerate denominator. */
export function fitLine(pts: readonly { x: number; y: number }[], limits: LineFitLimits): LineFit | null {
  const n = pts.length;
  if (n < 2) return null;
  let sx = 0;
  let sy = 0;
  let sxx = 0;
  let sxy = 0;
  for (const p of pts) {
    sx += p.x;
    sy += p.y;
    sxx += p.x * p.x;
    sxy += p.x * p.y;
  }
  const d = n * sxx - sx * sx;
  if (Math.abs(d) < limits.degenerate) return null;
  const m = (n * sxy - sx * sy) / d;
  const b = (sy - m * sx) / n;
  const meanY = sy / n;
  let ssRes = 0;
  let ssTot = 0;
  for (const p of pts) {
    ssRes += (p.y - (m * p.x + b)) ** 2;
    ssTot += (p.y - meanY) ** 2;
  }
  const r2 = ssTot <= limits.flat ? 1 : Math.min(1, Math.max(limits.r2Floor, 1 - ssRes / ssTot));
  return { m, b, r2 };
}
