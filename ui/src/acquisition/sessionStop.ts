// The end of a session: the stop command to every participant, the queue drained into the
// finish, and the two steps the finish calls back (closing the ingest, ending the session).
import type { AttachedSensor } from '../devices/attachedSensor';
import { clearBarrierTimer, clearTimingMarks, errorText, keyOf, sleep, type SessionContext } from './sessionContext';
import { reportPausedDroppedSamples } from './sessionPause';
import { updateDeviceCollectingState, type CollectingTransition } from './sessionState';

export async function stopFlow(c: SessionContext, transition: CollectingTransition, targets: AttachedSensor[]): Promise<boolean> {
  const s = c.s;
  const previous = s.phase;
  c.commit('stopping');
  s.presentationFrozen = true;
  if (previous !== 'paused' && previous !== 'pausing') s.dataPaused = false;
  s.ingestOpen = true;
  clearBarrierTimer(c);
  c.p.enterBleControlGrace(5000);
  await c.p.runBleWriteBatch(
    async () => {
      for (const t of targets) {
        const id = keyOf(t);
        try {
          await c.p.protocol.sendCollectingCommand(false, t.deviceId);
          transition.pendingDeviceIds.delete(id);
          transition.acknowledgedDeviceIds.add(id);
          updateDeviceCollectingState(s, id, { desired: false, commandAcked: true, commandPending: false, lastConfirmedAt: Date.now(), error: null });
        } catch (e) {
          updateDeviceCollectingState(s, id, { commandPending: false, error: errorText(e) });
          console.warn('[stop_collecting_sync_failed]', { deviceId: t.deviceId, error: errorText(e) });
        }
        await sleep(120);
      }
    },
    { controlGraceMs: 5000 },
  );
  await sleep(350);
  c.p.flushQueuedPackets();
  await c.p.persistence.handleStopCollectingFlow();
  return true;
}

// Called by the persistence when the finish ends, whatever its outcome.
export function endSession(c: SessionContext) {
  const s = c.s;
  s.transition = null;
  s.participants = new Set();
  s.startupExpected = new Set();
  s.startupReady = new Set();
  s.startupDeadline = null;
  s.startupBarrierSettled = false;
  s.resumeExpected = new Set();
  s.resumeReady = new Set();
  s.resumeDeadline = null;
  s.presentationFrozen = false;
  s.dataPaused = false;
  s.formalTimelineOriginActiveSec = null;
  clearBarrierTimer(c);
  clearTimingMarks(s);
  c.commit('idle');
}

// The finish's own first step: gates closed, generation bumped, drops reported.
export function closeIngestForFinish(c: SessionContext) {
  const s = c.s;
  s.ingestOpen = false;
  s.ingestGeneration += 1;
  reportPausedDroppedSamples(c, 'stop');
  s.dataPaused = false;
  s.pausedAtMs = null;
  s.resumeReanchorDeviceIds.clear();
  s.reconnectReanchorDeviceIds.clear();
  s.presentationQuarantinedDeviceIds.clear();
  s.presentationFrozen = true;
  clearBarrierTimer(c);
}
