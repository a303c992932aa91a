// One session time line for every sensor: which formal samples are accepted, their effective
// sequence per device across restarts and reconnects, and the clock filter that maps them
// to seconds. Paused and link-lost time is cut out.
import { physicalSensorKey } from '../devices/sensorIdentity';
import { sessionHz, type AcquisitionSession, type LeftSequenceLine, type SampleClockDiscipline, type SensorSequenceEpoch } from './sessionState';
import type { LivePoint } from '../devices/attachedSensor';
import type { SampleReading } from '../devices/moduleReading';

export const round6 = (x: number) => Math.round(x * 1e6) / 1e6;

// Seconds become a sequence number here. Anchored times are rounded to 6 decimals, so a
// plain ceil would climb one step too far (0.666667 × 3 → 3); the small allowance keeps it 2.
export const seqAtSeconds = (sec: number, hz: number) => Math.ceil(sec * hz - 1e-4);

export function getActiveSessionTimeAt(s: AcquisitionSession, t: number): number {
  if (s.chartStartAt === null || !Number.isFinite(t)) return 0;
  const start = s.chartStartAt;
  const b = Math.max(start, t);
  const running = s.dataPaused && s.pausedAtMs !== null ? Math.max(0, b - s.pausedAtMs) : 0;
  return Math.max(0, b - start - s.accumulatedPausedMs - running) / 1000;
}

export const getCurrentElapsedTime = (s: AcquisitionSession, now = Date.now()) => Math.round(getActiveSessionTimeAt(s, now) * 1000) / 1000;

export interface TimelineHooks {
  setSensorJoinedAt?(deviceId: string, sec: number): void;
  log?(tag: string, fields: Record<string, unknown>): void;
}

// The numbering an epoch leaves behind when the device is anchored afresh, kept until the new
// epoch takes its first sample.
function lineLeftBy(s: AcquisitionSession, deviceId: string, epoch: SensorSequenceEpoch): LeftSequenceLine | undefined {
  const filter = s.clockFilters.get(deviceId);
  if (epoch.lastFirmwareSeq === null || !filter) return epoch.leftLine;
  return { baseEffectiveSeq: epoch.baseEffectiveSeq, lastFirmwareSeq: epoch.lastFirmwareSeq, filter, pausedMsAtLast: epoch.pausedMsAtLast ?? s.accumulatedPausedMs };
}

const logOf = (hooks: TimelineHooks) => hooks.log ?? ((tag: string, fields: Record<string, unknown>) => console.debug(tag, fields));

export function anchorDeviceSequenceAtSessionTime(
  s: AcquisitionSession,
  deviceId: string,
  requestedSec: number | null | undefined,
  now: number,
  hooks: TimelineHooks = {},
): number {
  const hz = sessionHz(s);
  const requested = typeof requestedSec === 'number' && Number.isFinite(requestedSec) ? Math.max(0, requestedSec) : getCurrentElapsedTime(s, now);
  const epoch = s.sequenceEpochs.get(deviceId);
  const next = epoch && epoch.lastEffectiveSeq !== null ? epoch.lastEffectiveSeq + 1 : 0;
  const E = Math.max(next, seqAtSeconds(requested, hz));
  const anchored = round6(E / hz);
  if (epoch)
    s.sequenceEpochs.set(deviceId, {
      baseEffectiveSeq: E,
      lastFirmwareSeq: null,
      lastEffectiveSeq: epoch.lastEffectiveSeq,
      anchoredAtSec: anchored,
      leftLine: lineLeftBy(s, deviceId, epoch),
      renumberExpected: true,
    });
  const previousJoin = s.joinedAtSec.get(deviceId);
  s.joinedAtSec.set(deviceId, anchored);
  if (previousJoin === undefined || Math.abs(previousJoin - anchored) >= 1e-9) hooks.setSensorJoinedAt?.(deviceId, anchored);
  logOf(hooks)('[acquisition_seq_epoch_anchor]', {
    deviceId,
    sessionHz: hz,
    requestedAnchorSec: requested,
    baseEffectiveSeq: E,
    anchoredAtSec: anchored,
    previousEffectiveSeq: epoch?.lastEffectiveSeq ?? null,
    awaitingFirstFormalSample: !epoch,
  });
  return anchored;
}

