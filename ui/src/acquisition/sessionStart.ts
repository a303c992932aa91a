// The start of a session: the overwrite question, the sampling rate confirmed first, the draft,
// the session's clock and participants set up, and the start command to every target with
// its outcome (all failed, some failed, an ack lost while the module already sends).
import type { AttachedSensor } from '../devices/attachedSensor';
import { armStartupBarrier, completeStartupBarrier, tryCompleteStartingPhase } from './barriers';
import { clearBarrierTimer, clearTimingMarks, errorText, keyOf, namedAfter, sensorOf, sleep, type SessionContext } from './sessionContext';
import { resetCollectingPauseState } from './sessionPause';
import { updateDeviceCollectingState, type CollectingTransition } from './sessionState';

async function stopTrigger(c: SessionContext, deviceId: string | null, tag: string) {
  if (!deviceId) return;
  try {
    await c.p.protocol.sendCollectingCommand(false, deviceId);
  } catch (e) {
    console.warn(tag, e);
  }
}

function isConfirmedActive(c: SessionContext, physicalId: string) {
  const st = c.s.deviceCollectingState.get(physicalId);
  return !!st && (st.firstSampleReceived || c.s.startupReady.has(physicalId) || st.reported === true);
}

export async function startFlow(c: SessionContext, transition: CollectingTransition, targets: AttachedSensor[], source: 'ui' | 'hardware'): Promise<boolean> {
  const s = c.s;
  const p = c.p;
  const clear = () => {
    if (s.transition === transition) s.transition = null;
  };
  if (p.preciseActive()) {
    clear();
    if (source === 'ui') p.dialogs.alert('精准连接尚未完成', '请先停止或完成精准连接搜索，再开始采集。', 'danger');
    return false;
  }
  if (s.startPending) {
    clear();
    return false;
  }
  s.startPending = true;
  let draftCreated = false;
  try {
    // overwrite confirmation
    const selected = p.selectedExperiment();
    let target: string | null = null;
    if (selected) {
      if (p.isFreshExperiment(selected.id)) target = selected.id;
      else {
        const ok = await p.dialogs.confirm({
          title: '覆盖历史记录',
          message: `本次采集完成并通过保存校验后，将替换实验“${selected.name}”的历史数据。采集失败时原数据保持不变。是否继续？`,
          confirmText: '继续',
          cancelText: '取消',
          tone: 'danger',
        });
        if (!ok) {
          if (source === 'hardware') await stopTrigger(c, transition.triggerDeviceId, '[hardware_start_cancel_stop_trigger_failed]');
          clear();
          return false;
        }
        target = selected.id;
      }
    }

    // the rate first, so no module starts at a rate it did not confirm
    const hz = Math.max(1, p.preferenceHz() || 10);
    const unconfirmed = p.protocol.getSamplingRateUnconfirmedTargets(
      targets.map((t) => ({ deviceId: t.deviceId, name: t.name })),
      hz,
    );
    if (unconfirmed.length) {
      const r = await p.protocol.syncSamplingRateToDevices(unconfirmed, hz, { gapMs: 250 });
      if (r.failed.length) {
        if (source === 'hardware') {
          p.notice('实体键启动被拦截：有设备采样率未同步成功，请检查连接后重试。');
          await stopTrigger(c, transition.triggerDeviceId, '[hardware_start_guard_stop_trigger_failed]');
        } else {
          p.dialogs.alert('采样率同步失败', `${r.failed.length}/${unconfirmed.length} 台设备采样率确认失败，已取消本次采集启动。`, 'danger');
        }
        clear();
        return false;
      }
    }

    const draftId = await p.persistence.createDraft(target);
    draftCreated = true;
    if (!prepareCollectingSession(c, draftId, targets, transition.startedAt)) {
      await p.persistence.discardDraft();
      clear();
      return false;
    }
    p.persistence.saveDraftSettings(draftId);
    if (source === 'hardware' && transition.triggerDeviceId) {
      s.resumeReanchorDeviceIds.add(transition.triggerDeviceId);
      const trigger = sensorOf(c, transition.triggerDeviceId);
      if (trigger) updateDeviceCollectingState(s, keyOf(trigger), { commandPending: true, lastCommandGeneration: transition.generation });
    }

    let started = 0;
    let failed = 0;
    const failedSensors: AttachedSensor[] = [];
    await p.runBleWriteBatch(
      async () => {
        for (let i = 0; i < targets.length; i++) {
          const t = targets[i];
          const id = keyOf(t);
          try {
            await p.protocol.sendCollectingCommand(true, t.deviceId, hz);
            started += 1;
            transition.pendingDeviceIds.delete(id);
            transition.acknowledgedDeviceIds.add(id);
            updateDeviceCollectingState(s, id, { desired: true, commandAcked: true, commandPending: false, lastConfirmedAt: Date.now(), error: null });
          } catch (e) {
            const text = errorText(e);
            let activeAnyway = false;
            if (text.includes('ACK/ERROR timeout')) {
              if (!isConfirmedActive(c, id)) await sleep(300);
              activeAnyway = isConfirmedActive(c, id);
            }
            if (activeAnyway) {
              started += 1;
              transition.pendingDeviceIds.delete(id);
              const st = s.deviceCollectingState.get(id);
              updateDeviceCollectingState(s, id, { desired: true, commandAcked: false, commandPending: false, lastConfirmedAt: Date.now(), error: null });
              console.warn('[start_collecting_ack_timeout_but_device_active]', {
                deviceId: t.deviceId,
                firstSampleReceived: st?.firstSampleReceived ?? false,
                reportedCollecting: st?.reported ?? null,
              });
            } else {
              failed += 1;
              failedSensors.push(t);
              transition.pendingDeviceIds.delete(id);
              s.participants.delete(id);
              s.startupExpected.delete(id);
              updateDeviceCollectingState(s, id, { commandPending: false, error: text });
              console.warn('[start_collecting_device_failed]', { deviceId: t.deviceId, error: text });
            }
          }
          if (i < targets.length - 1) await sleep(25);
        }
      },
      { controlGraceMs: 7000, preWriteSettleMs: source === 'ui' ? 60 : 0 },
    );

    s.collectingCommandCompletedAt = Date.now();
    if (started > 0 && [...s.startupExpected].every((id) => s.startupReady.has(id))) completeStartupBarrier(c, 'ready');
    console.info('[collecting_start_commands_completed]', {
      successfulCount: started,
      failedCount: failed,
      startToCommandCompleteMs: s.collectingStartRequestedAt === null ? null : s.collectingCommandCompletedAt - s.collectingStartRequestedAt,
    });

    if (started === 0) {
      clearBarrierTimer(c);
      s.ingestOpen = false;
      s.presentationFrozen = false;
      // A draft that already holds rows stays for the recovery.
      if (p.persistence.accepted === 0) await p.persistence.discardDraft();
      clear();
      clearTimingMarks(s);
      c.commit('idle');
      p.handleStopCollecting();
      p.dialogs.alert('启动采集失败', '所有设备启动指令均发送失败，请检查连接后重试。', 'danger');
      return false;
    }
    if (failed > 0) p.notice(`${failed} 台设备启动失败，已标记异常，其余设备继续采集。${namedAfter(failedSensors)}`);
    tryCompleteStartingPhase(c);
    if (s.phase !== 'starting' && s.transition === transition) s.transition = null;
    return true;
  } catch (e) {
    console.error('[acquisition_start_transition_failed]', e);
    clearBarrierTimer(c);
    clear();
    s.ingestOpen = false;
    s.presentationFrozen = false;
    clearTimingMarks(s);
    if (s.phase === 'starting') {
      p.handleStopCollecting();
      if (draftCreated && p.persistence.accepted === 0) {
        try {
          await p.persistence.discardDraft();
        } catch (err) {
          console.error('[discard_recording_draft_after_start_failure]', err);
        }
      }
      c.commit('idle');
    }
    if (source === 'hardware') await stopTrigger(c, transition.triggerDeviceId, '[hardware_start_exception_stop_trigger_failed]');
    p.dialogs.alert('启动采集失败', errorText(e) || '启动采集时发生未知错误，请检查连接后重试。', 'danger');
    return false;
  } finally {
    s.startPending = false;
  }
}

