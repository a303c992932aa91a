// What the chart draws on the library's canvas itself: the cached comparison layer beneath the
// curves, and above them the swapped curves, key-point markers, integral fills, fit lines,
// notes, the hover ring and the two axis lines.
import { colorWithAlpha, isFiniteNumber, lowerBoundByTime, upperBoundByTime } from './chartMath';
import type { ScaleKey } from './plotFrame';
import { clippedRuns, seriesVerticalBounds } from './selectionAnalyses';
import { gapThreshold, isGapAfter } from './curveGaps';
import { plotPoint, pointValue, seriesScaleKey } from './seriesPoints';
import type { PreparedSeries } from './seriesPreparation';
import type { AnalysisSelection, ChartAnnotation, ChartPoint, PointMarkerStyle, ThemeMode } from './types';
import type { HoverTarget } from './hoverSearch';

export const MARKER_LIMIT = 2500;

/** The library's canvas as the layers see it: plot box and conversions in canvas pixels. */
export interface CanvasFrame {
  left: number;
  top: number;
  width: number;
  height: number;
  pixelRatio: number;
  toCanvas(value: number, scale: ScaleKey): number;
  scaleRange(scale: ScaleKey): [number, number] | null;
  hasScale(scale: ScaleKey): boolean;
}

export type LayerContext = Pick<
  CanvasRenderingContext2D,
  | 'save'
  | 'restore'
  | 'beginPath'
  | 'rect'
  | 'clip'
  | 'moveTo'
  | 'lineTo'
  | 'closePath'
  | 'stroke'
  | 'fill'
  | 'arc'
  | 'fillRect'
  | 'fillText'
  | 'measureText'
  | 'drawImage'
  | 'clearRect'
> & {
  strokeStyle: CanvasRenderingContext2D['strokeStyle'];
  fillStyle: CanvasRenderingContext2D['fillStyle'];
  lineWidth: number;
  lineJoin: CanvasLineJoin;
  lineCap: CanvasLineCap;
  font: string;
  textAlign: CanvasTextAlign;
  textBaseline: CanvasTextBaseline;
  globalAlpha: number;
};

function clipToPlot(ctx: LayerContext, f: CanvasFrame) {
  ctx.beginPath();
  ctx.rect(f.left, f.top, f.width, f.height);
  ctx.clip();
}

const within = (v: number, r: [number, number] | null) => !!r && v >= Math.min(r[0], r[1]) && v <= Math.max(r[0], r[1]);

export interface StaticLayerKeyInput {
  version: number;
  canvasWidth: number;
  canvasHeight: number;
  frame: CanvasFrame;
  swapped: boolean;
}

export function staticLayerKey({ version, canvasWidth, canvasHeight, frame, swapped }: StaticLayerKeyInput): string {
  const range = (k: ScaleKey) => (frame.hasScale(k) ? (frame.scaleRange(k) ?? ['', '']).join(',') : ',');
  return [version, canvasWidth, canvasHeight, frame.left, frame.top, frame.width, frame.height, range('x'), range('y'), range('y2'), swapped].join('|');
}

function strokePolyline(ctx: LayerContext, series: PreparedSeries, points: readonly ChartPoint[], f: CanvasFrame, swapped: boolean, xScale: ScaleKey, yScale: ScaleKey) {
  ctx.beginPath();
  let pen = false;
  // A drop-out in time is a break, as on the live curves: a pyramid marks its own (a point
  // without a value), plain samples are read by their steps.
  const times = points.map((p) => p.t);
  const values = points.map(pointValue);
  const threshold = series.gapsMarked ? Number.POSITIVE_INFINITY : gapThreshold(times);
  for (let i = 0; i < points.length; i++) {
    const p = points[i];
    if (i > 0 && isGapAfter(times, values, i - 1, threshold)) pen = false;
    const pp = plotPoint(series.source, p, swapped);
    const x = pp ? f.toCanvas(pp.x, xScale) : Number.NaN;
    const y = pp ? f.toCanvas(pp.y, yScale) : Number.NaN;
    if (!Number.isFinite(x) || !Number.isFinite(y)) {
      pen = false;
      continue;
    }
    if (pen) ctx.lineTo(x, y);
    else ctx.moveTo(x, y);
    pen = true;
  }
  ctx.stroke();
}

