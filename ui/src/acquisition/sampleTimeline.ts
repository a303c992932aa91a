// One session time line for every sensor: which formal samples are accepted, their effective
// sequence per device across restarts and reconnects, and the clock filter that maps them
// to seconds. Paused and link-lost time is cut out.
import { physicalSensorKey } from '../devices/sensorIdentity';
import { sessionHz, type AcquisitionSession, type SampleClockDiscipline, type SensorSequenceEpoch } from './sessionState';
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
  if (epoch) s.sequenceEpochs.set(deviceId, { baseEffectiveSeq: E, lastFirmwareSeq: null, lastEffectiveSeq: epoch.lastEffectiveSeq, anchoredAtSec: anchored });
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

export function map_sample_clock(
  previous: SampleClockDiscipline | null | undefined,
  effectiveSeq: number,
  hostObservationSec: number,
  nominalPeriodSec: number,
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
  const correction = Math.min(limit, Math.max(-limit, residual * 0.035));
  const mapped = round6(Math.max(previous.lastMappedTimeSec + 0.2 * P, predicted + correction));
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
}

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

export function anchor_sample_sequence(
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
  if (!formal || !s.ingestOpen || s.dataPaused || entry.ingestGeneration !== s.ingestGeneration) return null;

  const hz = sessionHz(s);
  const rawSeq = finite(entry.sampleSeq) ? entry.sampleSeq : (entry.packet.seq ?? NaN);
  const H = Math.max(0, Math.round(rawSeq));
  let epoch: SensorSequenceEpoch | undefined = s.sequenceEpochs.get(deviceId);

  const reanchor = (previous: number | null, next: number, tag: string): SensorSequenceEpoch => {
    const fresh = { baseEffectiveSeq: next - H, lastFirmwareSeq: null, lastEffectiveSeq: previous, anchoredAtSec: round6(next / hz) };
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

  const arrival = finite(entry.packetReceivedAt) ? entry.packetReceivedAt : entry.receivedAt;
  const L = epoch.lastFirmwareSeq;
  if (L !== null && H <= L) {
    const lastPacketAt = hooks.lastPacketAt(deviceId);
    const gap = lastPacketAt === null ? 0 : arrival - lastPacketAt;
    if (H <= Math.max(8, 2 * entry.batchSampleCount) && gap >= 650) {
      const anchored = anchorDeviceSequenceAtSessionTime(s, deviceId, getCurrentElapsedTime(s, now), now, hooks);
      const restartSeq = seqAtSeconds(anchored, hz);
      s.clockFilters.delete(deviceId);
      epoch = { ...s.sequenceEpochs.get(deviceId)!, baseEffectiveSeq: restartSeq - H, lastFirmwareSeq: null };
      s.sequenceEpochs.set(deviceId, epoch);
      log('[acquisition_seq_restart_reanchored]', {
        deviceId,
        rawSampleSeq: H,
        previousFirmwareSeq: L,
        packetGapMs: gap,
        restartEffectiveSeq: restartSeq,
        baseEffectiveSeq: epoch.baseEffectiveSeq,
        anchoredAtSec: anchored,
      });
    }
  }

  const lastF = epoch.lastFirmwareSeq;
  const Y = epoch.baseEffectiveSeq + H;
  if (lastF !== null && H <= lastF) {
    log('[acquisition_seq_duplicate_or_out_of_order]', { deviceId, previousFirmwareSeq: lastF, actualFirmwareSeq: H, baseEffectiveSeq: epoch.baseEffectiveSeq });
    return refused();
  }
  if (epoch.lastEffectiveSeq !== null && Y <= epoch.lastEffectiveSeq) {
    log('[acquisition_effective_seq_not_monotonic]', {
      deviceId,
      previousEffectiveSeq: epoch.lastEffectiveSeq,
      actualEffectiveSeq: Y,
      rawSampleSeq: H,
      baseEffectiveSeq: epoch.baseEffectiveSeq,
    });
    return refused();
  }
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
  const mapped = map_sample_clock(filter, Y, observed, period);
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
