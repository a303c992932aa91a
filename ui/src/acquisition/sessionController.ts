// The acquisition phase and every change of it: admission of a start, stop or reconnect,
// the start and stop sequences, the first-sample barriers, pause and resume, the freeze when
// every link is lost and the restoration when modules come back.
import type { AttachedSensor } from '../devices/attachedSensor';
import { hasStatusCommand } from '../devices/driverRegistry';
import { physicalSensorKey } from '../devices/sensorIdentity';
import type { SensorProtocolController } from '../devices/protocolController';
import type { Dialogs, RecordingPersistence } from './recordingPersistence';
import { barrierTimeoutMs } from './barriers';
import { anchorDeviceSequenceAtSessionTime, getCurrentElapsedTime } from './sampleTimeline';
import {
  updateDeviceCollectingState,
  type AcquisitionPhase,
  type AcquisitionSession,
  type CollectingTransition,
} from './sessionState';

export const LINK_LOST_NOTICE = '所有传感器连接中断，实验已冻结，正在重连。可手动停止并保存已有数据。';
const PENDING_SAVE_TEXT = '仍有采集草稿或待写数据库数据，不能开始新采集。请先处理数据库写入异常或重新启动程序恢复草稿。';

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
  flushQueuedPackets(): void;
  // The live buffers become the history view (also after a start that got no module going).
  handleStopCollecting(): void;
  metric(stage: string, message: string): void;
  // Sensors joining the session right now (their reports of not collecting are expected).
  isJoining(deviceId: string): boolean;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : String(e));
const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));
const keyOf = (s: Pick<AttachedSensor, 'deviceId' | 'mac' | 'name'>) => physicalSensorKey({ deviceId: s.deviceId, mac: s.mac, name: s.name });

export type Origin = 'ui' | 'device';
export type Source = 'ui' | 'hardware' | 'reconnect';