// A sample the host sees this long after its predicted time was kept by the module (a backlog
// after a silence): its arrival says nothing of when it was taken.
const lateArrivalSec = (periodSec: number) => Math.max(1, 10 * periodSec);

// `latestSec`: the time the sample arrived; no sample is placed after it.
export function mapSampleClock(
  previous: SampleClockDiscipline | null | undefined,
  effectiveSeq: number,
  hostObservationSec: number,
  nominalPeriodSec: number,
  latestSec = Infinity,
): { mappedTimeSec: number; state: SampleClockDiscipline } {
  const P = Math.max(1e-6, nominalPeriodSec);
  const x = Math.max(0, hostObservationSec);
  if (!previous || !(effectiveSeq > previous.lastEffectiveSeq)) {
    const mapped = round6(x);
    return {
      mappedTimeSec: mapped,
      state: { lastEffectiveSeq: effectiveSeq, lastMappedTimeSec: mapped, lastHostObservationSec: x, estimatedPeriodSec: P, lastResidualSec: 0 },
    };
  }
  const n = effectiveSeq - previous.lastEffectiveSeq;
  const d = x - previous.lastHostObservationSec;
  let period = previous.estimatedPeriodSec;
  if (n > 0 && d > 0) {
    const observed = d / n;
    if (observed >= 0.85 * P && observed <= 1.15 * P) {
      const gain = 1 - Math.pow(1 - 0.012, Math.min(n, 8));
      period += (observed - period) * gain;
    }
  }
  period = Math.min(1.15 * P, Math.max(0.85 * P, period));
  const predicted = previous.lastMappedTimeSec + n * period;
  const residual = x - predicted;
  const limit = Math.max(0.0005, 0.08 * P);
  const correction = residual > lateArrivalSec(P) ? 0 : Math.min(limit, Math.max(-limit, residual * 0.035));
  const mapped = round6(Math.max(previous.lastMappedTimeSec + 0.2 * P, Math.min(latestSec, predicted + correction)));
  return {
    mappedTimeSec: mapped,
    state: { lastEffectiveSeq: effectiveSeq, lastMappedTimeSec: mapped, lastHostObservationSec: x, estimatedPeriodSec: period, lastResidualSec: residual },
  };
}

export interface PendingIngestEntry {
  deviceId: string;
  packet: SampleReading;
  receivedAt: number;
  ingestGeneration: number;
  packetReceivedAt: number;
  batchSampleCount: number;
  sampleElapsedTimeSec?: number;
  batchLastSampleElapsedTimeSec?: number;
  sampleSeq?: number;
  // the interval between samples that the batch frame itself gives
  batchSampleIntervalSec?: number;
}

export interface TimelineSensor {
  deviceId: string;
  name?: string | null;
  mac?: string | null;
  index?: number;
}

export interface AnchoredSample {
  latestRawPoint: LivePoint | null;
  sessionReportHz: number;
  // the rate the device's own times follow: the session's, or its frames' when they disagree
  deviceReportHz: number;
  firmwareSeq: number;
  physicalSensorId: string;
  sensorMac: string;
  sensorIndex: number;
  elapsedTime: number;
}

export interface TimelineSampleHooks extends TimelineHooks {
  // The buffer's last packet time, for the restart test.
  lastPacketAt(deviceId: string): number | null;
  // A long run of refused samples, re-anchored at the present; told once per run.
  refusedRun?(deviceId: string, refused: number, reason: string): void;
}

// Refusals in a row after which the device's numbering is taken as restarted: two seconds of
// samples, beyond any repeated batch.
const refusedRunLimit = (hz: number) => Math.max(10, 2 * hz);

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

// The clock filter learns a period only within this band around the nominal one.
const PERIOD_BAND = 0.15;
const outsideBand = (periodSec: number, hz: number) => Math.abs(periodSec * hz - 1) > PERIOD_BAND;