/** Comparison curves on an offscreen canvas; drawn only when its key changes. */
export function drawStaticLayer(ctx: LayerContext, f: CanvasFrame, list: PreparedSeries[], swapped: boolean, canvasWidth: number, canvasHeight: number) {
  ctx.clearRect(0, 0, canvasWidth, canvasHeight);
  ctx.save();
  clipToPlot(ctx, f);
  ctx.lineJoin = 'round';
  ctx.lineCap = 'round';
  for (const s of list) {
    if (s.source.curveVisible === false || s.points.length === 0) continue;
    ctx.strokeStyle = s.color;
    ctx.lineWidth = Math.max(1, s.width * f.pixelRatio);
    strokePolyline(ctx, s, s.points, f, swapped, 'x', swapped ? 'y' : seriesScaleKey(s.source, swapped));
  }
  ctx.restore();
}

function markerPoints(s: PreparedSeries): readonly ChartPoint[] {
  const src = s.source;
  if (isFiniteNumber(src.lodVisibleEndTime) && src.rawPoints) return src.rawPoints;
  const fromSource = src.lodSource?.getRawPoints();
  if (fromSource && fromSource.length > 0) return fromSource;
  return src.rawPoints ?? [];
}

export interface OverlayState {
  display: PreparedSeries[];
  timeOrdered: boolean[];
  swapped: boolean;
  horizontalField: string;
  theme: ThemeMode;
  hover: HoverTarget | null;
  markerStyle: (seriesId: string) => PointMarkerStyle;
  kept: AnalysisSelection[];
  annotations: ChartAnnotation[];
}

export interface AnnotationHitBox {
  id: string;
  left: number;
  top: number;
  right: number;
  bottom: number;
}

function hoveredOther(state: OverlayState, i: number) {
  return state.hover !== null && state.hover.displayIndex !== i;
}

function drawMarker(ctx: LayerContext, style: PointMarkerStyle, x: number, y: number, ratio: number) {
  const h = 3 * ratio;
  ctx.beginPath();
  if (style === 'circle') ctx.arc(x, y, h, 0, Math.PI * 2);
  else if (style === 'triangle') {
    ctx.moveTo(x, y - h);
    ctx.lineTo(x + h, y + h);
    ctx.lineTo(x - h, y + h);
    ctx.closePath();
  } else ctx.rect(x - h, y - h, 2 * h, 2 * h);
  ctx.fill();
}

export function drawMarkers(ctx: LayerContext, f: CanvasFrame, state: OverlayState): number {
  let drawn = 0;
  state.display.forEach((s, i) => {
    const style = state.markerStyle(s.id);
    if (style === 'none' || s.source.curveVisible === false) return;
    const raw = markerPoints(s);
    let from = 0;
    let to = raw.length;
    const xr = f.scaleRange('x');
    if (!state.swapped && state.horizontalField === 't' && state.timeOrdered[i] && xr) {
      from = lowerBoundByTime(raw, Math.min(xr[0], xr[1]));
      to = upperBoundByTime(raw, Math.max(xr[0], xr[1]));
    }
    const stride = Math.max(1, Math.ceil((to - from) / MARKER_LIMIT));
    const yScale = seriesScaleKey(s.source, state.swapped);
    const yr = f.scaleRange(yScale);
    ctx.fillStyle = hoveredOther(state, i) ? colorWithAlpha(s.color, 0.3) : s.color;
    for (let k = from; k < to; k += stride) {
      const pp = plotPoint(s.source, raw[k], state.swapped);
      if (!pp || !within(pp.x, xr) || !within(pp.y, yr)) continue;
      const x = f.toCanvas(pp.x, 'x');
      const y = f.toCanvas(pp.y, yScale);
      if (!(x >= f.left && x <= f.left + f.width && y >= f.top && y <= f.top + f.height)) continue;
      drawMarker(ctx, style, x, y, f.pixelRatio);
      drawn++;
    }
  });
  return drawn;
}

