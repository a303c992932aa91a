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

export function anchorSampleSequence(
  s: AcquisitionSession,
  entry: PendingIngestEntry,
  sensor: TimelineSensor | null | undefined,
  value: number,
  now: number,
  hooks: TimelineSampleHooks,
): AnchoredSample | null {
  const log = logOf(hooks);
  const deviceId = entry.deviceId;
  const formal = entry.packet.formal;
  if (formal && s.ingestOpen && s.dataPaused) {
    s.pausedDroppedSampleCountByDevice.set(deviceId, (s.pausedDroppedSampleCountByDevice.get(deviceId) ?? 0) + 1);
  }
  if (!formal || entry.ingestGeneration !== s.ingestGeneration) return null;

  const hz = sessionHz(s);
  const rawSeq = finite(entry.sampleSeq) ? entry.sampleSeq : (entry.packet.seq ?? NaN);
  const H = Math.max(0, Math.round(rawSeq));
  const arrival = finite(entry.packetReceivedAt) ? entry.packetReceivedAt : entry.receivedAt;
  let epoch: SensorSequenceEpoch | undefined = s.sequenceEpochs.get(deviceId);

  // Where a sample numbered on from the device's last accepted one lies on its line, when that is
  // no later than `bound` (give or take `slack`).
  const onOwnLine = (e: SensorSequenceEpoch, lastF: number, f: SampleClockDiscipline, bound: number, slack: number) => {
    const placed = f.lastMappedTimeSec + (e.baseEffectiveSeq + H - f.lastEffectiveSeq) * f.estimatedPeriodSec;
    return H > lastF && placed <= bound + slack ? placed : null;
  };
  const presentAt = () => getActiveSessionTimeAt(s, arrival) - (s.formalTimelineOriginActiveSec ?? 0);
  // While every link is lost nothing new is taken, but a module that went quiet before the
  // freeze and sends what it kept meanwhile is filling live session time.
  const filter0 = s.clockFilters.get(deviceId);
  const keptBeforeFreeze =
    s.phase === 'link_lost' && !s.ingestOpen && !!epoch && epoch.lastFirmwareSeq !== null && !!filter0 && onOwnLine(epoch, epoch.lastFirmwareSeq, filter0, presentAt(), 0) !== null;
  if (!keptBeforeFreeze && (!s.ingestOpen || s.dataPaused)) return null;

  // A module back from a silence that numbers on sends first what it kept meanwhile: those
  // samples, and the live ones after them, belong where its old numbering puts them, which is
  // no later than now (and, across a cut-out link loss, no later than the cut).
  const left = epoch && epoch.lastFirmwareSeq === null ? epoch.leftLine : undefined;
  if (epoch && left && s.formalTimelineOriginActiveSec !== null) {
    const f = left.filter;
    const present = presentAt();
    const bound = s.accumulatedPausedMs > left.pausedMsAtLast ? Math.min(present, epoch.anchoredAtSec) : present;
    const placed = onOwnLine({ ...epoch, baseEffectiveSeq: left.baseEffectiveSeq }, left.lastFirmwareSeq, f, bound, 2 / hz);
    if (placed !== null && left.baseEffectiveSeq + H > (epoch.lastEffectiveSeq ?? -1)) {
      epoch = {
        baseEffectiveSeq: left.baseEffectiveSeq,
        lastFirmwareSeq: left.lastFirmwareSeq,
        lastEffectiveSeq: epoch.lastEffectiveSeq,
        anchoredAtSec: epoch.anchoredAtSec,
        renumberExpected: epoch.renumberExpected,
        pausedMsAtLast: left.pausedMsAtLast,
      };
      s.sequenceEpochs.set(deviceId, epoch);
      s.clockFilters.set(deviceId, f);
      s.reconnectReanchorDeviceIds.delete(deviceId);
      s.resumeReanchorDeviceIds.delete(deviceId);
      log('[acquisition_seq_line_continued]', {
        deviceId,
        rawSampleSeq: H,
        previousFirmwareSeq: left.lastFirmwareSeq,
        baseEffectiveSeq: left.baseEffectiveSeq,
        placedAtSec: round6(placed),
      });
    }
  }

  const reanchor = (previous: number | null, next: number, tag: string): SensorSequenceEpoch => {
    const fresh = { baseEffectiveSeq: next - H, lastFirmwareSeq: null, lastEffectiveSeq: previous, anchoredAtSec: round6(next / hz), renumberExpected: epoch?.renumberExpected };
    s.sequenceEpochs.set(deviceId, fresh);
    s.clockFilters.delete(deviceId);
    log(tag, { deviceId, rawSampleSeq: H, previousEffectiveSeq: previous, nextEffectiveSeq: next, baseEffectiveSeq: next - H });
    return fresh;
  };

  if (s.reconnectReanchorDeviceIds.has(deviceId)) {
    let next = Math.max(0, seqAtSeconds(getCurrentElapsedTime(s, now), hz), seqAtSeconds(s.presentationRevealTime, hz));
    if (epoch && epoch.lastEffectiveSeq !== null) next = Math.max(next, epoch.lastEffectiveSeq + 1);
    s.reconnectReanchorDeviceIds.delete(deviceId);
    epoch = reanchor(epoch?.lastEffectiveSeq ?? null, next, '[collection_reconnect_sequence_reanchored]');
  } else if (s.resumeReanchorDeviceIds.has(deviceId)) {
    const next = epoch && epoch.lastEffectiveSeq !== null ? epoch.lastEffectiveSeq + 1 : seqAtSeconds(s.presentationRevealTime, hz);
    s.resumeReanchorDeviceIds.delete(deviceId);
    epoch = reanchor(epoch?.lastEffectiveSeq ?? null, next, '[collection_pause_sequence_reanchored]');
  } else if (!epoch) {
    const first = seqAtSeconds(s.joinedAtSec.get(deviceId) ?? 0, hz);
    epoch = { baseEffectiveSeq: first - H, lastFirmwareSeq: null, lastEffectiveSeq: null, anchoredAtSec: round6(first / hz) };
    s.sequenceEpochs.set(deviceId, epoch);
    log('[collection_initial_sequence_anchored]', {
      deviceId,
      rawSampleSeq: H,
      firstEffectiveSeq: first,
      baseEffectiveSeq: epoch.baseEffectiveSeq,
      anchoredAtSec: epoch.anchoredAtSec,
    });
  }

  // Numbering afresh from the present: a module's restart, or a run of refusals that only a
  // restart explains.
  const restartAtPresent = (base: SensorSequenceEpoch): SensorSequenceEpoch => {
    const anchored = anchorDeviceSequenceAtSessionTime(s, deviceId, getCurrentElapsedTime(s, now), now, hooks);
    const restartSeq = seqAtSeconds(anchored, hz);
    s.clockFilters.delete(deviceId);
    const fresh = { ...s.sequenceEpochs.get(deviceId)!, baseEffectiveSeq: restartSeq - H, lastFirmwareSeq: null, leftLine: undefined, renumberExpected: false };
    s.sequenceEpochs.set(deviceId, fresh);
    log('[acquisition_seq_restart_reanchored]', {
      deviceId,
      rawSampleSeq: H,
      previousFirmwareSeq: base.lastFirmwareSeq,
      packetGapMs: gapMs(),
      restartEffectiveSeq: restartSeq,
      baseEffectiveSeq: fresh.baseEffectiveSeq,
      anchoredAtSec: anchored,
    });
    return fresh;
  };
  function gapMs() {
    const lastPacketAt = hooks.lastPacketAt(deviceId);
    return lastPacketAt === null ? 0 : arrival - lastPacketAt;
  }

  const L = epoch.lastFirmwareSeq;
  // A low sequence after a silence, or once the host has told the module to start again.
  if (L !== null && H <= L && H <= Math.max(8, 2 * entry.batchSampleCount) && (epoch.renumberExpected || gapMs() >= 650)) epoch = restartAtPresent(epoch);

  const refusal = (e: SensorSequenceEpoch) => {
    if (e.lastFirmwareSeq !== null && H <= e.lastFirmwareSeq) return 'duplicate_or_out_of_order';
    if (e.lastEffectiveSeq !== null && e.baseEffectiveSeq + H <= e.lastEffectiveSeq) return 'effective_seq_not_monotonic';
    return null;
  };
  let why = refusal(epoch);
  const run = s.refusedRuns.get(deviceId);
  if (why && run && run.count + 1 >= refusedRunLimit(hz)) {
    console.warn('[acquisition_samples_refused_run]', { deviceId, refusedInARow: run.count, reason: run.reason, rawSampleSeq: H, previousFirmwareSeq: epoch.lastFirmwareSeq });
    hooks.refusedRun?.(deviceId, run.count, run.reason);
    s.refusedRuns.delete(deviceId);
    epoch = restartAtPresent(epoch);
    why = refusal(epoch);
  }
  if (why) {
    if (why === 'duplicate_or_out_of_order')
      log('[acquisition_seq_duplicate_or_out_of_order]', { deviceId, previousFirmwareSeq: epoch.lastFirmwareSeq, actualFirmwareSeq: H, baseEffectiveSeq: epoch.baseEffectiveSeq });
    else
      log('[acquisition_effective_seq_not_monotonic]', {
        deviceId,
        previousEffectiveSeq: epoch.lastEffectiveSeq,
        actualEffectiveSeq: epoch.baseEffectiveSeq + H,
        rawSampleSeq: H,
        baseEffectiveSeq: epoch.baseEffectiveSeq,
      });
    s.refusedRuns.set(deviceId, { count: (run?.count ?? 0) + 1, reason: why });
    return refused();
  }
  s.refusedRuns.delete(deviceId);
  const lastF = epoch.lastFirmwareSeq;
  const Y = epoch.baseEffectiveSeq + H;
  if (lastF !== null && H > lastF + 1) {
    console.warn('[acquisition_seq_gap]', {
      deviceId,
      expectedFirmwareSeq: lastF + 1,
      actualFirmwareSeq: H,
      missingSamples: H - lastF - 1,
      sessionReportHz: hz,
      baseEffectiveSeq: epoch.baseEffectiveSeq,
    });
  }
  epoch.lastFirmwareSeq = H;
  epoch.lastEffectiveSeq = Y;
  epoch.pausedMsAtLast = s.accumulatedPausedMs;
  epoch.leftLine = undefined;

  const active = getActiveSessionTimeAt(s, arrival);
  const own = entry.sampleElapsedTimeSec;
  const last = entry.batchLastSampleElapsedTimeSec;
  const offset = finite(own) && finite(last) ? Math.max(0, last - own) : 0;
  const h = Math.max(0, active - offset);
  if (s.formalTimelineOriginActiveSec === null) {
    s.formalTimelineOriginActiveSec = h;
    s.firstFormalSampleAt = arrival;
    s.presentationRevealTime = 0;
    s.presentationStartAtMs = null;
    s.presentationBoundedWaitStartedAt = null;
    s.presentationBoundedLaggingDeviceIds.clear();
    s.lastVisualFrameAt = null;
    s.presentationPlaybackSpeed = 1;
    log('[formal_timeline_origin]', {
      deviceId,
      packetActiveSec: active,
      absoluteHostSampleSec: h,
      formalTimelineOriginActiveSec: h,
      elapsedTime: own ?? null,
      startToFirstFormalMs: s.chartStartAt === null ? null : arrival - s.chartStartAt,
    });
  }
  const period = devicePeriodSec(s, deviceId, H, own, entry.batchSampleIntervalSec, hz);
  const filter = s.clockFilters.get(deviceId);
  let observed = Math.max(0, h - s.formalTimelineOriginActiveSec);
  // A re-anchor starts a fresh filter at the host time, which the cut-out link loss or pause can
  // leave just behind this module's last stored sample: its rows must never run backwards.
  const lastShown = s.lastDisplayTime.get(deviceId);
  if (!filter && lastShown !== undefined) observed = Math.max(observed, lastShown + period);
  const arrivedSec = Math.max(0, active - s.formalTimelineOriginActiveSec);
  const mapped = mapSampleClock(filter, Y, observed, period, Math.max(observed, arrivedSec));
  s.clockFilters.set(deviceId, mapped.state);
  s.lastDisplayTime.set(deviceId, mapped.mappedTimeSec);
  return result({ t: mapped.mappedTimeSec, value, ph: value }, mapped.mappedTimeSec);

  function identity() {
    const mac = s.sessionMacByDevice.get(deviceId) || sensor?.mac || '';
    return {
      physicalSensorId: physicalSensorKey({ deviceId, mac, name: sensor?.name ?? null }),
      sensorMac: mac,
      sensorIndex: sensor?.index ?? 1,
    };
  }
  function result(point: LivePoint | null, elapsedTime: number): AnchoredSample {
    const framePeriod = s.frameIntervals.get(deviceId)?.periodSec ?? null;
    const deviceReportHz = framePeriod !== null && outsideBand(framePeriod, hz) ? Math.max(1, Math.round(1 / framePeriod)) : hz;
    return { latestRawPoint: point, sessionReportHz: hz, deviceReportHz, firmwareSeq: H, ...identity(), elapsedTime };
  }
  function refused(): AnchoredSample {
    return result(null, NaN);
  }
}