// A module that does not stream at the session rate says so in its own frames (sample times
// over sequence numbers). Beyond the filter's band its times follow that interval, or 40 Hz in a
// 10 Hz session would be stored four times too slow; reported once per session.
function devicePeriodSec(s: AcquisitionSession, deviceId: string, seq: number, elapsedSec: number | undefined, batchIntervalSec: number | undefined, hz: number): number {
  const nominal = 1 / hz;
  if (!finite(elapsedSec)) return nominal;
  const previous = s.frameIntervals.get(deviceId);
  let periodSec = previous?.periodSec ?? null;
  if (finite(batchIntervalSec) && batchIntervalSec > 0) periodSec = batchIntervalSec;
  else if (previous && seq > previous.lastSeq && elapsedSec > previous.lastElapsedSec) periodSec = (elapsedSec - previous.lastElapsedSec) / (seq - previous.lastSeq);
  s.frameIntervals.set(deviceId, { lastSeq: seq, lastElapsedSec: elapsedSec, periodSec });
  if (periodSec === null || !outsideBand(periodSec, hz)) return nominal;
  if (!s.frameRateReported.has(deviceId)) {
    s.frameRateReported.add(deviceId);
    console.warn('[acquisition_device_rate_follows_frames]', { deviceId, sessionReportHz: hz, frameReportHz: Math.round(100 / periodSec) / 100 });
  }
  return periodSec;
}

// One formal sample on its way to the time line: the session, the device and the sample's own
// figures, read once.
interface SampleAtHand {
  s: AcquisitionSession;
  entry: PendingIngestEntry;
  deviceId: string;
  // the module's own number for the sample
  firmwareSeq: number;
  // when its packet reached the host (ms)
  arrival: number;
  hz: number;
  now: number;
  hooks: TimelineSampleHooks;
  log: (tag: string, fields: Record<string, unknown>) => void;
}

// The session's active seconds at the sample's arrival, counted from the first formal sample.
const presentSec = (at: SampleAtHand) => getActiveSessionTimeAt(at.s, at.arrival) - (at.s.formalTimelineOriginActiveSec ?? 0);

// The time since the device's previous packet (ms); 0 for its first.
function packetGapMs(at: SampleAtHand): number {
  const lastPacketAt = at.hooks.lastPacketAt(at.deviceId);
  return lastPacketAt === null ? 0 : at.arrival - lastPacketAt;
}

// Where the sample lies on the line a device's numbering keeps (from `baseEffectiveSeq` and its
// filter) when it numbers on from `lastFirmwareSeq` and lies no later than `bound` (give or take
// `slack`); else null.
function placeOnOwnLine(at: SampleAtHand, baseEffectiveSeq: number, lastFirmwareSeq: number, f: SampleClockDiscipline, bound: number, slack: number): number | null {
  const placed = f.lastMappedTimeSec + (baseEffectiveSeq + at.firmwareSeq - f.lastEffectiveSeq) * f.estimatedPeriodSec;
  return at.firmwareSeq > lastFirmwareSeq && placed <= bound + slack ? placed : null;
}

// While every link is lost nothing new is taken, but a module that went quiet before the
// freeze and sends what it kept meanwhile is filling live session time.
function keptBeforeFreeze(at: SampleAtHand, epoch: SensorSequenceEpoch | undefined): boolean {
  const { s } = at;
  const filter = s.clockFilters.get(at.deviceId);
  return (
    s.phase === 'link_lost' &&
    !s.ingestOpen &&
    !!epoch &&
    epoch.lastFirmwareSeq !== null &&
    !!filter &&
    placeOnOwnLine(at, epoch.baseEffectiveSeq, epoch.lastFirmwareSeq, filter, presentSec(at), 0) !== null
  );
}

