// The working values of one acquisition session: mutable fields that the timeline, the
// barriers, the presentation and the persistence read and write. Nothing here redraws the
// interface; only the phase is mirrored into rendered state by its owner.
import type { SensorLiveBuffer } from './liveBuffers';

export type AcquisitionPhase = 'idle' | 'starting' | 'running' | 'pausing' | 'paused' | 'resuming' | 'link_lost' | 'stopping';

export interface SensorSequenceEpoch {
  baseEffectiveSeq: number;
  lastFirmwareSeq: number | null;
  lastEffectiveSeq: number | null;
  anchoredAtSec: number;
  // The numbering the device was on before this epoch began, while nothing is accepted on the new
  // one: a module back from a silence may number on and first send what it kept meanwhile.
  leftLine?: LeftSequenceLine;
  // The host has told the module to start again, so a low sequence right after it is a restart.
  renumberExpected?: boolean;
  // Paused time (ms) when its last sample was accepted: what was cut out since then.
  pausedMsAtLast?: number;
}

export interface LeftSequenceLine {
  baseEffectiveSeq: number;
  lastFirmwareSeq: number;
  filter: SampleClockDiscipline;
  pausedMsAtLast: number;
}

// Samples of one device refused in a row, and why the last one was.
export interface RefusedRun {
  count: number;
  reason: string;
}

export interface FrameInterval {
  lastSeq: number;
  lastElapsedSec: number;
  periodSec: number | null;
}

export interface SampleClockDiscipline {
  lastEffectiveSeq: number;
  lastMappedTimeSec: number;
  lastHostObservationSec: number;
  estimatedPeriodSec: number;
  lastResidualSec: number;
}

export interface DeviceCollectingState {
  desired: boolean;
  commandAcked: boolean;
  reported: boolean | null;
  commandPending: boolean;
  firstSampleReceived: boolean;
  lastCommandGeneration: number;
  lastConfirmedAt: number | null;
  error: string | null;
}

export const defaultCollectingState = (): DeviceCollectingState => ({
  desired: false,
  commandAcked: false,
  reported: null,
  commandPending: false,
  firstSampleReceived: false,
  lastCommandGeneration: 0,
  lastConfirmedAt: null,
  error: null,
});

export interface CollectingTransition {
  generation: number;
  desiredCollecting: boolean;
  source: 'ui' | 'hardware' | 'reconnect';
  triggerDeviceId: string | null;
  pendingDeviceIds: Set<string>;
  acknowledgedDeviceIds: Set<string>;
  startedAt: number;
}

export interface AcquisitionSession {
  phase: AcquisitionPhase;
  // clock and gates
  chartStartAt: number | null;
  dataPaused: boolean;
  pausedAtMs: number | null;
  accumulatedPausedMs: number;
  ingestOpen: boolean;
  ingestGeneration: number;
  presentationFrozen: boolean;
  sessionReportHz: number;
  reportHz: number;
  pausedDroppedSampleCountByDevice: Map<string, number>;
  // timeline (device id keyed)
  sequenceEpochs: Map<string, SensorSequenceEpoch>;
  clockFilters: Map<string, SampleClockDiscipline>;
  lastDisplayTime: Map<string, number>;
  // the sample interval a device's own frames carry, and the devices whose rate was reported
  frameIntervals: Map<string, FrameInterval>;
  frameRateReported: Set<string>;
  refusedRuns: Map<string, RefusedRun>;
  joinedAtSec: Map<string, number>;
  sessionMacByDevice: Map<string, string>;
  reconnectReanchorDeviceIds: Set<string>;
  resumeReanchorDeviceIds: Set<string>;
  formalTimelineOriginActiveSec: number | null;
  // per physical sensor
  displaySampleIndex: Map<string, number>;
  deviceCollectingState: Map<string, DeviceCollectingState>;
  participants: Set<string>;
  // presentation
  buffers: Map<string, SensorLiveBuffer>;
  presentationStartAtMs: number | null;
  presentationRevealTime: number;
  presentationPlaybackSpeed: number;
  presentationBoundedWaitStartedAt: number | null;
  presentationBoundedLaggingDeviceIds: Set<string>;
  presentationQuarantinedDeviceIds: Set<string>;
  lastVisualFrameAt: number | null;
  // barriers and the transition
  startupExpected: Set<string>;
  startupReady: Set<string>;
  startupDeadline: number | null;
  startupBarrierSettled: boolean;
  resumeExpected: Set<string>;
  resumeReady: Set<string>;
  resumeDeadline: number | null;
  transition: CollectingTransition | null;
  transitionGeneration: number;
  startPending: boolean;
  stopPending: boolean;
  // diagnostics marks
  collectingStartRequestedAt: number | null;
  collectingCommandCompletedAt: number | null;
  firstFormalSampleAt: number | null;
  firstCurveVisibleAt: number | null;
}

export function createAcquisitionSession(reportHz = 10): AcquisitionSession {
  return {
    phase: 'idle',
    chartStartAt: null,
    dataPaused: false,
    pausedAtMs: null,
    accumulatedPausedMs: 0,
    ingestOpen: false,
    ingestGeneration: 0,
    presentationFrozen: false,
    sessionReportHz: reportHz,
    reportHz,
    pausedDroppedSampleCountByDevice: new Map(),
    sequenceEpochs: new Map(),
    frameIntervals: new Map(),
    frameRateReported: new Set(),
    refusedRuns: new Map(),
    clockFilters: new Map(),
    lastDisplayTime: new Map(),
    joinedAtSec: new Map(),
    sessionMacByDevice: new Map(),
    reconnectReanchorDeviceIds: new Set(),
    resumeReanchorDeviceIds: new Set(),
    formalTimelineOriginActiveSec: null,
    displaySampleIndex: new Map(),
    deviceCollectingState: new Map(),
    participants: new Set(),
    buffers: new Map(),
    presentationStartAtMs: null,
    presentationRevealTime: 0,
    presentationPlaybackSpeed: 1,
    presentationBoundedWaitStartedAt: null,
    presentationBoundedLaggingDeviceIds: new Set(),
    presentationQuarantinedDeviceIds: new Set(),
    lastVisualFrameAt: null,
    startupExpected: new Set(),
    startupReady: new Set(),
    startupDeadline: null,
    startupBarrierSettled: false,
    resumeExpected: new Set(),
    resumeReady: new Set(),
    resumeDeadline: null,
    transition: null,
    transitionGeneration: 0,
    startPending: false,
    stopPending: false,
    collectingStartRequestedAt: null,
    collectingCommandCompletedAt: null,
    firstFormalSampleAt: null,
    firstCurveVisibleAt: null,
  };
}

export const sessionHz = (s: AcquisitionSession) => Math.max(1, s.sessionReportHz || 10);

export function updateDeviceCollectingState(s: AcquisitionSession, physicalId: string, patch: Partial<DeviceCollectingState>) {
  s.deviceCollectingState.set(physicalId, { ...(s.deviceCollectingState.get(physicalId) ?? defaultCollectingState()), ...patch });
}
