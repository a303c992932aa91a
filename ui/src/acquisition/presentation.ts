// The visual clock: once per frame it decides the reveal time and releases due samples; the
// sensor records the charts draw are rewritten from the buffers at most 30 times a second.
import { physicalSensorKey } from '../devices/sensorIdentity';
import type { SensorStore } from '../devices/sensorStore';
import type { AttachedSensor } from '../devices/attachedSensor';
import type { FrameLoop } from './frameLoop';
import {
  COMMIT_INTERVAL_MS,
  MAX_STEP_SEC,
  bufferStaleThresholdMs,
  BOUNDED_WAIT_MS,
  computeReveal,
  releaseBufferedPoints,
  type RevealOutcome,
  type RevealSensor,
} from './liveBuffers';
import { getActiveSessionTimeAt } from './sampleTimeline';
import { sessionHz, type AcquisitionSession } from './sessionState';

export interface PresentationPorts {
  session: AcquisitionSession;
  sensors: SensorStore;
  // the visual clock and the commit are stages of the page's one frame callback
  frame: Pick<FrameLoop, 'request' | 'cancel' | 'isRequested'>;
  metric(stage: string, message: string): void;
  // Sensor records were rewritten from the buffers: the live charts take their curves.
  committed(): void;
}

// Card readings reach the page's root (and with it every view that shows them) at most this
// often while the curves move; a root render costs the whole page.
const VALUE_COMMIT_INTERVAL_MS = 200;

const LOOP_PHASES = new Set(['starting', 'running', 'pausing', 'paused', 'resuming', 'link_lost']);

export class PresentationController {
  private commitTimer: ReturnType<typeof setTimeout> | null = null;
  private lastCommitAt = 0;
  private lastValueCommitAt = 0;
  private lastDiagAt = 0;

  constructor(private readonly p: PresentationPorts) {}

  startLoop() {
    this.p.frame.request('visual');
  }

  stopLoop() {
    this.p.frame.cancel('visual');
    this.p.session.lastVisualFrameAt = null;
  }

  private expectedSensors(): AttachedSensor[] {
    const s = this.p.session;
    return this.p.sensors.connected().filter((x) => {
      const id = physicalSensorKey({ deviceId: x.deviceId, mac: s.sessionMacByDevice.get(x.deviceId) || x.mac, name: x.name });
      if (!s.participants.has(id)) return false;
      const st = s.deviceCollectingState.get(id);
      return !st || (st.desired !== false && st.reported !== false && !st.error);
    });
  }

