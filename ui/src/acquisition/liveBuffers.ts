// Each device's accepted samples wait in a live buffer and are released to the curves behind
// one common reveal time: 0.3 s behind the present, never ahead of the slowest healthy
// sensor, catching up at up to 1.5×, and waiting at most 180 ms for a laggard before
// setting it aside until it catches up.
import { LodSeriesCache } from '../charts/lodSeriesCache';
import type { LivePoint } from '../devices/attachedSensor';

export const PRESENTATION_DELAY_SEC = 0.3;
export const BOUNDED_WAIT_MS = 180;
export const MAX_STEP_SEC = 0.08;
export const MAX_CATCH_UP = 1.5;
export const STARTUP_WAIT_MS = 300;
export const COMMIT_INTERVAL_MS = 1000 / 30;
export const TIME_EPS = 1e-4;
export const DRAW_POINTS_CAP = 4;
export const RELEASED_CAP = 160;
// Released samples live on in the pyramid; the received list keeps the unreleased ones and this
// many seconds behind them (the Boyle tool averages the last second of raw samples), and lets
// the older ones go in runs of at least RECEIVED_DROP_RUN.
export const RECEIVED_KEEP_SEC = 5;
export const RECEIVED_DROP_RUN = 1024;

// Every released sample of the session, in the chart's level-of-detail pyramid, so the chart
// reads a long recording's views without scanning it.
export class LiveLodCache extends LodSeriesCache {}

export interface CardReading {
  value: number;
  ph: number;
  sensorKind: string;
  channelKey: string;
  unit: string;
  currentMv: number;
  batteryPct: number;
  temperatureC: number | null;
  lastActivityAt: number | null;
}

export interface SensorLiveBuffer extends CardReading {
  points: LivePoint[];
  receivedRawPoints: LivePoint[];
  // Received samples released long enough ago to leave the received list.
  receivedDroppedCount: number;
  releasedRawPoints: LivePoint[];
  // The released list was handed to the sensor record as it stands (a commit shares it rather
  // than copying it 30 times a second): the next release goes on in a copy, so the record never
  // shows a sample it was not committed with.
  releasedShared: boolean;
  displayLod: LiveLodCache;
  lastPacketAt: number | null;
  lastSampleTimeSec: number | null;
  observedBatchSpanSec: number | null;
  observedSamplePeriodSec: number | null;
  observedPacketIntervalSec: number | null;
  lastBatchCount: number | null;
  hasVisualFrame: boolean;
  renderCursorIndex: number;
  renderTailPoint: LivePoint | null;
  lastCardValueFlushAt: number;
  valueDirty: boolean;
  curveDirty: boolean;
}

export function createLiveBuffer(reading: CardReading): SensorLiveBuffer {
  return {
    ...reading,
    points: [],
    receivedRawPoints: [],
    receivedDroppedCount: 0,
    releasedRawPoints: [],
    releasedShared: false,
    displayLod: new LiveLodCache(),
    lastPacketAt: null,
    lastSampleTimeSec: null,
    observedBatchSpanSec: null,
    observedSamplePeriodSec: null,
    observedPacketIntervalSec: null,
    lastBatchCount: null,
    hasVisualFrame: false,
    renderCursorIndex: -1,
    renderTailPoint: null,
    lastCardValueFlushAt: 0,
    valueDirty: true,
    curveDirty: true,
  };
}

export function clearLiveBuffer(b: SensorLiveBuffer) {
  b.points = [];
  b.receivedRawPoints = [];
  b.receivedDroppedCount = 0;
  b.releasedRawPoints = [];
  b.releasedShared = false;
  b.displayLod.clear();
  b.lastPacketAt = null;
  b.lastSampleTimeSec = null;
  b.observedBatchSpanSec = null;
  b.observedSamplePeriodSec = null;
  b.observedPacketIntervalSec = null;
  b.lastBatchCount = null;
  b.hasVisualFrame = false;
  b.renderCursorIndex = -1;
  b.renderTailPoint = null;
  b.curveDirty = true;
}