// A module back from a silence that numbers on sends first what it kept meanwhile: those
// samples, and the live ones after them, belong where its old numbering puts them, which is
// no later than now (and, across a cut-out link loss, no later than the cut). Keeps the epoch
// and filter of that old line for the device when the sample lies on it.
function continueLeftLine(at: SampleAtHand, epoch: SensorSequenceEpoch | undefined): SensorSequenceEpoch | undefined {
  const { s, deviceId, firmwareSeq } = at;
  const left = epoch && epoch.lastFirmwareSeq === null ? epoch.leftLine : undefined;
  if (!epoch || !left || s.formalTimelineOriginActiveSec === null) return epoch;
  const present = presentSec(at);
  const bound = s.accumulatedPausedMs > left.pausedMsAtLast ? Math.min(present, epoch.anchoredAtSec) : present;
  const placed = placeOnOwnLine(at, left.baseEffectiveSeq, left.lastFirmwareSeq, left.filter, bound, 2 / at.hz);
  if (placed === null || !(left.baseEffectiveSeq + firmwareSeq > (epoch.lastEffectiveSeq ?? -1))) return epoch;
  const continued: SensorSequenceEpoch = {
    baseEffectiveSeq: left.baseEffectiveSeq,
    lastFirmwareSeq: left.lastFirmwareSeq,
    lastEffectiveSeq: epoch.lastEffectiveSeq,
    anchoredAtSec: epoch.anchoredAtSec,
    renumberExpected: epoch.renumberExpected,
    pausedMsAtLast: left.pausedMsAtLast,
  };
  s.sequenceEpochs.set(deviceId, continued);
  s.clockFilters.set(deviceId, left.filter);
  s.reconnectReanchorDeviceIds.delete(deviceId);
  s.resumeReanchorDeviceIds.delete(deviceId);
  at.log('[acquisition_seq_line_continued]', {
    deviceId,
    rawSampleSeq: firmwareSeq,
    previousFirmwareSeq: left.lastFirmwareSeq,
    baseEffectiveSeq: left.baseEffectiveSeq,
    placedAtSec: round6(placed),
  });
  return continued;
}

// A fresh epoch that puts this sample at effective number `next`; the device's filter starts
// again with it.
function reanchorAt(at: SampleAtHand, epoch: SensorSequenceEpoch | undefined, previous: number | null, next: number, tag: string): SensorSequenceEpoch {
  const { s, deviceId, firmwareSeq } = at;
  const fresh = {
    baseEffectiveSeq: next - firmwareSeq,
    lastFirmwareSeq: null,
    lastEffectiveSeq: previous,
    anchoredAtSec: round6(next / at.hz),
    renumberExpected: epoch?.renumberExpected,
  };
  s.sequenceEpochs.set(deviceId, fresh);
  s.clockFilters.delete(deviceId);
  at.log(tag, { deviceId, rawSampleSeq: firmwareSeq, previousEffectiveSeq: previous, nextEffectiveSeq: next, baseEffectiveSeq: next - firmwareSeq });
  return fresh;
}

// The epoch the sample is numbered on: anchored afresh after a reconnect (at the present) or a
// resume (right after the last sample), or the device's first, at the time it joined.
function anchoredEpoch(at: SampleAtHand, epoch: SensorSequenceEpoch | undefined): SensorSequenceEpoch {
  const { s, deviceId, hz } = at;
  if (s.reconnectReanchorDeviceIds.has(deviceId)) {
    let next = Math.max(0, seqAtSeconds(getCurrentElapsedTime(s, at.now), hz), seqAtSeconds(s.presentationRevealTime, hz));
    if (epoch && epoch.lastEffectiveSeq !== null) next = Math.max(next, epoch.lastEffectiveSeq + 1);
    s.reconnectReanchorDeviceIds.delete(deviceId);
    return reanchorAt(at, epoch, epoch?.lastEffectiveSeq ?? null, next, '[collection_reconnect_sequence_reanchored]');
  }
  if (s.resumeReanchorDeviceIds.has(deviceId)) {
    const next = epoch && epoch.lastEffectiveSeq !== null ? epoch.lastEffectiveSeq + 1 : seqAtSeconds(s.presentationRevealTime, hz);
    s.resumeReanchorDeviceIds.delete(deviceId);
    return reanchorAt(at, epoch, epoch?.lastEffectiveSeq ?? null, next, '[collection_pause_sequence_reanchored]');
  }
  if (epoch) return epoch;
  const first = seqAtSeconds(s.joinedAtSec.get(deviceId) ?? 0, hz);
  const initial = { baseEffectiveSeq: first - at.firmwareSeq, lastFirmwareSeq: null, lastEffectiveSeq: null, anchoredAtSec: round6(first / hz) };
  s.sequenceEpochs.set(deviceId, initial);
  at.log('[collection_initial_sequence_anchored]', {
    deviceId,
    rawSampleSeq: at.firmwareSeq,
    firstEffectiveSeq: first,
    baseEffectiveSeq: initial.baseEffectiveSeq,
    anchoredAtSec: initial.anchoredAtSec,
  });
  return initial;
}