export function prepareCollectingSession(c: SessionContext, draftId: string | null, sensors: AttachedSensor[], requestedAt: number): boolean {
  const s = c.s;
  const live = sensors.filter((x) => x.connected && c.p.protocol.isSensorProtocolReadyForCollection(x));
  if (!c.p.appConnected() || live.length === 0) return false;
  const now = Date.now();
  c.p.persistence.resetForSession();
  c.p.takeSessionPressureDisplaySettings();
  // pause state: the new session starts unpaused. Samples dropped before it are not this
  // session's, so they are forgotten rather than reported.
  s.pausedDroppedSampleCountByDevice.clear();
  resetCollectingPauseState(c);
  s.presentationBoundedLaggingDeviceIds.clear();
  // clock and timeline
  c.commit('starting');
  s.chartStartAt = now;
  s.presentationStartAtMs = null;
  s.presentationRevealTime = 0;
  s.presentationPlaybackSpeed = 1;
  s.formalTimelineOriginActiveSec = null;
  s.collectingStartRequestedAt = requestedAt || now;
  s.collectingCommandCompletedAt = null;
  s.firstFormalSampleAt = null;
  s.firstCurveVisibleAt = null;
  s.sessionReportHz = Math.max(1, c.p.preferenceHz() || 10);
  s.sequenceEpochs.clear();
  s.frameIntervals.clear();
  s.frameRateReported.clear();
  s.refusedRuns.clear();
  s.clockFilters.clear();
  s.lastDisplayTime.clear();
  s.displaySampleIndex.clear();
  s.joinedAtSec.clear();
  s.sessionMacByDevice.clear();
  // participants
  s.participants = new Set(sensors.map(keyOf));
  s.deviceCollectingState = new Map();
  for (const id of s.participants) {
    updateDeviceCollectingState(s, id, {
      desired: true,
      commandPending: true,
      lastCommandGeneration: s.transitionGeneration,
    });
  }
  for (const x of c.p.sensors()) if (x.connected) s.sessionMacByDevice.set(x.deviceId, x.mac);
  c.p.prepareLiveView(sensors, now);
  s.ingestOpen = true;
  armStartupBarrier(c, sensors);
  void draftId;
  return true;
}
