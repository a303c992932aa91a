// The first-sample barriers of a start and of a resume: how long each waits for every expected
// sensor's first formal sample, arming, the samples that settle it, and the phase it ends in.
import type { AttachedSensor } from '../devices/attachedSensor';
import { clearBarrierTimer, keyOf, sessionKeyOf, type SessionContext } from './sessionContext';
import { updateDeviceCollectingState } from './sessionState';

export function barrierTimeoutMs(hz: number | null | undefined, expectedCount: number): number {
  const rate = Math.max(1, typeof hz === 'number' && Number.isFinite(hz) && hz > 0 ? hz : 10);
  return Math.min(3000, Math.max(300, Math.ceil(1000 / rate + 600 + Math.max(0, expectedCount - 1) * 180)));
}

export function armStartupBarrier(c: SessionContext, sensors: AttachedSensor[]) {
  const s = c.s;
  clearBarrierTimer(c);
  s.startupExpected = new Set(sensors.map(keyOf));
  s.startupReady = new Set();
  s.startupBarrierSettled = false;
  const timeout = barrierTimeoutMs(s.sessionReportHz || c.p.preferenceHz(), s.startupExpected.size);
  s.startupDeadline = Date.now() + timeout;
  if (s.startupExpected.size === 0) return completeStartupBarrier(c, 'ready');
  c.barrierTimer = setTimeout(() => completeStartupBarrier(c, 'timeout'), timeout);
}

export function completeStartupBarrier(c: SessionContext, reason: 'ready' | 'timeout') {
  const s = c.s;
  if (s.phase !== 'starting') return;
  clearBarrierTimer(c);
  const missing = [...s.startupExpected].filter((id) => !s.deviceCollectingState.get(id)?.firstSampleReceived);
  for (const id of missing) updateDeviceCollectingState(s, id, { error: 'startup_first_sample_timeout' });
  if (missing.length) console.warn('[acquisition_startup_barrier_degraded]', { reason, missing });
  s.startupDeadline = null;
  s.startupBarrierSettled = true;
  tryCompleteStartingPhase(c);
}

export function tryCompleteStartingPhase(c: SessionContext) {
  const s = c.s;
  if (s.phase !== 'starting' || !s.startupBarrierSettled) return;
  const t = s.transition;
  if (t && t.desiredCollecting && t.source !== 'reconnect' && t.pendingDeviceIds.size > 0) return;
  c.commit('running');
  if (t && t.desiredCollecting && t.source !== 'reconnect') s.transition = null;
}

export function armResumeBarrier(c: SessionContext, sensors: AttachedSensor[], options: { expectedSensorIds?: Iterable<string>; preserveReady?: boolean } = {}) {
  const s = c.s;
  clearBarrierTimer(c);
  const expected = new Set(options.expectedSensorIds ?? sensors.map(keyOf));
  s.resumeReady = options.preserveReady ? new Set([...s.resumeReady].filter((id) => expected.has(id))) : new Set();
  s.resumeExpected = expected;
  const timeout = barrierTimeoutMs(s.sessionReportHz || c.p.preferenceHz(), expected.size);
  s.resumeDeadline = Date.now() + timeout;
  if (expected.size === 0) return completeResumeBarrier(c, 'ready');
  c.barrierTimer = setTimeout(() => completeResumeBarrier(c, 'timeout'), timeout);
}

export function completeResumeBarrier(c: SessionContext, reason: 'ready' | 'timeout') {
  const s = c.s;
  if (s.phase !== 'resuming' && s.phase !== 'link_lost') return;
  clearBarrierTimer(c);
  const missing = [...s.resumeExpected].filter((id) => !s.resumeReady.has(id));
  for (const id of missing) updateDeviceCollectingState(s, id, { error: 'resume_first_sample_timeout' });
  if (missing.length) console.warn('[acquisition_resume_barrier_degraded]', { reason, missing });
  s.resumeDeadline = null;
  s.presentationFrozen = false;
  s.dataPaused = false;
  s.ingestOpen = true;
  s.lastVisualFrameAt = null;
  c.commit('running');
  if (s.transition?.source === 'reconnect' && s.transition.desiredCollecting) s.transition = null;
}

export function markFormalSampleReady(c: SessionContext, deviceId: string) {
  const s = c.s;
  const id = sessionKeyOf(c, deviceId);
  const st = s.deviceCollectingState.get(id);
  // A late first sample brings the sensor back into the presentation.
  const error = st?.error === 'startup_first_sample_timeout' || st?.error === 'resume_first_sample_timeout' ? null : (st?.error ?? null);
  updateDeviceCollectingState(s, id, { firstSampleReceived: true, lastConfirmedAt: Date.now(), error });
  if (s.startupExpected.has(id) && !s.startupReady.has(id)) {
    s.startupReady.add(id);
    if (!s.startupBarrierSettled && s.startupReady.size >= s.startupExpected.size) completeStartupBarrier(c, 'ready');
  }
  if (s.resumeExpected.has(id) && !s.resumeReady.has(id)) {
    s.resumeReady.add(id);
    if (s.resumeReady.size >= s.resumeExpected.size) completeResumeBarrier(c, 'ready');
  }
}