// Numbering afresh from the present: a module's restart, or a run of refusals that only a
// restart explains. The device's join time moves to the present and its filter starts again.
function restartAtPresent(at: SampleAtHand, base: SensorSequenceEpoch): SensorSequenceEpoch {
  const { s, deviceId, now } = at;
  const anchored = anchorDeviceSequenceAtSessionTime(s, deviceId, getCurrentElapsedTime(s, now), now, at.hooks);
  const restartSeq = seqAtSeconds(anchored, at.hz);
  s.clockFilters.delete(deviceId);
  const fresh = { ...s.sequenceEpochs.get(deviceId)!, baseEffectiveSeq: restartSeq - at.firmwareSeq, lastFirmwareSeq: null, leftLine: undefined, renumberExpected: false };
  s.sequenceEpochs.set(deviceId, fresh);
  at.log('[acquisition_seq_restart_reanchored]', {
    deviceId,
    rawSampleSeq: at.firmwareSeq,
    previousFirmwareSeq: base.lastFirmwareSeq,
    packetGapMs: packetGapMs(at),
    restartEffectiveSeq: restartSeq,
    baseEffectiveSeq: fresh.baseEffectiveSeq,
    anchoredAtSec: anchored,
  });
  return fresh;
}

// A low number after a silence, or once the host has told the module to start again.
function looksRestarted(at: SampleAtHand, epoch: SensorSequenceEpoch): boolean {
  const last = epoch.lastFirmwareSeq;
  const seq = at.firmwareSeq;
  return last !== null && seq <= last && seq <= Math.max(8, 2 * at.entry.batchSampleCount) && (epoch.renumberExpected || packetGapMs(at) >= 650);
}

type Refusal = 'duplicate_or_out_of_order' | 'effective_seq_not_monotonic';

// Why the epoch cannot take the sample: its number, or its effective number, does not move on.
function refusalOf(epoch: SensorSequenceEpoch, firmwareSeq: number): Refusal | null {
  if (epoch.lastFirmwareSeq !== null && firmwareSeq <= epoch.lastFirmwareSeq) return 'duplicate_or_out_of_order';
  if (epoch.lastEffectiveSeq !== null && epoch.baseEffectiveSeq + firmwareSeq <= epoch.lastEffectiveSeq) return 'effective_seq_not_monotonic';
  return null;
}

