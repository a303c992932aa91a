// The index-aligned table handed to the plotting library: one horizontal array and one column
// per display series, null where a series has no sample.
import { isFiniteNumber } from './chartMath';
import type { DataExtents } from './scaleRanges';
import type { PreparedSeries } from './seriesPreparation';
import { displayedValue, displayTransform, pointValue } from './seriesPoints';

export type ChartTable = [Float64Array | number[], ...Array<Array<number | null> | Float64Array>];

function domainRows(extents: DataExtents): number[] {
  const xs: number[] = [];
  if (isFiniteNumber(extents.xMin)) xs.push(extents.xMin);
  if (isFiniteNumber(extents.xMax) && extents.xMax !== extents.xMin) xs.push(extents.xMax);
  return xs;
}

function emptyColumns(display: PreparedSeries[], rows: number): Array<Array<number | null>> {
  return display.map(() => new Array<number | null>(rows).fill(null));
}

/** One primary curve with strictly increasing times needs no merging: the common live case. */
function singleSortedColumn(primary: PreparedSeries[], columns: number): ChartTable | null {
  const withPoints = primary.filter((s) => s.points.length > 0);
  if (withPoints.length !== 1) return null;
  const s = withPoints[0];
  const col = primary.indexOf(s);
  const value = displayTransform(s.source);
  const pts = s.points;
  const xs = new Float64Array(pts.length);
  const ys = new Float64Array(pts.length);
  let n = 0;
  let last = Number.NEGATIVE_INFINITY;
  for (let i = 0; i < pts.length; i++) {
    const p = pts[i];
    const v = value(p);
    if (!Number.isFinite(p.t) || !Number.isFinite(v)) continue;
    if (p.t <= last) return null;
    last = p.t;
    xs[n] = p.t;
    ys[n] = v;
    n++;
  }
  const table: ChartTable = [n === xs.length ? xs : xs.slice(0, n)];
  for (let c = 0; c < columns; c++) table.push(c === col ? (n === ys.length ? ys : ys.slice(0, n)) : new Array<number | null>(n).fill(null));
  return table;
}

/**
 * Several primary curves, each in non-decreasing time: one merge of their heads, so the rows
 * come out sorted without a map or a sort. Equal times share a row, a later point of a series
 * overwriting its earlier one. Null when a curve is out of order.
 */
function mergeSortedColumns(primary: PreparedSeries[], columns: number): ChartTable | null {
  const ts: Float64Array[] = [];
  const vs: Float64Array[] = [];
  let total = 0;
  for (const s of primary) {
    const value = displayTransform(s.source);
    const pts = s.points;
    const t = new Float64Array(pts.length);
    const v = new Float64Array(pts.length);
    let n = 0;
    for (let i = 0; i < pts.length; i++) {
      const p = pts[i];
      const y = value(p);
      if (!Number.isFinite(p.t) || !Number.isFinite(y)) continue;
      if (n > 0 && p.t < t[n - 1]) return null;
      t[n] = p.t;
      v[n] = y;
      n++;
    }
    ts.push(t.subarray(0, n));
    vs.push(v.subarray(0, n));
    total += n;
  }
  const xs = new Float64Array(total);
  const cols = primary.map(() => new Array<number | null>(total).fill(null));
  const heads = new Array<number>(primary.length).fill(0);
  let rows = 0;
  for (;;) {
    let t = Number.POSITIVE_INFINITY;
    for (let c = 0; c < ts.length; c++) if (heads[c] < ts[c].length && ts[c][heads[c]] < t) t = ts[c][heads[c]];
    if (t === Number.POSITIVE_INFINITY) break;
    for (let c = 0; c < ts.length; c++) {
      const tc = ts[c];
      let h = heads[c];
      while (h < tc.length && tc[h] === t) cols[c][rows] = vs[c][h++];
      heads[c] = h;
    }
    xs[rows++] = t;
  }
  const table: ChartTable = [rows === total ? xs : xs.slice(0, rows)];
  for (let c = 0; c < columns; c++) {
    const col = cols[c];
    if (!col) table.push(new Array<number | null>(rows).fill(null));
    else {
      col.length = rows;
      table.push(col);
    }
  }
  return table;
}

export function buildChartTable(
  primary: PreparedSeries[],
  display: PreparedSeries[],
  extents: DataExtents,
  swapped: boolean,
): ChartTable {
  const hasPrimary = primary.some((s) => s.points.length > 0);
  const hasStatic = display.some((s) => s.isStatic && s.points.length > 0);
  if (!hasPrimary && !hasStatic) return [[], ...emptyColumns(display, 0)];
  if (!hasPrimary) {
    const xs = domainRows(extents);
    return [xs, ...emptyColumns(display, xs.length)];
  }
  if (!swapped) {
    const single = singleSortedColumn(primary, display.length);
    if (single) return single;
    const merged = mergeSortedColumns(primary, display.length);
    if (merged) return merged;
    const byTime = new Map<number, Array<number | null>>();
    primary.forEach((s, col) => {
      for (const p of s.points) {
        const v = displayedValue(s.source, pointValue(p));
        if (!Number.isFinite(p.t) || !Number.isFinite(v)) continue;
        let row = byTime.get(p.t);
        if (!row) {
          row = new Array<number | null>(display.length).fill(null);
          byTime.set(p.t, row);
        }
        row[col] = v;
      }
    });
    const times = [...byTime.keys()].sort((a, b) => a - b);
    const columns = emptyColumns(display, times.length);
    times.forEach((t, i) => {
      const row = byTime.get(t)!;
      for (let c = 0; c < display.length; c++) columns[c][i] = row[c];
    });
    return [times, ...columns];
  }
  const rows: Array<{ x: number; col: number; t: number; order: number; index: number }> = [];
  let order = 0;
  primary.forEach((s, col) => {
    for (const p of s.points) {
      const v = displayedValue(s.source, pointValue(p));
      if (!Number.isFinite(p.t) || !Number.isFinite(v)) continue;
      rows.push({ x: v, col, t: p.t, order: order++, index: s.index });
    }
  });
  rows.sort((a, b) => a.x - b.x || a.index - b.index || a.order - b.order);
  const columns = emptyColumns(display, rows.length);
  rows.forEach((r, i) => {
    columns[r.col][i] = r.t;
  });
  return [rows.map((r) => r.x), ...columns];
}
