// Every link lost and links coming back: the session frozen with its pause time kept, each
// returning module restored at the session's rate and re-anchored, and the resume barrier
// over those restored.
import type { AttachedSensor } from '../devices/attachedSensor';
import { armResumeBarrier } from './barriers';
import { anchorDeviceSequenceAtSessionTime, getCurrentElapsedTime } from './sampleTimeline';
import { clearBarrierTimer, errorText, keyOf, sensorOf, type SessionContext } from './sessionContext';
import { updateDeviceCollectingState, type CollectingTransition } from './sessionState';

export const LINK_LOST_NOTICE = '所有传感器连接中断，实验已冻结，正在重连。可手动停止并保存已有数据。';

export function handleAllLinksLost(c: SessionContext) {
  const s = c.s;
  if (!['starting', 'running', 'paused', 'resuming'].includes(s.phase)) return;
  s.presentationFrozen = true;
  if (s.pausedAtMs === null) s.pausedAtMs = Date.now();
  s.dataPaused = true;
  s.ingestOpen = false;
  s.ingestGeneration += 1;
  clearBarrierTimer(c);
  s.startupBarrierSettled = false;
  s.transition = null;
  c.commit('link_lost');
  c.p.notice(LINK_LOST_NOTICE);
}

function healthyElsewhere(c: SessionContext, exclude: Set<string>) {
  const s = c.s;
  return c.p.sensors().some((x) => {
    const id = keyOf(x);
    if (!x.connected || exclude.has(id) || !s.participants.has(id)) return false;
    const st = s.deviceCollectingState.get(id);
    return !!st && st.desired !== false && st.reported !== false && !st.error;
  });
}

async function restoreDevice(c: SessionContext, target: AttachedSensor, transition: CollectingTransition): Promise<boolean> {
  const s = c.s;
  const id = keyOf(target);
  s.participants.add(id);
  updateDeviceCollectingState(s, id, { desired: true, commandPending: true, commandAcked: false, reported: null, lastCommandGeneration: transition.generation, error: null });
  try {
    const r = await c.p.protocol.syncSamplingRateToDevices([{ deviceId: target.deviceId, name: target.name }], s.sessionReportHz);
    if (r.failed.length) throw new Error(r.failed[0].error || '采样率同步失败');
    anchorDeviceSequenceAtSessionTime(s, target.deviceId, getCurrentElapsedTime(s), Date.now());
    await c.p.protocol.sendCollectingCommand(true, target.deviceId, s.sessionReportHz);
    transition.pendingDeviceIds.delete(id);
    transition.acknowledgedDeviceIds.add(id);
    // The idle readings it sent before the command said "not collecting"; the ack outdates them,
    // or the sensor would stay out of the presentation while its rows are recorded.
    updateDeviceCollectingState(s, id, { commandAcked: true, commandPending: false, reported: null, lastConfirmedAt: Date.now() });
    return true;
  } catch (e) {
    transition.pendingDeviceIds.delete(id);
    updateDeviceCollectingState(s, id, { commandPending: false, error: errorText(e) });
    console.warn('[reconnect_collecting_restore_failed]', { deviceId: target.deviceId, error: errorText(e) });
    return false;
  }
}

export async function reconnectStart(c: SessionContext, transition: CollectingTransition, targets: AttachedSensor[]): Promise<boolean> {
  const s = c.s;
  const before = s.phase;
  const ids = new Set(targets.map(keyOf));
  const liveElsewhere = before === 'running' && healthyElsewhere(c, ids);
  if (liveElsewhere) {
    s.presentationFrozen = false;
    s.dataPaused = false;
    s.ingestOpen = true;
    for (const t of targets) {
      s.reconnectReanchorDeviceIds.add(t.deviceId);
      s.presentationQuarantinedDeviceIds.add(t.deviceId);
    }
  } else {
    if (before === 'paused') {
      s.presentationFrozen = true;
      s.dataPaused = true;
      s.ingestOpen = false;
    } else {
      c.commit('resuming');
      s.presentationFrozen = true;
      if (s.pausedAtMs !== null) s.accumulatedPausedMs += Math.max(0, Date.now() - s.pausedAtMs);
      s.pausedAtMs = null;
      s.dataPaused = false;
      s.ingestOpen = true;
      s.ingestGeneration += 1;
    }
    s.resumeReanchorDeviceIds = new Set(targets.map((t) => t.deviceId));
    s.resumeExpected = new Set(ids);
    s.resumeReady = new Set();
  }
  const restored: AttachedSensor[] = [];
  await c.p.runBleWriteBatch(
    async () => {
      for (const t of targets) if (await restoreDevice(c, t, transition)) restored.push(t);
    },
    { controlGraceMs: 5000, restoreScan: false },
  );
  if (restored.length === 0) {
    if (s.transition === transition) s.transition = null;
    if (before === 'link_lost') {
      s.ingestOpen = false;
      s.presentationFrozen = true;
      c.commit('link_lost');
    } else if (before === 'paused') c.commit('paused');
    else {
      s.dataPaused = false;
      s.presentationFrozen = false;
      c.commit('running');
    }
    console.warn('[reconnect_restore_no_device_ready]', { triggerDeviceId: transition.triggerDeviceId, phaseBeforeReconnect: before });
    return false;
  }
  if (liveElsewhere) {
    if (s.transition === transition) s.transition = null;
  } else if (before === 'paused') {
    if (s.transition === transition) s.transition = null;
    c.commit('paused');
  } else {
    armResumeBarrier(c, restored, { preserveReady: true, expectedSensorIds: restored.map(keyOf) });
  }
  return true;
}

export async function reconnectMerge(c: SessionContext, transition: CollectingTransition, deviceId: string): Promise<boolean> {
  const s = c.s;
  const sensor = sensorOf(c, deviceId);
  if (!sensor || !sensor.connected) return false;
  const id = keyOf(sensor);
  if (transition.pendingDeviceIds.has(id) || transition.acknowledgedDeviceIds.has(id)) return false;
  transition.pendingDeviceIds.add(id);
  s.resumeExpected.add(id);
  s.participants.add(id);
  s.resumeReanchorDeviceIds.add(deviceId);
  const ok = await restoreDevice(c, sensor, transition);
  if (!ok) {
    console.warn('[reconnect_collecting_merge_failed]', { deviceId });
    return false;
  }
  if (s.phase !== 'paused') armResumeBarrier(c, [sensor], { preserveReady: true, expectedSensorIds: s.resumeExpected });
  return true;
}
