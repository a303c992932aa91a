// Pause and resume of a running session: the gates and clock marks a pause sets, the resume
// barrier it arms on the way back, and the report of samples dropped while paused.
import { armResumeBarrier } from './barriers';
import { keyOf, type SessionContext } from './sessionContext';

export function handleToggleCollectingPause(c: SessionContext) {
  const s = c.s;
  if (s.phase === 'running') {
    c.commit('pausing');
    s.ingestGeneration += 1;
    s.pausedDroppedSampleCountByDevice.clear();
    s.resumeReanchorDeviceIds.clear();
    s.pausedAtMs = Date.now();
    s.dataPaused = true;
    s.presentationFrozen = true;
    s.lastVisualFrameAt = null;
    c.commit('paused');
  } else if (s.phase === 'paused') {
    c.commit('resuming');
    s.ingestGeneration += 1;
    if (s.pausedAtMs !== null) s.accumulatedPausedMs += Math.max(0, Date.now() - s.pausedAtMs);
    s.pausedAtMs = null;
    s.resumeReanchorDeviceIds = new Set([
      ...s.sequenceEpochs.keys(),
      ...c.p
        .sensors()
        .filter((x) => x.connected)
        .map((x) => x.deviceId),
    ]);
    s.dataPaused = false;
    s.ingestOpen = true;
    s.presentationFrozen = true;
    s.lastVisualFrameAt = null;
    reportPausedDroppedSamples(c, 'resume');
    armResumeBarrier(
      c,
      c.p.sensors().filter((x) => x.connected && s.participants.has(keyOf(x))),
    );
  }
}

export function reportPausedDroppedSamples(c: SessionContext, reason: string) {
  const s = c.s;
  const perDevice = Object.fromEntries(s.pausedDroppedSampleCountByDevice);
  const total = [...s.pausedDroppedSampleCountByDevice.values()].reduce((a, b) => a + b, 0);
  s.pausedDroppedSampleCountByDevice.clear();
  if (total > 0) {
    const record = { reason, total, perDevice };
    console.info('[collection_pause_samples_discarded]', record);
    c.p.metric('collection_pause_samples_discarded', JSON.stringify(record));
  }
}

export function resetCollectingPauseState(c: SessionContext) {
  const s = c.s;
  reportPausedDroppedSamples(c, 'reset');
  s.dataPaused = false;
  s.ingestGeneration += 1;
  s.pausedAtMs = null;
  s.accumulatedPausedMs = 0;
  s.resumeReanchorDeviceIds.clear();
  s.reconnectReanchorDeviceIds.clear();
  s.presentationQuarantinedDeviceIds.clear();
  s.presentationFrozen = false;
  s.resumeExpected = new Set();
  s.resumeReady = new Set();
  s.resumeDeadline = null;
}
