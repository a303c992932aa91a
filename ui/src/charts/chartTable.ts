// The index-aligned table handed to the plotting library: one horizontal array and one column
// per display series. A cell where a series has no sample at that time is undefined, which the
// library joins across; a drop-out in a curve is a row of its own with null, where its line
// breaks. A pyramid's answer brings its drop-outs as points with a NaN value; plain samples get
// theirs from their own steps. A chart that keeps its buffers (a live one) builds each table in
// the arrays of the one before last.
import { isFiniteNumber } from './chartMath';
import { gapThreshold, isGapAfter } from './curveGaps';
import type { DataExtents } from './scaleRanges';
import type { PreparedSeries } from './seriesPreparation';
import { displayedValue, displayTransform, pointValue } from './seriesPoints';
import { isRetired, type Cell, type TableBuffers, type TableSlot } from './tableBuffers';

export type { Cell };
export type ChartTable = [Float64Array | number[], ...Array<Cell[] | Float64Array>];

function domainRows(extents: DataExtents): number[] {
  const xs: number[] = [];
  if (isFiniteNumber(extents.xMin)) xs.push(extents.xMin);
  if (isFiniteNumber(extents.xMax) && extents.xMax !== extents.xMin) xs.push(extents.xMax);
  return xs;
}

// Left as holes, read as undefined: filling with undefined costs twice the merge itself.
const blankColumn = (rows: number): Cell[] => new Array<Cell>(rows);

function emptyColumns(display: PreparedSeries[], rows: number): Cell[][] {
  return display.map(() => blankColumn(rows));
}

/**
 * The curve with a marker (time halfway, value NaN) in each drop-out, or the same arrays when it
 * has none. Markers become the null rows where the line breaks.
 */
export function withGapMarkers(t: Float64Array, v: Float64Array): { t: Float64Array; v: Float64Array } {
  const n = t.length;
  const threshold = gapThreshold(t, n);
  if (threshold === Number.POSITIVE_INFINITY) return { t, v };
  let gaps = 0;
  for (let i = 0; i + 1 < n; i++) if (isGapAfter(t, v, i, threshold)) gaps++;
  if (gaps === 0) return { t, v };
  const gt = new Float64Array(n + gaps);
  const gv = new Float64Array(n + gaps);
  let k = 0;
  for (let i = 0; i < n; i++) {
    gt[k] = t[i];
    gv[k++] = v[i];
    if (i + 1 < n && isGapAfter(t, v, i, threshold)) {
      gt[k] = (t[i] + t[i + 1]) / 2;
      gv[k++] = Number.NaN;
    }
  }
  return { t: gt, v: gv };
}

// A pyramid's break mark, kept when it stands between two values of the curve.
const isBreak = (kept: Float64Array, n: number, y: number): boolean => Number.isNaN(y) && n > 0 && !Number.isNaN(kept[n - 1]);

// A curve's value cell: NaN marks a drop-out.
const cellOf = (y: number): number | null => (y === y ? y : null);

/** One primary curve with strictly increasing times needs no merging: the common live case. */
function singleSortedColumn(primary: PreparedSeries[], columns: number, slot: TableSlot | null): ChartTable | null {
  const withPoints = primary.filter((s) => s.points.length > 0);
  if (withPoints.length !== 1) return null;
  const s = withPoints[0];
  const col = primary.indexOf(s);
  const value = displayTransform(s.source);
  const pts = s.points;
  const { t: xs, v: ys } = slot ? slot.curve(0, pts.length) : { t: new Float64Array(pts.length), v: new Float64Array(pts.length) };
  let n = 0;
  let last = Number.NEGATIVE_INFINITY;
  const marks = !!s.gapsMarked;
  for (let i = 0; i < pts.length; i++) {
    const p = pts[i];
    const v = value(p);
    if (!Number.isFinite(p.t)) continue;
    if (!Number.isFinite(v) && !(marks && isBreak(ys, n, v))) continue;
    if (p.t <= last) return null;
    last = p.t;
    xs[n] = p.t;
    ys[n] = v;
    n++;
  }
  if (marks && n > 0 && Number.isNaN(ys[n - 1])) n--;
  const marked = marks ? { t: xs.subarray(0, n), v: ys.subarray(0, n) } : withGapMarkers(xs.subarray(0, n), ys.subarray(0, n));
  const rows = marked.t.length;
  const hasBreaks = rows !== n || (marks && marked.v.some(Number.isNaN));
  const own = !hasBreaks ? fitted(ys, n, slot) : cellsFrom(marked.v, slot);
  const table: ChartTable = [rows === n ? fitted(xs, n, slot) : marked.t];
  for (let c = 0; c < columns; c++) table.push(c === col ? own : blankColumn(rows));
  return table;
}

