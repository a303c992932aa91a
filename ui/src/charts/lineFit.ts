// The least-squares straight line y = m·x + b through a set of points, with its R²: the one fit
// behind the chart selection's line and pressure rate and the Boyle's-law tool, each with its
// own limits.

export interface LineFit {
  m: number;
  b: number;
  r2: number;
}

export interface LineFitLimits {
  // No line when the abscissas' spread says they are one: `sxx` is Σ(x − x̄)², `n` the count.
  degenerate(sxx: number, n: number): boolean;
  // The data count as flat (R² 1) when Σ(y − ȳ)² is at most this.
  flat: number;
  // R² is clamped to [r2Floor, 1].
  r2Floor: number;
}

/** Least squares of y over x; null below 2 points or when the limits call the abscissas one. */
export function fitLine(pts: readonly { x: number; y: number }[], limits: LineFitLimits): LineFit | null {
  const n = pts.length;
  if (n < 2) return null;
  let sumX = 0;
  let sumY = 0;
  for (const p of pts) {
    sumX += p.x;
    sumY += p.y;
  }
  const meanX = sumX / n;
  const meanY = sumY / n;
  // Sums about the means: raw powers (n·Σx² − (Σx)²) cancel to a rounding residue when every x
  // is the same, which then passes for a spread and yields a line through one abscissa.
  let sxx = 0;
  let sxy = 0;
  for (const p of pts) {
    const dx = p.x - meanX;
    sxx += dx * dx;
    sxy += dx * (p.y - meanY);
  }
  if (limits.degenerate(sxx, n)) return null;
  const m = sxy / sxx;
  const b = meanY - m * meanX;
  let ssRes = 0;
  let ssTot = 0;
  for (const p of pts) {
    ssRes += (p.y - (m * p.x + b)) ** 2;
    ssTot += (p.y - meanY) ** 2;
  }
  const r2 = ssTot <= limits.flat ? 1 : Math.min(1, Math.max(limits.r2Floor, 1 - ssRes / ssTot));
  return { m, b, r2 };
}