// The epoch that takes the sample, or null when it is refused. Keeps the device's run of
// refusals in a row; a long run is taken as a restart and numbered afresh from the present.
function epochTaking(at: SampleAtHand, epoch: SensorSequenceEpoch): SensorSequenceEpoch | null {
  const { s, deviceId, firmwareSeq } = at;
  let why = refusalOf(epoch, firmwareSeq);
  const run = s.refusedRuns.get(deviceId);
  if (why && run && run.count + 1 >= refusedRunLimit(at.hz)) {
    console.warn('[acquisition_samples_refused_run]', {
      deviceId,
      refusedInARow: run.count,
      reason: run.reason,
      rawSampleSeq: firmwareSeq,
      previousFirmwareSeq: epoch.lastFirmwareSeq,
    });
    at.hooks.refusedRun?.(deviceId, run.count, run.reason);
    s.refusedRuns.delete(deviceId);
    epoch = restartAtPresent(at, epoch);
    why = refusalOf(epoch, firmwareSeq);
  }
  if (why) {
    if (why === 'duplicate_or_out_of_order')
      at.log('[acquisition_seq_duplicate_or_out_of_order]', {
        deviceId,
        previousFirmwareSeq: epoch.lastFirmwareSeq,
        actualFirmwareSeq: firmwareSeq,
        baseEffectiveSeq: epoch.baseEffectiveSeq,
      });
    else
      at.log('[acquisition_effective_seq_not_monotonic]', {
        deviceId,
        previousEffectiveSeq: epoch.lastEffectiveSeq,
        actualEffectiveSeq: epoch.baseEffectiveSeq + firmwareSeq,
        rawSampleSeq: firmwareSeq,
        baseEffectiveSeq: epoch.baseEffectiveSeq,
      });
    s.refusedRuns.set(deviceId, { count: (run?.count ?? 0) + 1, reason: why });
    return null;
  }
  s.refusedRuns.delete(deviceId);
  return epoch;
}

// The sample's effective number. The epoch keeps it as its last, with the pause so far, and
// forgets the line it left; missing numbers before it are reported.
function takeOnEpoch(at: SampleAtHand, epoch: SensorSequenceEpoch): number {
  const { firmwareSeq } = at;
  const lastFirmwareSeq = epoch.lastFirmwareSeq;
  const effectiveSeq = epoch.baseEffectiveSeq + firmwareSeq;
  if (lastFirmwareSeq !== null && firmwareSeq > lastFirmwareSeq + 1) {
    console.warn('[acquisition_seq_gap]', {
      deviceId: at.deviceId,
      expectedFirmwareSeq: lastFirmwareSeq + 1,
      actualFirmwareSeq: firmwareSeq,
      missingSamples: firmwareSeq - lastFirmwareSeq - 1,
      sessionReportHz: at.hz,
      baseEffectiveSeq: epoch.baseEffectiveSeq,
    });
  }
  epoch.lastFirmwareSeq = firmwareSeq;
  epoch.lastEffectiveSeq = effectiveSeq;
  epoch.pausedMsAtLast = at.s.accumulatedPausedMs;
  epoch.leftLine = undefined;
  return effectiveSeq;
}

// The first formal sample of the session fixes the time line's origin at its host time, and the
// presentation starts from there.
function fixTimelineOrigin(at: SampleAtHand, hostSampleSec: number, activeSec: number): void {
  const { s } = at;
  if (s.formalTimelineOriginActiveSec !== null) return;
  s.formalTimelineOriginActiveSec = hostSampleSec;
  s.firstFormalSampleAt = at.arrival;
  s.presentationRevealTime = 0;
  s.presentationStartAtMs = null;
  s.presentationBoundedWaitStartedAt = null;
  s.presentationBoundedLaggingDeviceIds.clear();
  s.lastVisualFrameAt = null;
  s.presentationPlaybackSpeed = 1;
  at.log('[formal_timeline_origin]', {
    deviceId: at.deviceId,
    packetActiveSec: activeSec,
    absoluteHostSampleSec: hostSampleSec,
    formalTimelineOriginActiveSec: hostSampleSec,
    elapsedTime: at.entry.sampleElapsedTimeSec ?? null,
    startToFirstFormalMs: s.chartStartAt === null ? null : at.arrival - s.chartStartAt,
  });
}

