// Where a curve's line is left out at a drop-out. The plotting library draws a curve through
// its values and clips a drop-out (a null cell) out from the row before it to the row after
// it; in a table merged from several curves those rows are usually another curve's, a few
// milliseconds apart, so the line across the drop-out stayed drawn. Here the clip runs from
// the curve's own last value before the drop-out to its own first value after it, which for a
// curve alone in its table is what the library does.
import type uPlot from 'uplot';

type Gap = [from: number, to: number];

/** The gaps of curve `seriesIdx` over rows [idx0, idx1], in canvas pixels along the x scale. */
export const ownValueGaps: uPlot.Series.GapsRefiner = (u, seriesIdx, idx0, idx1, nullGaps) => {
  if (nullGaps.length === 0) return nullGaps;
  const xs = u.data[0];
  const ys = u.data[seriesIdx];
  const px = (i: number) => Math.round(u.valToPos(xs[i], 'x', true));
  const gaps: Gap[] = [];
  for (let i = idx0; i <= idx1; i++) {
    if (ys[i] !== null) continue;
    let before = i - 1;
    while (before >= 0 && ys[before] == null) before--;
    let after = i + 1;
    while (after < ys.length && ys[after] == null) after++;
    const from = px(before >= 0 ? before : i);
    const to = px(after < ys.length ? after : i);
    const last = gaps[gaps.length - 1];
    if (last && from <= last[1]) last[1] = Math.max(last[1], to);
    else gaps.push([from, to]);
    i = after - 1;
  }
  return gaps;
};