function seriesById(state: OverlayState, id: string) {
  const i = state.display.findIndex((s) => s.id === id);
  return i < 0 ? null : { s: state.display[i], i };
}

/** The canvas position of value 0, clamped to the plot box (its bottom when not finite). */
export function fillBaseline(f: CanvasFrame, scale: ScaleKey): number {
  const zero = f.toCanvas(0, scale);
  if (!Number.isFinite(zero)) return f.top + f.height;
  return Math.min(f.top + f.height, Math.max(f.top, zero));
}

export function drawIntegralFills(ctx: LayerContext, f: CanvasFrame, state: OverlayState) {
  for (const sel of state.kept) {
    if (sel.analysis !== 'integral') continue;
    for (const r of sel.integralResults) {
      if (r.insufficient) continue;
      const found = seriesById(state, r.sensorId);
      if (!found) continue;
      const scale = state.swapped ? 'y' : seriesScaleKey(found.s.source, false);
      const base = fillBaseline(f, scale);
      const ordered = () => state.timeOrdered[found.i];
      ctx.fillStyle = colorWithAlpha(r.color || found.s.color, 0.18);
      for (const run of clippedRuns(found.s.source, sel.range, state.swapped, ordered)) {
        if (run.length < 2) continue;
        ctx.beginPath();
        ctx.moveTo(f.toCanvas(run[0].x, 'x'), base);
        for (const p of run) ctx.lineTo(f.toCanvas(p.x, 'x'), f.toCanvas(p.y, scale));
        ctx.lineTo(f.toCanvas(run[run.length - 1].x, 'x'), base);
        ctx.closePath();
        ctx.fill();
      }
    }
  }
}

export function drawFitLines(ctx: LayerContext, f: CanvasFrame, state: OverlayState) {
  for (const sel of state.kept) {
    if (sel.analysis !== 'fit') continue;
    for (const r of sel.fitResults) {
      if (r.insufficient || r.points.length < 2) continue;
      const [a, b] = r.points;
      if (!isFiniteNumber(a.x) || !isFiniteNumber(a.y) || !isFiniteNumber(b.x) || !isFiniteNumber(b.y)) continue;
      const found = seriesById(state, r.sensorId);
      const scale: ScaleKey = found && !state.swapped ? seriesScaleKey(found.s.source, false) : 'y';
      const [low, high] = found ? seriesVerticalBounds(found.s.source, sel.range) : [sel.range.yMin, sel.range.yMax];
      const x0 = f.toCanvas(sel.range.xMin, 'x');
      const x1 = f.toCanvas(sel.range.xMax, 'x');
      const y0 = f.toCanvas(high, scale);
      const y1 = f.toCanvas(low, scale);
      const hoveredThis = found !== null && state.hover?.displayIndex === found.i;
      const hoveredElse = state.hover !== null && !hoveredThis;
      const [alpha, factor] = hoveredThis ? [1, 4] : hoveredElse ? [0.3, 2] : [0.75, 2.5];
      ctx.save();
      ctx.beginPath();
      ctx.rect(Math.min(x0, x1), Math.min(y0, y1), Math.abs(x1 - x0), Math.abs(y1 - y0));
      ctx.clip();
      ctx.strokeStyle = colorWithAlpha(r.color || found?.s.color || '#ffffff', alpha);
      ctx.lineWidth = Math.max(1.5, factor * f.pixelRatio);
      ctx.lineJoin = 'round';
      ctx.lineCap = 'round';
      ctx.beginPath();
      ctx.moveTo(f.toCanvas(a.x, 'x'), f.toCanvas(a.y, scale));
      ctx.lineTo(f.toCanvas(b.x, 'x'), f.toCanvas(b.y, scale));
      ctx.stroke();
      ctx.restore();
    }
  }
}

