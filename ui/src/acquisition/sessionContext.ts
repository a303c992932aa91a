// What the pieces of the session controller share: the ports the root hands in, the one
// barrier timer, the phase commit, and the small helpers every flow uses.
import { sensorDisplayName, type AttachedSensor } from '../devices/attachedSensor';
import { physicalSensorKey } from '../devices/sensorIdentity';
import type { SensorProtocolController } from '../devices/protocolController';
import type { Dialogs, RecordingPersistence } from './recordingPersistence';
import type { AcquisitionPhase, AcquisitionSession } from './sessionState';

export interface BleWriteBatchOptions {
  controlGraceMs?: number;
  preWriteSettleMs?: number;
  restoreScan?: boolean;
}

export interface SessionPorts {
  session: AcquisitionSession;
  protocol: SensorProtocolController;
  persistence: RecordingPersistence;
  dialogs: Dialogs;
  sensors(): AttachedSensor[];
  appConnected(): boolean;
  preciseActive(): boolean;
  selectedExperiment(): { id: string; name: string } | null;
  isFreshExperiment(id: string): boolean;
  preferenceHz(): number;
  notice(text: string): void;
  commitPhase(phase: AcquisitionPhase): void;
  runBleWriteBatch<T>(body: () => Promise<T>, options: BleWriteBatchOptions): Promise<T>;
  enterBleControlGrace(ms: number): void;
  // Live view: buffers seeded for the participants, sensor records emptied, history view
  // cleared and the visual loop started.
  prepareLiveView(participants: AttachedSensor[], startedAt: number): void;
  // The pressure display chosen now becomes the session's: its charts, notes, overlays and
  // stored meta use it until the next start.
  takeSessionPressureDisplaySettings(): void;
  flushQueuedPackets(): void;
  // The live buffers become the history view (also after a start that got no module going).
  handleStopCollecting(): void;
  metric(stage: string, message: string): void;
  // Sensors joining the session right now (their reports of not collecting are expected).
  isJoining(deviceId: string): boolean;
}

export interface SessionContext {
  readonly p: SessionPorts;
  readonly s: AcquisitionSession;
  // One timer for whichever barrier is armed: a start's and a resume's never overlap.
  barrierTimer: ReturnType<typeof setTimeout> | null;
  commit(phase: AcquisitionPhase): void;
}

export const errorText = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : String(e));
export const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));
export const keyOf = (s: Pick<AttachedSensor, 'deviceId' | 'mac' | 'name'>) => physicalSensorKey({ deviceId: s.deviceId, mac: s.mac, name: s.name });

// The modules a message is about, by the names their cards show.
export const namesOf = (sensors: readonly AttachedSensor[]) => sensors.map(sensorDisplayName).join('、');
// The same after a message's own sentence, so the teacher knows which modules it means.
export const namedAfter = (sensors: readonly AttachedSensor[]) => (sensors.length ? `（${namesOf(sensors)}）` : '');

export function sensorOf(c: SessionContext, deviceId: string) {
  return c.p.sensors().find((x) => x.deviceId === deviceId);
}

// The physical key of a device in this session: the MAC it had when the session began, else
// its current one.
export function sessionKeyOf(c: SessionContext, deviceId: string) {
  const sensor = sensorOf(c, deviceId);
  return physicalSensorKey({ deviceId, mac: c.s.sessionMacByDevice.get(deviceId) || sensor?.mac, name: sensor?.name });
}

export function clearBarrierTimer(c: SessionContext) {
  if (c.barrierTimer !== null) clearTimeout(c.barrierTimer);
  c.barrierTimer = null;
}

export function clearTimingMarks(s: AcquisitionSession) {
  s.collectingStartRequestedAt = null;
  s.collectingCommandCompletedAt = null;
  s.firstFormalSampleAt = null;
  s.firstCurveVisibleAt = null;
}