// The sample's time on the session's line: its host time (the batch's arrival, less what the
// batch says came after it) through the device's clock filter. Keeps the filter and the
// device's last shown time.
function placeOnSessionClock(at: SampleAtHand, effectiveSeq: number): number {
  const { s, deviceId, entry } = at;
  const activeSec = getActiveSessionTimeAt(s, at.arrival);
  const own = entry.sampleElapsedTimeSec;
  const last = entry.batchLastSampleElapsedTimeSec;
  const offset = finite(own) && finite(last) ? Math.max(0, last - own) : 0;
  const hostSampleSec = Math.max(0, activeSec - offset);
  fixTimelineOrigin(at, hostSampleSec, activeSec);
  const origin = s.formalTimelineOriginActiveSec ?? hostSampleSec;
  const period = devicePeriodSec(s, deviceId, at.firmwareSeq, own, entry.batchSampleIntervalSec, at.hz);
  const filter = s.clockFilters.get(deviceId);
  let observed = Math.max(0, hostSampleSec - origin);
  // A re-anchor starts a fresh filter at the host time, which the cut-out link loss or pause can
  // leave just behind this module's last stored sample: its rows must never run backwards.
  const lastShown = s.lastDisplayTime.get(deviceId);
  if (!filter && lastShown !== undefined) observed = Math.max(observed, lastShown + period);
  const arrivedSec = Math.max(0, activeSec - origin);
  const mapped = mapSampleClock(filter, effectiveSeq, observed, period, Math.max(observed, arrivedSec));
  s.clockFilters.set(deviceId, mapped.state);
  s.lastDisplayTime.set(deviceId, mapped.mappedTimeSec);
  return mapped.mappedTimeSec;
}

// What the ingest records of the sample: its point (null when refused), the rates and who took it.
function anchoredResult(at: SampleAtHand, sensor: TimelineSensor | null | undefined, point: LivePoint | null, elapsedTime: number): AnchoredSample {
  const { s, deviceId, hz } = at;
  const mac = s.sessionMacByDevice.get(deviceId) || sensor?.mac || '';
  const framePeriod = s.frameIntervals.get(deviceId)?.periodSec ?? null;
  const deviceReportHz = framePeriod !== null && outsideBand(framePeriod, hz) ? Math.max(1, Math.round(1 / framePeriod)) : hz;
  return {
    latestRawPoint: point,
    sessionReportHz: hz,
    deviceReportHz,
    firmwareSeq: at.firmwareSeq,
    physicalSensorId: physicalSensorKey({ deviceId, mac, name: sensor?.name ?? null }),
    sensorMac: mac,
    sensorIndex: sensor?.index ?? 1,
    elapsedTime,
  };
}

// A formal sample onto the session's time line: null when it is not taken at all (not formal, of
// an older ingest, or paused), a result without a point when its number is refused, else its
// point at its time.
export function anchorSampleSequence(
  s: AcquisitionSession,
  entry: PendingIngestEntry,
  sensor: TimelineSensor | null | undefined,
  value: number,
  now: number,
  hooks: TimelineSampleHooks,
): AnchoredSample | null {
  const deviceId = entry.deviceId;
  const formal = entry.packet.formal;
  if (formal && s.ingestOpen && s.dataPaused) {
    s.pausedDroppedSampleCountByDevice.set(deviceId, (s.pausedDroppedSampleCountByDevice.get(deviceId) ?? 0) + 1);
  }
  if (!formal || entry.ingestGeneration !== s.ingestGeneration) return null;

  const rawSeq = finite(entry.sampleSeq) ? entry.sampleSeq : (entry.packet.seq ?? NaN);
  const at: SampleAtHand = {
    s,
    entry,
    deviceId,
    firmwareSeq: Math.max(0, Math.round(rawSeq)),
    arrival: finite(entry.packetReceivedAt) ? entry.packetReceivedAt : entry.receivedAt,
    hz: sessionHz(s),
    now,
    hooks,
    log: logOf(hooks),
  };
  const known = s.sequenceEpochs.get(deviceId);
  if (!keptBeforeFreeze(at, known) && (!s.ingestOpen || s.dataPaused)) return null;

  let epoch = anchoredEpoch(at, continueLeftLine(at, known));
  if (looksRestarted(at, epoch)) epoch = restartAtPresent(at, epoch);
  const taking = epochTaking(at, epoch);
  if (!taking) return anchoredResult(at, sensor, null, NaN);
  const effectiveSeq = takeOnEpoch(at, taking);
  const timeSec = placeOnSessionClock(at, effectiveSeq);
  return anchoredResult(at, sensor, { t: timeSec, value, ph: value }, timeSec);
}