export function movingAverage(estimate: number | null, value: number, weight: number): number | null {
  if (!(Number.isFinite(value) && value > 0)) return estimate;
  if (estimate === null || !(estimate > 0)) return value;
  return estimate * (1 - weight) + value * weight;
}

export function bufferStaleThresholdMs(b: Pick<SensorLiveBuffer, 'lastBatchCount' | 'observedPacketIntervalSec'>, hz: number): number {
  const count = b.lastBatchCount !== null && Number.isFinite(b.lastBatchCount) ? Math.max(1, Math.round(b.lastBatchCount)) : 1;
  const batchDuration = count / Math.max(1, hz);
  const interval = b.observedPacketIntervalSec !== null && b.observedPacketIntervalSec > 0 ? b.observedPacketIntervalSec : batchDuration;
  const ms = Math.max(5 * batchDuration, 3 * interval + 0.15) * 1000;
  return Math.round(Math.min(3500, Math.max(650, ms)));
}

function trim(b: SensorLiveBuffer) {
  while (b.points.length > DRAW_POINTS_CAP) b.points.shift();
  b.hasVisualFrame = b.displayLod.length > 0 || b.points.length > 0;
  forgetReleased(b);
}

function forgetReleased(b: SensorLiveBuffer) {
  const cursor = b.renderCursorIndex;
  if (cursor < RECEIVED_DROP_RUN) return;
  const received = b.receivedRawPoints;
  const keepFrom = received[cursor].t - RECEIVED_KEEP_SEC;
  let drop = 0;
  while (drop < cursor && drop < received.length && received[drop].t < keepFrom) drop++;
  if (drop < RECEIVED_DROP_RUN) return;
  received.splice(0, drop);
  b.renderCursorIndex -= drop;
  b.receivedDroppedCount += drop;
}

function removeTail(b: SensorLiveBuffer) {
  const tail = b.renderTailPoint;
  if (!tail) return;
  const last = b.points[b.points.length - 1];
  if (last && Math.abs(last.t - tail.t) <= 1e-9 && last.value === tail.value) b.points.pop();
  b.renderTailPoint = null;
}

// The newest RELEASED_CAP released samples, kept in place: a frame at 40 Hz releases one or
// two, and a list made anew for each would be garbage the page pays for between collections.
function keepReleased(b: SensorLiveBuffer, p: LivePoint) {
  if (b.releasedShared) {
    b.releasedRawPoints = b.releasedRawPoints.slice(1 - RELEASED_CAP);
    b.releasedShared = false;
  }
  const kept = b.releasedRawPoints;
  kept.push(p);
  while (kept.length > RELEASED_CAP) kept.shift();
}

function release(b: SensorLiveBuffer, i: number) {
  const p = b.receivedRawPoints[i];
  b.points.push(p);
  keepReleased(b, p);
  b.displayLod.append(p);
  b.renderCursorIndex = i;
}

export function releaseBufferedPoints(b: SensorLiveBuffer, reveal: number): boolean {
  if (!Number.isFinite(reveal) || b.receivedRawPoints.length === 0) return false;
  const hadTail = b.renderTailPoint !== null;
  removeTail(b);
  let changed = hadTail;
  if (b.renderCursorIndex < 0) {
    const first = b.receivedRawPoints[0];
    if (!(first.t <= reveal + TIME_EPS)) {
      trim(b);
      return changed;
    }
    // Each curve starts at 0, with the first value in front of the first sample.
    if (first.t > TIME_EPS && b.points.length === 0) b.points.push({ t: 0, value: first.value, ph: first.ph });
    release(b, 0);
    changed = true;
  }
  while (b.renderCursorIndex + 1 < b.receivedRawPoints.length && b.receivedRawPoints[b.renderCursorIndex + 1].t <= reveal + TIME_EPS) {
    release(b, b.renderCursorIndex + 1);
    changed = true;
  }
  const last = b.receivedRawPoints[b.renderCursorIndex];
  const next = b.receivedRawPoints[b.renderCursorIndex + 1];
  if (last && next && reveal > last.t + TIME_EPS && reveal < next.t - TIME_EPS && Number.isFinite(last.value) && Number.isFinite(next.value) && next.t !== last.t) {
    const value = last.value + ((next.value - last.value) * (reveal - last.t)) / (next.t - last.t);
    const tail = { t: Math.round(reveal * 1e4) / 1e4, value, ph: value };
    b.points.push(tail);
    b.renderTailPoint = tail;
    changed = true;
  }
  trim(b);
  return changed;
}