function roundedRect(ctx: LayerContext, x: number, y: number, w: number, h: number, r: number) {
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.lineTo(x + w - r, y);
  ctx.arc(x + w - r, y + r, r, -Math.PI / 2, 0);
  ctx.lineTo(x + w, y + h - r);
  ctx.arc(x + w - r, y + h - r, r, 0, Math.PI / 2);
  ctx.lineTo(x + r, y + h);
  ctx.arc(x + r, y + h - r, r, Math.PI / 2, Math.PI);
  ctx.lineTo(x, y + r);
  ctx.arc(x + r, y + r, r, Math.PI, Math.PI * 1.5);
  ctx.closePath();
}

// Lengths in CSS pixels, already scaled by 1.5.
const LEADER_X = 36;
const LEADER_Y = 51;
const LABEL_HEIGHT = 33;
const LABEL_PAD = 21;
const LABEL_RADIUS = 6;

// The label sits up and to the right of its point; near the top or the right edge of the plot it
// is moved back inside (below, or to the left of, the point), so its text always shows. The
// leader runs from the point to the middle of the label's nearer side. Canvas pixels.
export function annotationLabelBox(ax: number, ay: number, boxW: number, boxH: number, f: Pick<CanvasFrame, 'left' | 'top' | 'width' | 'height' | 'pixelRatio'>) {
  const r = f.pixelRatio;
  const right = f.left + f.width;
  const bottom = f.top + f.height;
  const toLeft = ax + LEADER_X * r + boxW > right && ax - LEADER_X * r - boxW >= f.left;
  const left = toLeft ? ax - LEADER_X * r - boxW : Math.max(f.left, Math.min(ax + LEADER_X * r, right - boxW));
  let top = ay - LEADER_Y * r - boxH / 2;
  if (top < f.top) top = Math.min(ay + LEADER_Y * r - boxH / 2, bottom - boxH);
  top = Math.max(f.top, top);
  return { left, top, width: boxW, height: boxH, leaderX: toLeft ? left + boxW : left, leaderY: top + boxH / 2 };
}

export function drawAnnotations(ctx: LayerContext, f: CanvasFrame, state: OverlayState): AnnotationHitBox[] {
  const boxes: AnnotationHitBox[] = [];
  const dark = state.theme === 'dark';
  const r = f.pixelRatio;
  for (const ann of state.annotations) {
    const s = state.display.find((d) => d.id === ann.sensorId) ?? state.display.find((d) => d.index === ann.sensorIndex);
    const scale: ScaleKey = s && !state.swapped ? seriesScaleKey(s.source, false) : 'y';
    const px = state.swapped ? ann.ph : ann.t;
    const py = state.swapped ? ann.t : ann.ph;
    if (!within(px, f.scaleRange('x')) || !within(py, f.scaleRange(scale))) continue;
    const ax = f.toCanvas(px, 'x');
    const ay = f.toCanvas(py, scale);
    if (!Number.isFinite(ax) || !Number.isFinite(ay)) continue;
    ctx.font = `bold ${20 * r}px sans-serif`;
    const textWidth = ctx.measureText(ann.text).width;
    const box = annotationLabelBox(ax, ay, textWidth + LABEL_PAD * r, LABEL_HEIGHT * r, f);
    ctx.strokeStyle = ann.color;
    ctx.lineWidth = Math.max(1, 1.5 * r);
    ctx.beginPath();
    ctx.moveTo(ax, ay);
    ctx.lineTo(box.leaderX, box.leaderY);
    ctx.stroke();
    roundedRect(ctx, box.left, box.top, box.width, box.height, LABEL_RADIUS * r);
    ctx.fillStyle = dark ? 'rgba(24, 24, 27, 0.85)' : 'rgba(255, 255, 255, 0.85)';
    ctx.fill();
    ctx.lineWidth = r;
    ctx.stroke();
    ctx.fillStyle = dark ? '#F4F4F5' : '#18181b';
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.fillText(ann.text, box.left + box.width / 2, box.leaderY);
    ctx.beginPath();
    ctx.arc(ax, ay, 4 * r, 0, Math.PI * 2);
    ctx.fillStyle = dark ? '#18181b' : '#fff';
    ctx.fill();
    ctx.lineWidth = Math.max(1, 2 * r);
    ctx.stroke();
    const left = (box.left - f.left) / r;
    const top = (box.top - f.top) / r;
    boxes.push({ id: ann.id, left, top, right: left + box.width / r, bottom: top + box.height / r });
  }
  return boxes;
}