  // The frame loop's visual stage.
  tickVisualFrame(now = Date.now()) {
    const s = this.p.session;
    if (!LOOP_PHASES.has(s.phase) || s.chartStartAt === null) return;
    const next = () => this.p.frame.request('visual');
    if (s.presentationFrozen || s.dataPaused) {
      s.lastVisualFrameAt = null;
      return next();
    }
    const step = s.lastVisualFrameAt === null ? 0 : Math.min(MAX_STEP_SEC, Math.max(0, (now - s.lastVisualFrameAt) / 1000));
    s.lastVisualFrameAt = now;
    const hz = sessionHz(s);
    const expected = this.expectedSensors();
    const available: RevealSensor[] = [];
    for (const x of expected) {
      const b = s.buffers.get(x.deviceId);
      if (!b || b.receivedRawPoints.length === 0) continue;
      available.push({
        deviceId: x.deviceId,
        latestSec: b.receivedRawPoints[b.receivedRawPoints.length - 1].t,
        lastPacketAt: b.lastPacketAt,
        staleThresholdMs: bufferStaleThresholdMs(b, hz),
      });
    }
    if (available.length === 0 || s.formalTimelineOriginActiveSec === null) return next();
    const outcome = computeReveal(
      {
        presentationStartAtMs: s.presentationStartAtMs,
        revealTime: s.presentationRevealTime,
        playbackSpeed: s.presentationPlaybackSpeed,
        boundedWaitStartedAt: s.presentationBoundedWaitStartedAt,
        lagging: s.presentationBoundedLaggingDeviceIds,
        quarantined: s.presentationQuarantinedDeviceIds,
      },
      {
        now,
        stepSec: step,
        hz,
        expectedCount: expected.length,
        available,
        timelineNowSec: Math.max(0, getActiveSessionTimeAt(s, now) - s.formalTimelineOriginActiveSec),
        sessionStartAt: s.chartStartAt,
      },
    );
    const st = outcome.state;
    s.presentationStartAtMs = st.presentationStartAtMs;
    s.presentationRevealTime = st.revealTime;
    s.presentationPlaybackSpeed = st.playbackSpeed;
    s.presentationBoundedWaitStartedAt = st.boundedWaitStartedAt;
    s.presentationBoundedLaggingDeviceIds = st.lagging;
    s.presentationQuarantinedDeviceIds = st.quarantined;
    for (const id of outcome.rejoined) console.info('[presentation_sync_rejoined]', { deviceId: id, fixedTargetSec: outcome.targetSec });
    if (outcome.isolated.length)
      console.info('[presentation_sync_isolated]', {
        laggingDeviceIds: outcome.isolated,
        fixedTargetSec: outcome.targetSec,
        commonFrontierSec: outcome.commonFrontierSec,
        bestFrontierSec: outcome.bestFrontierSec,
      });
    if (outcome.waiting) return next();
    if (now - this.lastDiagAt >= 1000) {
      this.lastDiagAt = now;
      const timelineNowSec = Math.max(0, getActiveSessionTimeAt(s, now) - s.formalTimelineOriginActiveSec);
      const record = presentationDelayDiag(s, {
        now,
        hz,
        expectedCount: expected.length,
        available,
        outcome,
        timelineNowSec,
        committedTail: (id) => lastTime(this.p.sensors.get(id)?.points),
      });
      console.debug('[presentation_delay_diag]', record);
      this.p.metric('presentation_delay_diag', JSON.stringify(record));
    }
    let dirty = false;
    for (const a of available) {
      const b = s.buffers.get(a.deviceId)!;
      if (releaseBufferedPoints(b, st.revealTime)) {
        b.curveDirty = true;
        dirty = true;
      }
      if (b.points.length && s.firstCurveVisibleAt === null) {
        s.firstCurveVisibleAt = now;
        console.info('[first_curve_visible]', {
          firstFormalToCurveVisibleMs: s.firstFormalSampleAt === null ? null : now - s.firstFormalSampleAt,
          revealSec: st.revealTime,
          fixedTargetSec: outcome.targetSec,
        });
      }
    }
    if (dirty || [...s.buffers.values()].some((b) => b.valueDirty || b.curveDirty)) this.scheduleUiSync();
    next();
  }

  // A commit in the frame loop's commit stage, no sooner than the commit interval allows.
  scheduleUiSync() {
    if (this.p.frame.isRequested('commit') || this.commitTimer !== null) return;
    const wait = COMMIT_INTERVAL_MS - (Date.now() - this.lastCommitAt);
    const frame = () => {
      this.commitTimer = null;
      this.p.frame.request('commit');
    };
    if (wait > 1) this.commitTimer = setTimeout(frame, wait);
    else frame();
  }

  cancelUiSync() {
    this.p.frame.cancel('commit');
    if (this.commitTimer !== null) clearTimeout(this.commitTimer);
    this.commitTimer = null;
  }

  // `paceValues`: card readings wait for their interval (the final flush of a session does not).
  syncUiFromBuffer(paceValues = false) {
    const now = Date.now();
    this.lastCommitAt = now;
    const valuesDue = !paceValues || now - this.lastValueCommitAt >= VALUE_COMMIT_INTERVAL_MS;
    const updates: AttachedSensor[] = [];
    const curveOnly: AttachedSensor[] = [];
    let valuesCommitted = false;
    for (const [deviceId, b] of this.p.session.buffers) {
      const curve = b.curveDirty;
      const value = b.valueDirty && valuesDue;
      if (!value && !curve) continue;
      b.curveDirty = false;
      if (value) {
        b.valueDirty = false;
        valuesCommitted = true;
      }
      const record = this.p.sensors.get(deviceId);
      if (!record) continue;
      const next: AttachedSensor = { ...record };
      if (curve && b.hasVisualFrame) {
        next.points = [...b.points];
        next.rawPoints = b.releasedRawPoints;
        b.releasedShared = true;
      }
      if (curve) {
        next.lodSource = b.displayLod;
        next.lodVersion = b.displayLod.version;
        next.liveTailPoint = b.renderTailPoint;
      }
      if (value) {
        next.value = b.value;
        next.ph = b.ph;
        next.kind = b.sensorKind as AttachedSensor['kind'];
        next.channelKey = b.channelKey;
        next.unit = b.unit;
        next.currentMv = b.currentMv;
        next.batteryPct = b.batteryPct;
        next.temperatureC = b.temperatureC;
        next.lastActivityAt = b.lastActivityAt;
      }
      // A curve that keeps drawing from the same cache changes nothing the page shows outside
      // the charts and the table; its first points (or a new cache) do.
      const curveMoved = !value && record.points.length > 0 && next.points.length > 0 && record.lodSource === next.lodSource;
      (curveMoved ? curveOnly : updates).push(next);
    }
    if (valuesCommitted) this.lastValueCommitAt = now;
    this.p.sensors.replaceMany(updates);
    this.p.sensors.replaceLive(curveOnly);
    if (updates.length || curveOnly.length) this.p.committed();
  }