export class AcquisitionSessionController {
  private barrierTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly p: SessionPorts) {}

  private get s() {
    return this.p.session;
  }

  commit(phase: AcquisitionPhase) {
    this.s.phase = phase;
    this.p.commitPhase(phase);
    if (phase === 'idle') this.resetCollectingPauseState();
  }

  get isCollecting() {
    return this.s.phase !== 'idle';
  }

  canStartCollecting(): boolean {
    return this.p.appConnected() && !this.p.preciseActive() && this.p.sensors().some((x) => x.connected && this.p.protocol.isSensorProtocolReadyForCollection(x));
  }

  private sensorOf(deviceId: string) {
    return this.p.sensors().find((x) => x.deviceId === deviceId);
  }

  private clearBarrierTimer() {
    if (this.barrierTimer !== null) clearTimeout(this.barrierTimer);
    this.barrierTimer = null;
  }

  // ---- entry points ----

  beginCollectingFlow(origin: Origin, triggerDeviceId: string | null = null) {
    return this.transitionAllSensorsCollecting(true, origin === 'device' ? 'hardware' : 'ui', triggerDeviceId);
  }

  stopCollectingFromAnySource(origin: Origin = 'ui', triggerDeviceId: string | null = null) {
    return this.transitionAllSensorsCollecting(false, origin === 'device' ? 'hardware' : 'ui', triggerDeviceId);
  }

  async transitionAllSensorsCollecting(desired: boolean, source: Source, triggerDeviceId: string | null = null): Promise<boolean> {
    const s = this.s;
    const active = s.transition;
    if (active) {
      if (active.desiredCollecting === desired) {
        if (desired && source === 'reconnect' && triggerDeviceId && active.source === 'reconnect') return this.reconnectMerge(active, triggerDeviceId);
        return false;
      }
      console.warn('[acquisition_transition_conflict]', { active: active.desiredCollecting, requested: desired, source, triggerDeviceId });
      return false;
    }
    const phase = s.phase;
    if (desired && source !== 'reconnect' && phase !== 'idle') return false;
    if (desired && source === 'reconnect' && !['running', 'paused', 'resuming', 'link_lost'].includes(phase)) return false;
    if (!desired && (phase === 'idle' || phase === 'stopping')) return false;

    const showRefusal = (title: string, text: string) => {
      if (source === 'ui') this.p.dialogs.alert(title, text, 'danger');
      else this.p.notice(text);
    };
    if (desired && source !== 'reconnect' && this.p.persistence.busy) {
      showRefusal('上次采集尚未完成保存', PENDING_SAVE_TEXT);
      return false;
    }

    const connected = this.p.sensors().filter((x) => x.connected);
    const ready = connected.filter((x) => this.p.protocol.isSensorProtocolReadyForCollection(x));
    const unready = connected.filter((x) => hasStatusCommand(x.name) && !this.p.protocol.isDeviceProtocolReady(x.deviceId));
    let targets: AttachedSensor[];
    if (desired && source === 'reconnect' && triggerDeviceId) targets = ready.filter((x) => x.deviceId === triggerDeviceId);
    else if (desired) targets = ready;
    else {
      const inSession = connected.filter((x) => s.participants.has(keyOf(x)));
      targets = s.participants.size ? inSession : connected;
    }
    if (desired && source === 'hardware' && !ready.some((x) => x.deviceId === triggerDeviceId)) {
      this.p.notice('实体按键请求来自尚未协议就绪的设备，已忽略本次启动请求。');
      return false;
    }
    if (desired && source !== 'reconnect') {
      if (targets.length === 0) {
        showRefusal(
          '无法开始采集',
          unready.length ? '已连接的 BP 设备尚未完成协议握手，不能开始采集。请重新连接并等待设备协议就绪。' : '当前没有可参与采集的在线设备。',
        );
        return false;
      }
      if (unready.length) this.p.notice(`${unready.length} 台 BP 设备尚未协议就绪，已从本轮采集目标中排除。`);
    }

    s.transitionGeneration += 1;
    const transition: CollectingTransition = {
      generation: s.transitionGeneration,
      desiredCollecting: desired,
      source,
      triggerDeviceId,
      pendingDeviceIds: new Set(targets.map(keyOf)),
      acknowledgedDeviceIds: new Set(),
      startedAt: Date.now(),
    };
    s.transition = transition;
    for (const t of targets) {
      updateDeviceCollectingState(s, keyOf(t), {
        desired,
        commandAcked: false,
        reported: null,
        commandPending: true,
        firstSampleReceived: false,
        lastCommandGeneration: transition.generation,
        lastConfirmedAt: null,
        error: null,
      });
    }
    try {
      if (!desired) return await this.stopFlow(transition, targets);
      if (source === 'reconnect') return await this.reconnectStart(transition, targets);
      return await this.startFlow(transition, targets, source as 'ui' | 'hardware');
    } catch (e) {
      console.error('[acquisition_transition_failed]', e);
      if (s.transition === transition) s.transition = null;
      return false;
    }
  }

  // ---- start ----

  private async stopTrigger(deviceId: string | null, tag: string) {
    if (!deviceId) return;
    try {
      await this.p.protocol.sendCollectingCommand(false, deviceId);
    } catch (e) {
      console.warn(tag, e);
    }
  }

  private isConfirmedActive(physicalId: string) {
    const st = this.s.deviceCollectingState.get(physicalId);
    return !!st && (st.firstSampleReceived || this.s.startupReady.has(physicalId) || st.reported === true);
  }

  private async startFlow(transition: CollectingTransition, targets: AttachedSensor[], source: 'ui' | 'hardware'): Promise<boolean> {
    const s = this.s;
    const p = this.p;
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
            if (source === 'hardware') await this.stopTrigger(transition.triggerDeviceId, '[hardware_start_cancel_stop_trigger_failed]');
            clear();
            return false;
          }
          target = selected.id;
        }
      }

      // the rate first, so no module starts at a rate it did not confirm
      const hz = Math.max(1, p.preferenceHz() || 10);
      const unconfirmed = p.protocol.getSamplingRateUnconfirmedTargets(targets.map((t) => ({ deviceId: t.deviceId, name: t.name })), hz);
      if (unconfirmed.length) {
        const r = await p.protocol.syncSamplingRateToDevices(unconfirmed, hz, { gapMs: 250 });
        if (r.failed.length) {
          if (source === 'hardware') {
            p.notice('实体键启动被拦截：有设备采样率未同步成功，请检查连接后重试。');
            await this.stopTrigger(transition.triggerDeviceId, '[hardware_start_guard_stop_trigger_failed]');
          } else {
            p.dialogs.alert('采样率同步失败', `${r.failed.length}/${unconfirmed.length} 台设备采样率确认失败，已取消本次采集启动。`, 'danger');
          }
          clear();
          return false;
        }
      }

      const draftId = await p.persistence.createDraft(target);
      draftCreated = true;
      if (!this.prepareCollectingSession(draftId, targets, transition.startedAt)) {
        await p.persistence.discardDraft();
        clear();
        return false;
      }
      p.persistence.saveDraftSettings(draftId);
      if (source === 'hardware' && transition.triggerDeviceId) {
        s.resumeReanchorDeviceIds.add(transition.triggerDeviceId);
        const trigger = this.sensorOf(transition.triggerDeviceId);
        if (trigger) updateDeviceCollectingState(s, keyOf(trigger), { commandPending: true, lastCommandGeneration: transition.generation });
      }

      let started = 0;
      let failed = 0;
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
                if (!this.isConfirmedActive(id)) await sleep(300);
                activeAnyway = this.isConfirmedActive(id);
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
      if (started > 0 && [...s.startupExpected].every((id) => s.startupReady.has(id))) this.completeStartupBarrier('ready');
      console.info('[collecting_start_commands_completed]', {
        successfulCount: started,
        failedCount: failed,
        startToCommandCompleteMs: s.collectingStartRequestedAt === null ? null : s.collectingCommandCompletedAt - s.collectingStartRequestedAt,
      });

      if (started === 0) {
        this.clearBarrierTimer();
        s.ingestOpen = false;
        s.presentationFrozen = false;
        // A draft that already holds rows stays for the recovery.
        if (p.persistence.accepted === 0) await p.persistence.discardDraft();
        clear();
        this.clearTimingMarks();
        this.commit('idle');
        p.handleStopCollecting();
        p.dialogs.alert('启动采集失败', '所有设备启动指令均发送失败，请检查连接后重试。', 'danger');
        return false;
      }
      if (failed > 0) p.notice(`${failed} 台设备启动失败，已标记异常，其余设备继续采集。`);
      this.tryCompleteStartingPhase();
      if (s.phase !== 'starting' && s.transition === transition) s.transition = null;
      return true;
    } catch (e) {
      console.error('[acquisition_start_transition_failed]', e);
      this.clearBarrierTimer();
      clear();
      s.ingestOpen = false;
      s.presentationFrozen = false;
      this.clearTimingMarks();
      if (s.phase === 'starting') {
        p.handleStopCollecting();
        if (draftCreated && p.persistence.accepted === 0) {
          try {
            await p.persistence.discardDraft();
          } catch (err) {
            console.error('[discard_recording_draft_after_start_failure]', err);
          }
        }
        this.commit('idle');
      }
      if (source === 'hardware') await this.stopTrigger(transition.triggerDeviceId, '[hardware_start_exception_stop_trigger_failed]');
      p.dialogs.alert('启动采集失败', errorText(e) || '启动采集时发生未知错误，请检查连接后重试。', 'danger');
      return false;
    } finally {
      s.startPending = false;
    }
  }

  prepareCollectingSession(draftId: string | null, sensors: AttachedSensor[], requestedAt: number): boolean {
    const s = this.s;
    const live = sensors.filter((x) => x.connected && this.p.protocol.isSensorProtocolReadyForCollection(x));
    if (!this.p.appConnected() || live.length === 0) return false;
    const now = Date.now();
    this.p.persistence.resetForSession();
    // pause state
    s.dataPaused = false;
    s.ingestGeneration += 1;
    s.pausedAtMs = null;
    s.accumulatedPausedMs = 0;
    s.resumeReanchorDeviceIds.clear();
    s.reconnectReanchorDeviceIds.clear();
    s.presentationQuarantinedDeviceIds.clear();
    s.presentationBoundedLaggingDeviceIds.clear();
    s.pausedDroppedSampleCountByDevice.clear();
    s.presentationFrozen = false;
    // clock and timeline
    this.commit('starting');
    s.chartStartAt = now;
    s.presentationStartAtMs = null;
    s.presentationRevealTime = 0;
    s.presentationPlaybackSpeed = 1;
    s.formalTimelineOriginActiveSec = null;
    s.collectingStartRequestedAt = requestedAt || now;
    s.collectingCommandCompletedAt = null;
    s.firstFormalSampleAt = null;
    s.firstCurveVisibleAt = null;
    s.sessionReportHz = Math.max(1, this.p.preferenceHz() || 10);
    s.sequenceEpochs.clear();
    s.frameIntervals.clear();
    s.frameRateReported.clear();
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
    for (const x of this.p.sensors()) if (x.connected) s.sessionMacByDevice.set(x.deviceId, x.mac);
    this.p.prepareLiveView(sensors, now);
    s.ingestOpen = true;
    this.armStartupBarrier(sensors);
    void draftId;
    return true;
  }

  private clearTimingMarks() {
    const s = this.s;
    s.collectingStartRequestedAt = null;
    s.collectingCommandCompletedAt = null;
    s.firstFormalSampleAt = null;
    s.firstCurveVisibleAt = null;
  }

  // ---- stop ----

  private async stopFlow(transition: CollectingTransition, targets: AttachedSensor[]): Promise<boolean> {
    const s = this.s;
    const previous = s.phase;
    this.commit('stopping');
    s.presentationFrozen = true;
    if (previous !== 'paused' && previous !== 'pausing') s.dataPaused = false;
    s.ingestOpen = true;
    this.clearBarrierTimer();
    this.p.enterBleControlGrace(5000);
    await this.p.runBleWriteBatch(
      async () => {
        for (const t of targets) {
          const id = keyOf(t);
          try {
            await this.p.protocol.sendCollectingCommand(false, t.deviceId);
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
    this.p.flushQueuedPackets();
    await this.p.persistence.handleStopCollectingFlow();
    return true;
  }

  // Called by the persistence when the finish ends, whatever its outcome.
  endSession() {
    const s = this.s;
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
    this.clearBarrierTimer();
    this.clearTimingMarks();
    this.commit('idle');
  }

  // The finish's own first step: gates closed, generation bumped, drops reported.
  closeIngestForFinish() {
    const s = this.s;
    s.ingestOpen = false;
    s.ingestGeneration += 1;
    this.reportPausedDroppedSamples('stop');
    s.dataPaused = false;
    s.pausedAtMs = null;
    s.resumeReanchorDeviceIds.clear();
    s.reconnectReanchorDeviceIds.clear();
    s.presentationQuarantinedDeviceIds.clear();
    s.presentationFrozen = true;
    this.clearBarrierTimer();
  }

  // ---- barriers ----

  armStartupBarrier(sensors: AttachedSensor[]) {
    const s = this.s;
    this.clearBarrierTimer();
    s.startupExpected = new Set(sensors.map(keyOf));
    s.startupReady = new Set();
    s.startupBarrierSettled = false;
    const timeout = barrierTimeoutMs(s.sessionReportHz || this.p.preferenceHz(), s.startupExpected.size);
    s.startupDeadline = Date.now() + timeout;
    if (s.startupExpected.size === 0) return this.completeStartupBarrier('ready');
    this.barrierTimer = setTimeout(() => this.completeStartupBarrier('timeout'), timeout);
  }

  completeStartupBarrier(reason: 'ready' | 'timeout') {
    const s = this.s;
    if (s.phase !== 'starting') return;
    this.clearBarrierTimer();
    const missing = [...s.startupExpected].filter((id) => !s.deviceCollectingState.get(id)?.firstSampleReceived);
    for (const id of missing) updateDeviceCollectingState(s, id, { error: 'startup_first_sample_timeout' });
    if (missing.length) console.warn('[acquisition_startup_barrier_degraded]', { reason, missing });
    s.startupDeadline = null;
    s.startupBarrierSettled = true;
    this.tryCompleteStartingPhase();
  }

  tryCompleteStartingPhase() {
    const s = this.s;
    if (s.phase !== 'starting' || !s.startupBarrierSettled) return;
    const t = s.transition;
    if (t && t.desiredCollecting && t.source !== 'reconnect' && t.pendingDeviceIds.size > 0) return;
    this.commit('running');
    if (t && t.desiredCollecting && t.source !== 'reconnect') s.transition = null;
  }

  armResumeBarrier(sensors: AttachedSensor[], options: { expectedSensorIds?: Iterable<string>; preserveReady?: boolean } = {}) {
    const s = this.s;
    this.clearBarrierTimer();
    const expected = new Set(options.expectedSensorIds ?? sensors.map(keyOf));
    s.resumeReady = options.preserveReady ? new Set([...s.resumeReady].filter((id) => expected.has(id))) : new Set();
    s.resumeExpected = expected;
    const timeout = barrierTimeoutMs(s.sessionReportHz || this.p.preferenceHz(), expected.size);
    s.resumeDeadline = Date.now() + timeout;
    if (expected.size === 0) return this.completeResumeBarrier('ready');
    this.barrierTimer = setTimeout(() => this.completeResumeBarrier('timeout'), timeout);
  }

  completeResumeBarrier(reason: 'ready' | 'timeout') {
    const s = this.s;
    if (s.phase !== 'resuming' && s.phase !== 'link_lost') return;
    this.clearBarrierTimer();
    const missing = [...s.resumeExpected].filter((id) => !s.resumeReady.has(id));
    for (const id of missing) updateDeviceCollectingState(s, id, { error: 'resume_first_sample_timeout' });
    if (missing.length) console.warn('[acquisition_resume_barrier_degraded]', { reason, missing });
    s.resumeDeadline = null;
    s.presentationFrozen = false;
    s.dataPaused = false;
    s.ingestOpen = true;
    s.lastVisualFrameAt = null;
    this.commit('running');
    if (s.transition?.source === 'reconnect' && s.transition.desiredCollecting) s.transition = null;
  }

  markFormalSampleReady(deviceId: string) {
    const s = this.s;
    const sensor = this.sensorOf(deviceId);
    const id = physicalSensorKey({ deviceId, mac: s.sessionMacByDevice.get(deviceId) || sensor?.mac, name: sensor?.name });
    const st = s.deviceCollectingState.get(id);
    // A late first sample brings the sensor back into the presentation.
    const error = st?.error === 'startup_first_sample_timeout' || st?.error === 'resume_first_sample_timeout' ? null : st?.error ?? null;
    updateDeviceCollectingState(s, id, { firstSampleReceived: true, lastConfirmedAt: Date.now(), error });
    if (s.startupExpected.has(id) && !s.startupReady.has(id)) {
      s.startupReady.add(id);
      if (!s.startupBarrierSettled && s.startupReady.size >= s.startupExpected.size) this.completeStartupBarrier('ready');
    }
    if (s.resumeExpected.has(id) && !s.resumeReady.has(id)) {
      s.resumeReady.add(id);
      if (s.resumeReady.size >= s.resumeExpected.size) this.completeResumeBarrier('ready');
    }
  }

  // ---- pause ----

  handleToggleCollectingPause() {
    const s = this.s;
    if (s.phase === 'running') {
      this.commit('pausing');
      s.ingestGeneration += 1;
      s.pausedDroppedSampleCountByDevice.clear();
      s.resumeReanchorDeviceIds.clear();
      s.pausedAtMs = Date.now();
      s.dataPaused = true;
      s.presentationFrozen = true;
      s.lastVisualFrameAt = null;
      this.commit('paused');
    } else if (s.phase === 'paused') {
      this.commit('resuming');
      s.ingestGeneration += 1;
      if (s.pausedAtMs !== null) s.accumulatedPausedMs += Math.max(0, Date.now() - s.pausedAtMs);
      s.pausedAtMs = null;
      s.resumeReanchorDeviceIds = new Set([...s.sequenceEpochs.keys(), ...this.p.sensors().filter((x) => x.connected).map((x) => x.deviceId)]);
      s.dataPaused = false;
      s.ingestOpen = true;
      s.presentationFrozen = true;
      s.lastVisualFrameAt = null;
      this.reportPausedDroppedSamples('resume');
      this.armResumeBarrier(this.p.sensors().filter((x) => x.connected && s.participants.has(keyOf(x))));
    }
  }

  reportPausedDroppedSamples(reason: string) {
    const s = this.s;
    const perDevice = Object.fromEntries(s.pausedDroppedSampleCountByDevice);
    const total = [...s.pausedDroppedSampleCountByDevice.values()].reduce((a, b) => a + b, 0);
    s.pausedDroppedSampleCountByDevice.clear();
    if (total > 0) {
      const record = { reason, total, perDevice };
      console.info('[collection_pause_samples_discarded]', record);
      this.p.metric('collection_pause_samples_discarded', JSON.stringify(record));
    }
  }

  resetCollectingPauseState() {
    const s = this.s;
    this.reportPausedDroppedSamples('reset');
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

  // ---- link loss and reconnection ----

  handleAllLinksLost() {
    const s = this.s;
    if (!['starting', 'running', 'paused', 'resuming'].includes(s.phase)) return;
    s.presentationFrozen = true;
    if (s.pausedAtMs === null) s.pausedAtMs = Date.now();
    s.dataPaused = true;
    s.ingestOpen = false;
    s.ingestGeneration += 1;
    this.clearBarrierTimer();
    s.startupBarrierSettled = false;
    s.transition = null;
    this.commit('link_lost');
    this.p.notice(LINK_LOST_NOTICE);
  }

  private healthyElsewhere(exclude: Set<string>) {
    const s = this.s;
    return this.p.sensors().some((x) => {
      const id = keyOf(x);
      if (!x.connected || exclude.has(id) || !s.participants.has(id)) return false;
      const st = s.deviceCollectingState.get(id);
      return !!st && st.desired !== false && st.reported !== false && !st.error;
    });
  }

  private async restoreDevice(target: AttachedSensor, transition: CollectingTransition): Promise<boolean> {
    const s = this.s;
    const id = keyOf(target);
    s.participants.add(id);
    updateDeviceCollectingState(s, id, { desired: true, commandPending: true, commandAcked: false, reported: null, lastCommandGeneration: transition.generation, error: null });
    try {
      const r = await this.p.protocol.syncSamplingRateToDevices([{ deviceId: target.deviceId, name: target.name }], s.sessionReportHz);
      if (r.failed.length) throw new Error(r.failed[0].error || '采样率同步失败');
      anchorDeviceSequenceAtSessionTime(s, target.deviceId, getCurrentElapsedTime(s), Date.now());
      await this.p.protocol.sendCollectingCommand(true, target.deviceId, s.sessionReportHz);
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

  private async reconnectStart(transition: CollectingTransition, targets: AttachedSensor[]): Promise<boolean> {
    const s = this.s;
    const before = s.phase;
    const ids = new Set(targets.map(keyOf));
    const liveElsewhere = before === 'running' && this.healthyElsewhere(ids);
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
        this.commit('resuming');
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
    await this.p.runBleWriteBatch(
      async () => {
        for (const t of targets) if (await this.restoreDevice(t, transition)) restored.push(t);
      },
      { controlGraceMs: 5000, restoreScan: false },
    );
    if (restored.length === 0) {
      if (s.transition === transition) s.transition = null;
      if (before === 'link_lost') {
        s.ingestOpen = false;
        s.presentationFrozen = true;
        this.commit('link_lost');
      } else if (before === 'paused') this.commit('paused');
      else {
        s.dataPaused = false;
        s.presentationFrozen = false;
        this.commit('running');
      }
      console.warn('[reconnect_restore_no_device_ready]', { triggerDeviceId: transition.triggerDeviceId, phaseBeforeReconnect: before });
      return false;
    }
    if (liveElsewhere) {
      if (s.transition === transition) s.transition = null;
    } else if (before === 'paused') {
      if (s.transition === transition) s.transition = null;
      this.commit('paused');
    } else {
      this.armResumeBarrier(restored, { preserveReady: true, expectedSensorIds: restored.map(keyOf) });
    }
    return true;
  }

  private async reconnectMerge(transition: CollectingTransition, deviceId: string): Promise<boolean> {
    const s = this.s;
    const sensor = this.sensorOf(deviceId);
    if (!sensor || !sensor.connected) return false;
    const id = keyOf(sensor);
    if (transition.pendingDeviceIds.has(id) || transition.acknowledgedDeviceIds.has(id)) return false;
    transition.pendingDeviceIds.add(id);
    s.resumeExpected.add(id);
    s.participants.add(id);
    s.resumeReanchorDeviceIds.add(deviceId);
    const ok = await this.restoreDevice(sensor, transition);
    if (!ok) {
      console.warn('[reconnect_collecting_merge_failed]', { deviceId });
      return false;
    }
    if (s.phase !== 'paused') this.armResumeBarrier([sensor], { preserveReady: true, expectedSensorIds: s.resumeExpected });
    return true;
  }

  // ---- module requests ----

  handleCollectRequestPacket(deviceId: string, packet: Record<string, unknown>): boolean {
    if (packet.type !== 'collect_request') return false;
    const start = packet.requested_collecting === true || packet.action === 'start';
    const stop = packet.requested_collecting === false || packet.action === 'stop';
    console.info('[collect_request_received]', { deviceId, requested: start ? true : stop ? false : null, packet });
    if (start) {
      if (this.s.phase === 'idle') this.resetCollectingPauseState();
      void this.beginCollectingFlow('device', deviceId);
    } else if (stop) void this.stopCollectingFromAnySource('device', deviceId);
    else console.info('[collect_request_ignored]', { deviceId, packet });
    return true;
  }

  syncCollectingStateFromDevice(deviceId: string, packet: Record<string, unknown>): boolean {
    const s = this.s;
    const consumed = packet.type === 'collecting_state';
    if (!consumed && !(packet.type === 'sensor_preview' && 'collecting' in packet)) return false;
    const raw = packet.collecting;
    const reported = typeof raw === 'boolean' ? raw : typeof raw === 'number' ? raw !== 0 : null;
    if (reported === null) return consumed;
    const sensor = this.sensorOf(deviceId);
    const id = physicalSensorKey({ deviceId, mac: s.sessionMacByDevice.get(deviceId) || sensor?.mac, name: sensor?.name });
    const t = s.transition;
    if (t && ((t.desiredCollecting && s.phase === 'running') || (!t.desiredCollecting && s.phase === 'idle'))) s.transition = null;
    const now = Date.now();
    if (s.transition) {
      if (reported === s.transition.desiredCollecting) updateDeviceCollectingState(s, id, { reported, lastConfirmedAt: now });
      else {
        updateDeviceCollectingState(s, id, { error: `设备上报 collecting=${reported}，与当前控制目标冲突` });
        console.warn('[acquisition_collecting_state_conflict]', {
          deviceId,
          physicalSensorId: id,
          transitionGeneration: s.transition.generation,
          desiredCollecting: s.transition.desiredCollecting,
          reportedCollecting: reported,
        });
      }
      return consumed;
    }
    updateDeviceCollectingState(s, id, { reported, lastConfirmedAt: now });
    // Only a participant outside a join ends the session: a module coming back still sends its
    // idle readings until it is restored, and one whose start failed never took part.
    if (!reported && s.phase !== 'idle' && s.phase !== 'stopping' && s.participants.has(id) && !this.p.isJoining(deviceId)) {
      console.warn(`[Sync] 设备 ${deviceId} 上报 collecting=false，开始全局收尾。`);
      void this.transitionAllSensorsCollecting(false, 'hardware', deviceId);
    }
    return consumed;
  }

  dispose() {
    this.clearBarrierTimer();
  }
}