export function releaseAllReceivedPoints(b: SensorLiveBuffer) {
  removeTail(b);
  for (let i = b.renderCursorIndex + 1; i < b.receivedRawPoints.length; i++) {
    if (Number.isFinite(b.receivedRawPoints[i].t)) release(b, i);
  }
  trim(b);
}

// ---- one tick's decision ----

export interface RevealSensor {
  deviceId: string;
  latestSec: number; // newest received sample time
  lastPacketAt: number | null;
  staleThresholdMs: number;
}

export interface RevealState {
  presentationStartAtMs: number | null;
  revealTime: number;
  playbackSpeed: number;
  boundedWaitStartedAt: number | null;
  lagging: Set<string>;
  quarantined: Set<string>;
}

export interface RevealInput {
  now: number; // frame time, epoch ms
  stepSec: number; // seconds since the previous frame, already capped
  hz: number;
  expectedCount: number;
  available: RevealSensor[];
  timelineNowSec: number; // active session time minus the origin
  sessionStartAt: number;
}

export interface RevealOutcome {
  state: RevealState;
  waiting: boolean; // nothing may be released this frame
  targetSec: number;
  commonFrontierSec: number;
  bestFrontierSec: number;
  syncIds: string[];
  isolated: string[];
  rejoined: string[];
}

export function computeReveal(prev: RevealState, input: RevealInput): RevealOutcome {
  const state: RevealState = { ...prev, lagging: new Set(prev.lagging), quarantined: new Set(prev.quarantined) };
  const tolerance = Math.max(TIME_EPS, 1 / Math.max(1, input.hz));
  const target = Math.max(0, input.timelineNowSec - PRESENTATION_DELAY_SEC);
  const isolated: string[] = [];
  const rejoined: string[] = [];
  const out = (waiting: boolean, common: number, best: number, sync: RevealSensor[]): RevealOutcome => ({
    state,
    waiting,
    targetSec: target,
    commonFrontierSec: common,
    bestFrontierSec: best,
    syncIds: sync.map((x) => x.deviceId),
    isolated,
    rejoined,
  });

  const fresh = input.available.filter((x) => x.lastPacketAt === null || input.now - x.lastPacketAt <= x.staleThresholdMs);
  for (const x of fresh) {
    if (state.quarantined.has(x.deviceId) && x.latestSec + tolerance >= target) {
      state.quarantined.delete(x.deviceId);
      rejoined.push(x.deviceId);
    }
  }
  const syncSet = () => {
    const unq = fresh.filter((x) => !state.quarantined.has(x.deviceId));
    return unq.length ? unq : fresh.length ? fresh : input.available;
  };
  let sync = syncSet();
  const frontiers = (list: RevealSensor[]) => ({
    common: Math.min(...list.map((x) => x.latestSec)),
    best: Math.max(...list.map((x) => x.latestSec)),
  });
  let { common, best } = frontiers(sync);
  if (!Number.isFinite(common)) return out(true, common, best, sync);

  if (state.presentationStartAtMs === null) {
    const fewer = input.available.length < input.expectedCount && input.now - input.sessionStartAt < STARTUP_WAIT_MS;
    if (fewer || input.timelineNowSec < PRESENTATION_DELAY_SEC || common + tolerance < target) return out(true, common, best, sync);
    state.presentationStartAtMs = input.now;
    state.revealTime = 0;
    state.playbackSpeed = 1;
  }

  let holding = false;
  if (sync.length > 1 && common + tolerance < target) {
    if (state.boundedWaitStartedAt === null) state.boundedWaitStartedAt = input.now;
    const bar = Math.min(target, best);
    const lagging = sync.filter((x) => x.latestSec + tolerance < bar).map((x) => x.deviceId);
    state.lagging = new Set(lagging);
    if (input.now - state.boundedWaitStartedAt < BOUNDED_WAIT_MS) holding = true;
    else if (lagging.length > 0 && lagging.length < sync.length) {
      for (const id of lagging) state.quarantined.add(id);
      isolated.push(...lagging);
      state.boundedWaitStartedAt = null;
      state.lagging = new Set();
      sync = syncSet();
      ({ common, best } = frontiers(sync));
    }
  } else {
    state.boundedWaitStartedAt = null;
    state.lagging = new Set();
  }

  const limit = Math.max(state.revealTime, Math.min(target, common + tolerance));
  const remaining = limit - state.revealTime;
  const speed = holding ? 0 : remaining <= TIME_EPS ? 1 : Math.min(MAX_CATCH_UP, Math.max(1, 1 + 2.5 * remaining));
  state.playbackSpeed = speed;
  state.revealTime = Math.min(limit, state.revealTime + input.stepSec * speed);
  return out(false, common, best, sync);
}