// The first n of a buffer: a view into a kept one, else a copy that lets the rest go.
const fitted = (a: Float64Array, n: number, slot: TableSlot | null): Float64Array => (n === a.length ? a : slot ? a.subarray(0, n) : a.slice(0, n));

function cellsFrom(v: Float64Array, slot: TableSlot | null): Cell[] {
  const out = slot ? slot.cellsOf(0, v.length) : new Array<Cell>(v.length);
  for (let i = 0; i < v.length; i++) out[i] = cellOf(v[i]);
  return out;
}

/** A curve's finite (time, displayed value) pairs in the order given, NaN at each drop-out. */
export interface CurveColumns {
  t: Float64Array;
  v: Float64Array;
}

/** Each primary curve's finite pairs; null when one runs backwards in time. */
export function sortedCurves(primary: PreparedSeries[], slot: TableSlot | null = null): CurveColumns[] | null {
  const out: CurveColumns[] = [];
  for (let c = 0; c < primary.length; c++) {
    const s = primary[c];
    const value = displayTransform(s.source);
    const pts = s.points;
    const { t, v } = slot ? slot.curve(c, pts.length) : { t: new Float64Array(pts.length), v: new Float64Array(pts.length) };
    let n = 0;
    const marks = !!s.gapsMarked;
    for (let i = 0; i < pts.length; i++) {
      const p = pts[i];
      const y = value(p);
      if (!Number.isFinite(p.t)) continue;
      if (!Number.isFinite(y) && !(marks && isBreak(v, n, y))) continue;
      if (n > 0 && p.t < t[n - 1]) return null;
      t[n] = p.t;
      v[n] = y;
      n++;
    }
    if (marks && n > 0 && Number.isNaN(v[n - 1])) n--;
    out.push(marks ? { t: t.subarray(0, n), v: v.subarray(0, n) } : withGapMarkers(t.subarray(0, n), v.subarray(0, n)));
  }
  return out;
}

/**
 * One merge of the curves' heads over [from[c], to[c]) of each, so the rows come out sorted
 * without a map or a sort. Equal times share a row, a later point of a curve overwriting its
 * earlier one.
 */
function mergeRange(curves: CurveColumns[], from: number[], to: number[], slot: TableSlot | null = null): { xs: Float64Array; cols: Cell[][] } {
  let total = 0;
  for (let c = 0; c < curves.length; c++) total += to[c] - from[c];
  const xs = slot ? slot.xs(total) : new Float64Array(total);
  const cols = curves.map((_, c) => (slot ? slot.cellsOf(c, total) : blankColumn(total)));
  const rows = mergeInto(curves, from, to, xs, cols, 0);
  for (const col of cols) col.length = rows;
  return { xs: fitted(xs, rows, slot), cols };
}

/**
 * The merge of [from[c], to[c]) of each curve written into xs and cols from row `at` on; the
 * rows it wrote. Every cell of those rows is written, undefined included, as a kept column
 * still holds the last table's cells.
 */
function mergeInto(curves: CurveColumns[], from: number[], to: number[], xs: Float64Array, cols: Cell[][], at: number): number {
  const heads = from.slice();
  let row = at;
  for (;;) {
    let t = Number.POSITIVE_INFINITY;
    for (let c = 0; c < curves.length; c++) if (heads[c] < to[c] && curves[c].t[heads[c]] < t) t = curves[c].t[heads[c]];
    if (t === Number.POSITIVE_INFINITY) break;
    for (let c = 0; c < curves.length; c++) {
      const { t: tc, v: vc } = curves[c];
      let h = heads[c];
      if (h < to[c] && tc[h] === t) {
        while (h < to[c] && tc[h] === t) cols[c][row] = cellOf(vc[h++]);
        heads[c] = h;
      } else cols[c][row] = undefined;
    }
    xs[row++] = t;
  }
  return row - at;
}

