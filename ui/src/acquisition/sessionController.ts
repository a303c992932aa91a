// The acquisition phase and every change of it: who may ask for a start, stop or reconnect,
// and whether it is admitted, then the flow that carries it out. The flows live beside it
// (sessionStart, sessionStop, barriers, sessionPause, linkRecovery), each over the shared
// session context; this class is the one door the root and the links call.
import type { AttachedSensor } from '../devices/attachedSensor';
import { hasStatusCommand } from '../devices/driverRegistry';
import { markFormalSampleReady } from './barriers';
import { handleAllLinksLost, reconnectMerge, reconnectStart } from './linkRecovery';
import { clearBarrierTimer, keyOf, namedAfter, namesOf, sessionKeyOf, type SessionContext, type SessionPorts } from './sessionContext';
import { handleToggleCollectingPause, resetCollectingPauseState } from './sessionPause';
import { prepareCollectingSession, startFlow } from './sessionStart';
import { updateDeviceCollectingState, type AcquisitionPhase, type CollectingTransition } from './sessionState';
import { closeIngestForFinish, endSession, stopFlow } from './sessionStop';

const PENDING_SAVE_TEXT = '仍有采集草稿或待写数据库数据，不能开始新采集。请先处理数据库写入异常或重新启动程序恢复草稿。';

// A module's whole set-up (status, settings, theme, rate) stays well inside this even when
// each command uses its full acknowledgement time.
const MODULE_SETUP_WAIT_MS = 20000;

export type Origin = 'ui' | 'device';
export type Source = 'ui' | 'hardware' | 'reconnect';

export class AcquisitionSessionController {
  private readonly c: SessionContext;

  constructor(private readonly p: SessionPorts) {
    const commit = (phase: AcquisitionPhase) => {
      p.session.phase = phase;
      p.commitPhase(phase);
      if (phase === 'idle') resetCollectingPauseState(this.c);
    };
    this.c = {
      p,
      get s() {
        return p.session;
      },
      barrierTimer: null,
      commit,
    };
  }

  private get s() {
    return this.p.session;
  }

  commit(phase: AcquisitionPhase) {
    this.c.commit(phase);
  }

  get isCollecting() {
    return this.s.phase !== 'idle';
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
        if (desired && source === 'reconnect' && triggerDeviceId && active.source === 'reconnect') return reconnectMerge(this.c, active, triggerDeviceId);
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

    if (desired && source !== 'reconnect') {
      if (!(await this.awaitModuleSetups())) return false;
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
        showRefusal('无法开始采集', unready.length ? '已连接的 BP 设备尚未完成协议握手，不能开始采集。请重新连接并等待设备协议就绪。' : '当前没有可参与采集的在线设备。');
        return false;
      }
      if (unready.length) this.p.notice(`${unready.length} 台 BP 设备尚未协议就绪，已从本轮采集目标中排除。${namedAfter(unready)}`);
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
      if (!desired) return await stopFlow(this.c, transition, targets);
      if (source === 'reconnect') return await reconnectStart(this.c, transition, targets);
      return await startFlow(this.c, transition, targets, source as 'ui' | 'hardware');
    } catch (e) {
      console.error('[acquisition_transition_failed]', e);
      if (s.transition === transition) s.transition = null;
      return false;
    }
  }

  // A module that shows a card but is still in its handshake or rate set-up would be left out
  // of the session: the start waits for it (bounded), holding off a second start meanwhile.
  // False when the session was started or changed by someone else while waiting.
  private async awaitModuleSetups(): Promise<boolean> {
    const s = this.s;
    const connected = this.p.sensors().filter((x) => x.connected);
    const pending = this.p.protocol.setups.pending(connected.map((x) => x.deviceId));
    if (!pending.length) return true;
    if (s.startPending) return false;
    s.startPending = true;
    try {
      this.p.notice(`正在等待 ${namesOf(connected.filter((x) => pending.includes(x.deviceId)))} 完成连接设置，随后开始采集。`);
      const left = await this.p.protocol.setups.waitFor(pending, MODULE_SETUP_WAIT_MS);
      if (left.length) console.warn('[acquisition_start_setup_wait_timeout]', { deviceIds: left });
    } finally {
      s.startPending = false;
    }
    return s.phase === 'idle' && s.transition === null;
  }

  // ---- the flows' own entry points ----

  prepareCollectingSession(draftId: string | null, sensors: AttachedSensor[], requestedAt: number): boolean {
    return prepareCollectingSession(this.c, draftId, sensors, requestedAt);
  }

  // Called by the persistence when the finish ends, whatever its outcome.
  endSession() {
    endSession(this.c);
  }

  closeIngestForFinish() {
    closeIngestForFinish(this.c);
  }

  markFormalSampleReady(deviceId: string) {
    markFormalSampleReady(this.c, deviceId);
  }

  handleToggleCollectingPause() {
    handleToggleCollectingPause(this.c);
  }

  resetCollectingPauseState() {
    resetCollectingPauseState(this.c);
  }

  handleAllLinksLost() {
    handleAllLinksLost(this.c);
  }

  // ---- module requests ----

  // A module's start or stop button: `requested` true to start, false to stop, null neither.
  handleCollectRequestPacket(deviceId: string, requested: boolean | null, packet: Record<string, unknown>) {
    console.info('[collect_request_received]', { deviceId, requested, packet });
    if (requested === true) {
      if (this.s.phase === 'idle') this.resetCollectingPauseState();
      void this.beginCollectingFlow('device', deviceId);
    } else if (requested === false) void this.stopCollectingFromAnySource('device', deviceId);
    else console.info('[collect_request_ignored]', { deviceId, packet });
  }

  // The collecting state a module reported (null: it named none).
  syncCollectingStateFromDevice(deviceId: string, reported: boolean | null) {
    const s = this.s;
    if (reported === null) return;
    const id = sessionKeyOf(this.c, deviceId);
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
      return;
    }
    updateDeviceCollectingState(s, id, { reported, lastConfirmedAt: now });
    // Only a participant outside a join ends the session: a module coming back still sends its
    // idle readings until it is restored, and one whose start failed never took part.
    if (!reported && s.phase !== 'idle' && s.phase !== 'stopping' && s.participants.has(id) && !this.p.isJoining(deviceId)) {
      console.warn(`[Sync] 设备 ${deviceId} 上报 collecting=false，开始全局收尾。`);
      void this.transitionAllSensorsCollecting(false, 'hardware', deviceId);
    }
  }

  dispose() {
    clearBarrierTimer(this.c);
  }
}