// ---- the realtime table ----

export function tableTimeDecimals(reportHz: number | null | undefined): number {
  if (typeof reportHz !== 'number' || !Number.isFinite(reportHz) || reportHz <= 0) return 4;
  const hz = Math.round(reportHz);
  if (hz <= 0) return 4;
  for (let d = 1; d <= 6; d++) {
    const x = (1 / hz) * Math.pow(10, d);
    if (Math.abs(x - Math.round(x)) < 1e-9) return d;
  }
  return 6;
}

export const formatCell = (v: unknown, decimals: number) => (typeof v === 'number' && Number.isFinite(v) ? v.toFixed(decimals) : '--');

export interface TableSeries {
  sensorId: string;
  sensorIndex: number;
  displayName: string;
  lineColor: string;
  points: readonly LivePoint[];
  valueScale: number;
  valueOffset: number;
}

export interface TableRow {
  key: string;
  number: number;
  time: string;
  value: string;
}

// Each row's time is the sample's own time on the session time line, the one the chart and the
// CSV use: a module timed by its own frames (40 Hz in a 10 Hz session) is not on index / rate.
// Its decimals follow the session rate, or the series' own spacing where it is clearly faster.
export function realtimeTableRows(series: TableSeries | null, reportHz: number | null | undefined): TableRow[] {
  if (!series || series.points.length === 0) return [];
  const hz = Math.max(1, Math.round(reportHz ?? 1) || 1);
  const last = series.points.length - 1;
  const first = Math.max(0, last - RELEASED_CAP + 1);
  const span = series.points[last].t - series.points[first].t;
  const ownHz = last > first && Number.isFinite(span) && span > 0 ? (last - first) / span : null;
  // A measured rate is never exact, so it only adds decimals for a series clearly faster than the
  // session, and no more than a millisecond's worth.
  const faster = ownHz !== null && ownHz > 1.5 * hz;
  const decimals = Math.max(tableTimeDecimals(reportHz), faster ? Math.min(3, tableTimeDecimals(ownHz)) : 0);
  const rows: TableRow[] = [];
  for (let i = last; i >= first; i--) {
    const p = series.points[i];
    const index = typeof p.sampleIndex === 'number' && Number.isFinite(p.sampleIndex) && p.sampleIndex >= 0 ? p.sampleIndex : i;
    rows.push({
      key: `${index}`,
      number: index + 1,
      time: formatCell(Number.isFinite(p.t) ? p.t : index / hz, decimals),
      value: formatCell(Number.isFinite(p.value) ? p.value * series.valueScale + series.valueOffset : NaN, 3),
    });
  }
  return rows;
}