  dispose() {
    this.stopLoop();
    this.cancelUiSync();
  }
}

const round3 = (x: number) => (Number.isFinite(x) ? Math.round(x * 1000) / 1000 : x);
const round = (x: number | null | undefined, digits: number) => (typeof x === 'number' && Number.isFinite(x) ? Number(x.toFixed(digits)) : null);
const lastTime = (points: readonly { t: number }[] | undefined) => (points && points.length ? points[points.length - 1].t : null);
const sinceStart = (at: number | null, from: number | null) => (at === null || from === null ? null : at - from);

export interface DiagInput {
  now: number;
  hz: number;
  expectedCount: number;
  available: RevealSensor[];
  outcome: RevealOutcome;
  timelineNowSec: number;
  committedTail(deviceId: string): number | null;
}

// Once a second: where the reveal stands against the data and the page, overall and per sensor.
export function presentationDelayDiag(s: AcquisitionSession, d: DiagInput) {
  const { outcome: o, now } = d;
  const st = o.state;
  const sync = new Set(o.syncIds);
  const tails = o.syncIds.map(d.committedTail).filter((t): t is number => t !== null);
  const commonTail = tails.length ? Math.min(...tails) : null;
  return {
    phase: s.phase,
    reportHz: d.hz,
    expectedCount: d.expectedCount,
    availableCount: d.available.length,
    syncCount: sync.size,
    timelineNowSec: round3(d.timelineNowSec),
    fixedTargetSec: round3(o.targetSec),
    commonFrontierSec: round3(o.commonFrontierSec),
    frontierSpreadSec: round3(o.bestFrontierSec - o.commonFrontierSec),
    revealSec: round3(st.revealTime),
    actualDisplayDelaySec: round3(d.timelineNowSec - st.revealTime),
    dataLeadToFixedTargetSec: round3(o.commonFrontierSec - o.targetSec),
    uiCommittedCommonTailSec: commonTail === null ? null : round3(commonTail),
    uiCommitLagSec: commonTail === null ? null : round3(st.revealTime - commonTail),
    playbackSpeed: st.playbackSpeed,
    boundedSyncWaitActive: st.boundedWaitStartedAt !== null,
    boundedSyncWaitElapsedMs: st.boundedWaitStartedAt === null ? 0 : now - st.boundedWaitStartedAt,
    boundedSyncWaitLimitMs: BOUNDED_WAIT_MS,
    boundedSyncLaggingDeviceIds: [...st.lagging],
    quarantinedDeviceIds: [...st.quarantined],
    formalTimelineOriginActiveSec: round(s.formalTimelineOriginActiveSec, 3),
    startToCommandCompleteMs: sinceStart(s.collectingCommandCompletedAt, s.collectingStartRequestedAt),
    startToFirstFormalMs: sinceStart(s.firstFormalSampleAt, s.collectingStartRequestedAt),
    firstFormalToCurveVisibleMs: sinceStart(s.firstCurveVisibleAt, s.firstFormalSampleAt),
    devices: d.available.map((a, i) => {
      const b = s.buffers.get(a.deviceId);
      const filter = s.clockFilters.get(a.deviceId);
      const tail = d.committedTail(a.deviceId);
      return {
        index: i + 1,
        deviceId: a.deviceId,
        latestRawSec: round3(a.latestSec),
        dataLeadToFixedTargetSec: round3(a.latestSec - o.targetSec),
        uiCommittedTailSec: tail === null ? null : round3(tail),
        revealToUiCommitSec: tail === null ? null : round3(st.revealTime - tail),
        lastPacketAgeMs: a.lastPacketAt === null ? null : now - a.lastPacketAt,
        batchCount: b?.lastBatchCount ?? null,
        observedPacketIntervalSec: round(b?.observedPacketIntervalSec, 3),
        clockEstimatedHz: filter && filter.estimatedPeriodSec > 0 ? round(1 / filter.estimatedPeriodSec, 4) : null,
        clockResidualMs: filter ? round(filter.lastResidualSec * 1000, 2) : null,
        boundedSyncLagging: st.lagging.has(a.deviceId),
        quarantined: st.quarantined.has(a.deviceId),
      };
    }),
  };
}
