// The visual clock: once per frame it decides the reveal time and releases due samples; the
// sensor records the charts draw are rewritten from the buffers at most 30 times a second.
import { physicalSensorKey } from '../devices/sensorIdentity';
import type { SensorStore } from '../devices/sensorStore';
import type { AttachedSensor } from '../devices/attachedSensor';
import type { FrameScheduler } from './packetIngest';
import {
  COMMIT_INTERVAL_MS,
  MAX_STEP_SEC,
  bufferStaleThresholdMs,
  computeReveal,
  releaseBufferedPoints,
  type RevealSensor,
} from './liveBuffers';
import { getActiveSessionTimeAt } from './sampleTimeline';
import { sessionHz, type AcquisitionSession } from './sessionState';

export interface PresentationPorts {
  session: AcquisitionSession;
  sensors: SensorStore;
  frames: FrameScheduler;
  metric(stage: string, message: string): void;
}

const LOOP_PHASES = new Set(['starting', 'running', 'pausing', 'paused', 'resuming', 'link_lost']);

export class PresentationController {
  private tickHandle: unknown = null;
  private commitFrame: unknown = null;
  private commitTimer: ReturnType<typeof setTimeout> | null = null;
  private lastCommitAt = 0;
  private lastDiagAt = 0;

  constructor(private readonly p: PresentationPorts) {}

  startLoop() {
    if (this.tickHandle !== null) return;
    this.tickHandle = this.p.frames.request(() => this.tickVisualFrame());
  }

  stopLoop() {
    if (this.tickHandle !== null) this.p.frames.cancel(this.tickHandle);
    this.tickHandle = null;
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

  tickVisualFrame(now = Date.now()) {
    this.tickHandle = null;
    const s = this.p.session;
    if (!LOOP_PHASES.has(s.phase) || s.chartStartAt === null) return;
    const next = () => {
      this.tickHandle = this.p.frames.request(() => this.tickVisualFrame());
    };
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
      const record = {
        phase: s.phase,
        reportHz: hz,
        expectedCount: expected.length,
        availableCount: available.length,
        syncCount: outcome.syncIds.length,
        fixedTargetSec: round3(outcome.targetSec),
        commonFrontierSec: round3(outcome.commonFrontierSec),
        revealSec: round3(st.revealTime),
        playbackSpeed: st.playbackSpeed,
        quarantinedDeviceIds: [...st.quarantined],
      };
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

  scheduleUiSync() {
    if (this.commitFrame !== null || this.commitTimer !== null) return;
    const wait = COMMIT_INTERVAL_MS - (Date.now() - this.lastCommitAt);
    const frame = () => {
      this.commitTimer = null;
      this.commitFrame = this.p.frames.request(() => {
        this.commitFrame = null;
        this.syncUiFromBuffer();
      });
    };
    if (wait > 1) this.commitTimer = setTimeout(frame, wait);
    else frame();
  }

  cancelUiSync() {
    if (this.commitFrame !== null) this.p.frames.cancel(this.commitFrame);
    if (this.commitTimer !== null) clearTimeout(this.commitTimer);
    this.commitFrame = null;
    this.commitTimer = null;
  }

  syncUiFromBuffer() {
    this.lastCommitAt = Date.now();
    const updates: AttachedSensor[] = [];
    for (const [deviceId, b] of this.p.session.buffers) {
      if (!b.valueDirty && !b.curveDirty) continue;
      const curve = b.curveDirty;
      const value = b.valueDirty;
      b.curveDirty = false;
      b.valueDirty = false;
      const record = this.p.sensors.get(deviceId);
      if (!record) continue;
      const next: AttachedSensor = { ...record };
      if (curve && b.hasVisualFrame) {
        next.points = [...b.points];
        next.rawPoints = [...b.releasedRawPoints];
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
      updates.push(next);
    }
    this.p.sensors.replaceMany(updates);
  }

  dispose() {
    this.stopLoop();
    this.cancelUiSync();
  }
}

const round3 = (x: number) => (Number.isFinite(x) ? Math.round(x * 1000) / 1000 : x);