export function drawSwappedCurves(ctx: LayerContext, f: CanvasFrame, state: OverlayState) {
  ctx.lineJoin = 'round';
  ctx.lineCap = 'round';
  state.display.forEach((s, i) => {
    if (s.isStatic || s.source.curveVisible === false) return;
    const hoveredThis = state.hover?.displayIndex === i;
    ctx.strokeStyle = hoveredOther(state, i) ? colorWithAlpha(s.color, 0.28) : s.color;
    ctx.lineWidth = Math.max(1, (s.width + (hoveredThis ? 0.8 : 0)) * f.pixelRatio);
    strokePolyline(ctx, s, s.points, f, true, 'x', 'y');
  });
}

export function drawHoverRing(ctx: LayerContext, f: CanvasFrame, state: OverlayState) {
  const h = state.hover;
  if (!h) return;
  const scale: ScaleKey = state.swapped ? 'y' : seriesScaleKey(state.display[h.displayIndex]?.source ?? {}, false);
  if (!within(h.x, f.scaleRange('x')) || !within(h.y, f.scaleRange(scale))) return;
  const x = f.toCanvas(h.x, 'x');
  const y = f.toCanvas(h.y, scale);
  if (!(x >= f.left && x <= f.left + f.width && y >= f.top && y <= f.top + f.height)) return;
  const r = f.pixelRatio;
  const radius = Math.max(5, Math.min(8, h.width + 3)) * r;
  ctx.beginPath();
  ctx.arc(x, y, radius, 0, Math.PI * 2);
  ctx.strokeStyle = state.theme === 'dark' ? 'rgba(24,24,27,0.96)' : 'rgba(255,255,255,0.98)';
  ctx.lineWidth = Math.max(2, 4 * r);
  ctx.stroke();
  ctx.strokeStyle = h.color;
  ctx.lineWidth = Math.max(1, 2 * r);
  ctx.stroke();
}

export function drawAxisLines(ctx: LayerContext, f: CanvasFrame, theme: ThemeMode) {
  ctx.strokeStyle = theme === 'dark' ? 'rgba(244, 244, 245, 0.92)' : 'rgba(71, 85, 105, 0.88)';
  ctx.lineWidth = Math.max(1.5, 2 * f.pixelRatio);
  ctx.lineJoin = 'round';
  ctx.lineCap = 'round';
  ctx.beginPath();
  ctx.moveTo(f.left, f.top);
  ctx.lineTo(f.left, f.top + f.height);
  ctx.lineTo(f.left + f.width, f.top + f.height);
  ctx.stroke();
}

/**
 * Every overlay in order, clipped to the plot box but the axis lines; returns the notes' hit
 * boxes. The context is handed back as it came: the library remembers the styles it last set
 * and would otherwise draw its grid with ours.
 */
export function drawOverlays(ctx: LayerContext, f: CanvasFrame, state: OverlayState): AnnotationHitBox[] {
  ctx.save();
  ctx.save();
  clipToPlot(ctx, f);
  if (state.swapped) drawSwappedCurves(ctx, f, state);
  drawMarkers(ctx, f, state);
  drawIntegralFills(ctx, f, state);
  drawFitLines(ctx, f, state);
  const boxes = drawAnnotations(ctx, f, state);
  drawHoverRing(ctx, f, state);
  ctx.restore();
  drawAxisLines(ctx, f, state.theme);
  ctx.restore();
  return boxes;
}