/** A merged table with the curves it was built from, so the next one can reuse its rows. */
export interface MergedTable {
  curves: CurveColumns[];
  table: ChartTable;
}

function withBlankColumns(xs: Float64Array, cols: Cell[][], columns: number): ChartTable {
  const table: ChartTable = [xs];
  for (let c = 0; c < columns; c++) table.push(cols[c] ?? blankColumn(xs.length));
  return table;
}

export function mergeAll(curves: CurveColumns[], columns: number, slot: TableSlot | null = null): MergedTable {
  const { xs, cols } = mergeRange(
    curves,
    curves.map(() => 0),
    curves.map((c) => c.t.length),
    slot,
  );
  return { curves, table: withBlankColumns(xs, cols, columns) };
}

// The first index whose time is at or after x, or after x when `past`.
function boundOf(a: Float64Array, x: number, past: boolean): number {
  let lo = 0;
  let hi = a.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (a[mid] < x || (past && a[mid] === x)) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/**
 * The table of `next` built from `previous` when each curve of `next` is a run of the previous
 * curve (its oldest points maybe dropped, its newest maybe replaced) followed by new points:
 * the live case. The previous rows whose times no curve changed are copied; only the rows
 * before and after them are merged anew. Null when no row can be kept; the result is then a
 * full merge's, which this one equals cell for cell.
 */
export function extendMergedTable(previous: MergedTable, next: CurveColumns[], columns: number, slot: TableSlot | null = null): MergedTable | null {
  if (previous.curves.length !== next.length || previous.table.length !== columns + 1) return null;
  // The kept rows are those with lo < t < hi (or lo <= t when loClosed).
  let lo = Number.NEGATIVE_INFINITY;
  let loClosed = true;
  let hi = Number.POSITIVE_INFINITY;
  for (let c = 0; c < next.length; c++) {
    const p = previous.curves[c];
    const n = next[c];
    let d = p.t.length;
    if (n.t.length > 0) {
      let j = boundOf(p.t, n.t[0], false);
      while (j < p.t.length && p.t[j] === n.t[0] && !Object.is(p.v[j], n.v[0])) j++;
      if (j < p.t.length && p.t[j] === n.t[0]) d = j;
    }
    let m = 0;
    while (d + m < p.t.length && m < n.t.length && p.t[d + m] === n.t[m] && Object.is(p.v[d + m], n.v[m])) m++;
    if (d === p.t.length) {
      // Nothing of this curve kept: its old rows are all behind.
      if (p.t.length > 0) {
        const last = p.t[p.t.length - 1];
        if (last > lo || (last === lo && loClosed)) {
          lo = last;
          loClosed = false;
        }
      }
    } else if (d > 0 && p.t[d] > lo) {
      lo = p.t[d];
      loClosed = true;
    }
    if (m < n.t.length) hi = Math.min(hi, n.t[m]);
    if (d + m < p.t.length) hi = Math.min(hi, p.t[d + m]);
  }
  const [xsPrev, ...colsPrev] = previous.table as [Float64Array, ...Cell[][]];
  const r0 = boundOf(xsPrev, lo, !loClosed);
  const r1 = boundOf(xsPrev, hi, false);
  if (r1 <= r0) return null;
  const zeros = next.map(() => 0);
  const headTo = next.map((n) => boundOf(n.t, lo, !loClosed));
  const tailFrom = next.map((n) => boundOf(n.t, hi, false));
  const ends = next.map((n) => n.t.length);
  const kept = r1 - r0;
  let xs: Float64Array;
  let cols: Cell[][];
  if (slot) {
    // Merged in place: every row holds at least one point of the new curves.
    let room = 0;
    for (const n of next) room += n.t.length;
    const buf = slot.xs(room);
    cols = next.map((_, c) => slot.cellsOf(c, room));
    const headRows = mergeInto(next, zeros, headTo, buf, cols, 0);
    buf.set(xsPrev.subarray(r0, r1), headRows);
    for (let c = 0; c < next.length; c++) {
      const col = cols[c];
      const p = colsPrev[c];
      for (let i = 0; i < kept; i++) col[headRows + i] = p[r0 + i];
    }
    const rows = headRows + kept + mergeInto(next, tailFrom, ends, buf, cols, headRows + kept);
    for (const col of cols) col.length = rows;
    xs = buf.subarray(0, rows);
  } else {
    const head = mergeRange(next, zeros, headTo);
    const tail = mergeRange(next, tailFrom, ends);
    xs = new Float64Array(head.xs.length + kept + tail.xs.length);
    xs.set(head.xs, 0);
    xs.set(xsPrev.subarray(r0, r1), head.xs.length);
    xs.set(tail.xs, head.xs.length + kept);
    cols = next.map((_, c) => head.cols[c].concat(colsPrev[c].slice(r0, r1), tail.cols[c]));
  }
  return { curves: next, table: withBlankColumns(xs, cols, columns) };
}

// The last merged tables per live cache, so a chart drawing a growing curve extends its table;
// two charts may draw the same first curve, hence two.
const recentMerges = new WeakMap<object, Array<{ sources: unknown[]; merged: MergedTable }>>();
const MERGES_KEPT = 2;

interface RecentMerge {
  key: object;
  sources: unknown[];
  list: Array<{ sources: unknown[]; merged: MergedTable }>;
  /** The table these curves were last merged into, unless its arrays were reused since. */
  previous: MergedTable | null;
}

function recentMerge(primary: PreparedSeries[]): RecentMerge | null {
  const key = primary[0]?.source.lodSource;
  if (!key) return null;
  const sources = primary.map((s) => s.source.lodSource ?? s.source.sensorId);
  const list = recentMerges.get(key) ?? [];
  const entry = list.find((e) => e.sources.length === sources.length && e.sources.every((v, i) => v === sources[i]));
  return { key, sources, list, previous: entry && !isRetired(entry.merged.table) ? entry.merged : null };
}

function mergeSortedColumns(primary: PreparedSeries[], columns: number, recent: RecentMerge | null, slot: TableSlot | null): ChartTable | null {
  const curves = sortedCurves(primary, slot);
  if (!curves) return null;
  if (!recent) return mergeAll(curves, columns, slot).table;
  const { key, sources, list, previous } = recent;
  const merged = (previous && extendMergedTable(previous, curves, columns, slot)) || mergeAll(curves, columns, slot);
  const at = list.findIndex((e) => e.sources.length === sources.length && e.sources.every((v, i) => v === sources[i]));
  if (at >= 0) list.splice(at, 1);
  list.unshift({ sources, merged });
  list.length = Math.min(list.length, MERGES_KEPT);
  recentMerges.set(key, list);
  return merged.table;
}

export function buildChartTable(primary: PreparedSeries[], display: PreparedSeries[], extents: DataExtents, swapped: boolean, buffers?: TableBuffers): ChartTable {
  const hasPrimary = primary.some((s) => s.points.length > 0);
  const hasStatic = display.some((s) => s.isStatic && s.points.length > 0);
  if (!hasPrimary && !hasStatic) return [[], ...emptyColumns(display, 0)];
  if (!hasPrimary) {
    const xs = domainRows(extents);
    return [xs, ...emptyColumns(display, xs.length)];
  }
  if (!swapped) {
    const recent = recentMerge(primary);
    const slot = buffers?.take(recent?.previous?.table) ?? null;
    const built = singleSortedColumn(primary, display.length, slot) ?? mergeSortedColumns(primary, display.length, recent, slot);
    if (built) return buffers ? buffers.keep(slot, built) : built;
    // A curve that runs back in time (a live tail drawn behind its newest sample) is merged
    // by time; a pyramid's break marks stay breaks, as in the merges above.
    const byTime = new Map<number, Cell[]>();
    primary.forEach((s, col) => {
      const marks = !!s.gapsMarked;
      for (const p of s.points) {
        const v = displayedValue(s.source, pointValue(p));
        if (!Number.isFinite(p.t)) continue;
        const cell = Number.isFinite(v) ? v : marks && Number.isNaN(v) ? null : undefined;
        if (cell === undefined) continue;
        let row = byTime.get(p.t);
        if (!row) {
          row = new Array<Cell>(display.length);
          byTime.set(p.t, row);
        }
        if (cell !== null || row[col] === undefined) row[col] = cell;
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
