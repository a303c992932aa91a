// One acquisition side for the life of the page: the command runtime and protocol, the
// sensor store, battery filters, ingest, time line, presentation, persistence and the
// session controller, wired to each other and to what the root provides.
import { BatteryLevelStabilizer, LowBatteryAlerts } from '../devices/batteryStabilizer';
import { SensorCommandRuntime, type Transport } from '../devices/commandRuntime';
import { DeviceBattery } from '../devices/deviceBattery';
import { ModuleReports } from '../devices/moduleReports';
import type { ExperimentFusionGroupInput, ExperimentRow, ExperimentSensorMetaInput, TypedInvoke } from '../devices/commands';
import { SensorProtocolController } from '../devices/protocolController';
import { createExperimentStoreClient } from '../devices/storeClient';
import { SensorStore } from '../devices/sensorStore';
import { physicalSensorKey, normalizeMac } from '../devices/sensorIdentity';
import { sensorDisplayName, type AttachedSensor } from '../devices/attachedSensor';
import { isPressureName, type PressureDisplaySettings } from '../devices/pressureDisplay';
import { clearLiveBuffer, createLiveBuffer } from './liveBuffers';
import { FrameLoop, type FrameScheduler } from './frameLoop';
import { PacketIngest } from './packetIngest';
import { PresentationController } from './presentation';
import { RecordingPersistence, type Dialogs } from './recordingPersistence';
import { sessionFusionGroupEntries } from './sessionFusionGroups';
import type { BleWriteBatchOptions } from './sessionContext';
import { AcquisitionSessionController } from './sessionController';
import { createAcquisitionSession, type AcquisitionPhase } from './sessionState';

export interface AcquisitionHost {
  invoke: TypedInvoke;
  dialogs: Dialogs & { isOtherDialogOpen(): boolean };
  notice(text: string): void;
  frames: FrameScheduler;
  isHidden(): boolean;
  runBleWriteBatch<T>(body: () => Promise<T>, options: BleWriteBatchOptions): Promise<T>;
  enterBleControlGrace(ms: number): void;
  selectedExperiment(): { id: string; name: string } | null;
  isFreshExperiment(id: string): boolean;
  preciseActive(): boolean;
  onPhase(phase: AcquisitionPhase): void;
  commitFinalizedRow(row: ExperimentRow, replacedTargetId: string | null, fusionGroups: ExperimentFusionGroupInput[]): void;
  showRecoveredList(rows: ExperimentRow[], selectId: string | null, fusionGroups?: ExperimentFusionGroupInput[]): void;
  // The stopped session's curves become the history view at once.
  onHistorySnapshot(sensors: AttachedSensor[]): void;
  // The view's own share of a reset: notes emptied, note mode off, the charts reset.
  onLiveViewReset(): void;
  persistAnnotations(expId: number): Promise<void>;
  // A module coming back or joining mid-session: its idle reports must not end the session.
  isJoining(deviceId: string): boolean;
  // The draft the running collection writes to, or null once it is finished or discarded.
  onDraftChange(draftId: string | null): void;
  // The name the save prompt offers.
  defaultExperimentName(): string;
  // Why the recorded samples cannot be stored right now, or null once they can.
  storageProblem(notice: string | null): void;
  pressureDisplaySettings(): PressureDisplaySettings;
  // A module reported its settings; the snapshots map changed in place, so the panel is told.
  onDeviceSettingsReport(): void;
  // The copy a session takes at its start, for the views that draw and place notes during it,
  // and what it holds since.
  onSessionPressureDisplaySettings(settings: PressureDisplaySettings): void;
  sessionPressureDisplaySettings(): PressureDisplaySettings;
  // The sensor presentation last saved with the draft, so the live views do not save it again.
  sessionMetaKeyRef: { current: string };
  // The live fusion groups ("融合管理"), stored with the recording.
  sensorFusionGroups(): readonly { leftSensorId: string; rightSensorId: string }[];
}

export function metricSender(invoke: TypedInvoke) {
  return (stage: string, message: string) => {
    invoke('log_frontend_metric', { stage, message }).catch(() => {});
  };
}

export function createAcquisitionRuntime(host: AcquisitionHost, initialRate = 10) {
  const session = createAcquisitionSession(initialRate);
  const sensors = new SensorStore();
  const runtime = new SensorCommandRuntime();
  let transport: Transport = 'ble';
  const metric = metricSender(host.invoke);
  const deviceLastActivityAt = new Map<string, number>();

  const protocol = new SensorProtocolController({
    invoke: host.invoke,
    runtime,
    activeTransport: () => transport,
    sensorById: (id) => sensors.get(id),
    appRate: () => session.reportHz,
    sessionRate: () => (session.phase === 'idle' ? null : session.sessionReportHz),
  });
  const battery = new BatteryLevelStabilizer();
  const lowBattery = new LowBatteryAlerts({
    isOtherDialogOpen: () => host.dialogs.isOtherDialogOpen(),
    showAlert: (title, message, tone) => host.dialogs.alert(title, message, tone),
  });
  const deviceBattery = new DeviceBattery({ sensors, stabilizer: battery, alerts: lowBattery, sessionMac: (id) => session.sessionMacByDevice.get(id) });
  const moduleReports = new ModuleReports({ protocol, sensors, battery: deviceBattery, onSettingsReport: () => host.onDeviceSettingsReport() });
  // The one frame callback: samples, visual clock, commit, then each live chart's columns.
  const chartListeners = new Set<() => void>();
  const frame = new FrameLoop(host.frames, {
    ingest: () => ingest.runScheduledFlush(),
    visual: () => presentation.tickVisualFrame(),
    commit: () => presentation.syncUiFromBuffer(true),
    charts: () => {
      for (const listener of [...chartListeners]) listener();
    },
  });
  const liveCharts = {
    subscribe(listener: () => void) {
      chartListeners.add(listener);
      return () => void chartListeners.delete(listener);
    },
    requestFrame: () => frame.request('charts'),
  };
  const presentation = new PresentationController({ session, sensors, frame, metric, committed: () => frame.request('charts') });

  const resetLiveView = () => {
    for (const s of sensors.all()) sensors.patch(s.deviceId, { points: [], rawPoints: [], lodSource: null, liveTailPoint: null });
    for (const b of session.buffers.values()) clearLiveBuffer(b);
    session.presentationStartAtMs = null;
    session.presentationRevealTime = 0;
    session.presentationPlaybackSpeed = 1;
    ingest.latestRaw.clear();
    session.sequenceEpochs.clear();
    session.frameIntervals.clear();
    session.refusedRuns.clear();
    session.clockFilters.clear();
    session.lastDisplayTime.clear();
    session.displaySampleIndex.clear();
    session.formalTimelineOriginActiveSec = null;
    host.onLiveViewReset();
  };

  const participantSensors = () =>
    sensors.all().filter((x) => session.participants.has(physicalSensorKey({ deviceId: x.deviceId, mac: session.sessionMacByDevice.get(x.deviceId) || x.mac, name: x.name })));

  const sessionMeta = (): ExperimentSensorMetaInput[] => {
    const settings = host.sessionPressureDisplaySettings();
    return participantSensors()
      .map((x): ExperimentSensorMetaInput => {
        const mac = session.sessionMacByDevice.get(x.deviceId) || x.mac;
        const pressure = x.kind === 'pressure' || isPressureName(x.name);
        return {
          // Rows of a sensor without a MAC are stored under its sensor id; its meta follows.
          macAddress: normalizeMac(mac) ?? (mac || physicalSensorKey({ deviceId: x.deviceId, mac, name: x.name })),
          sensorIndex: x.index,
          displayName: sensorDisplayName(x),
          lineColor: x.color,
          lineWidthLevel: x.lineWidthLevel,
          pressureDisplayMode: pressure ? settings.mode : null,
          pressureDisplayUnit: pressure ? settings.unit : null,
          pressureAtmosphericKpa: pressure ? settings.atmosphericPressureKpa : null,
        };
      })
      .sort((a, b) => a.sensorIndex - b.sensorIndex);
  };

  let controller!: AcquisitionSessionController;
  const persistence = new RecordingPersistence({
    store: createExperimentStoreClient(host.invoke),
    invoke: host.invoke,
    dialogs: host.dialogs,
    metric,
    finishLiveSession: () => {
      presentation.stopLoop();
      ingest.cancelScheduledFlush();
      if (ingest.hasQueued) ingest.flushPendingBlePackets();
      controller.closeIngestForFinish();
      presentation.cancelUiSync();
      presentation.syncUiFromBuffer();
      host.onHistorySnapshot(sensors.all());
    },
    endSession: () => controller.endSession(),
    resetLiveView,
    commitFinalizedRow: (row, target, groups) => host.commitFinalizedRow(row, target, groups),
    showRecoveredList: (rows, id, groups) => host.showRecoveredList(rows, id, groups),
    persistAnnotations: (id) => host.persistAnnotations(id),
    onDraftChange: (id) => host.onDraftChange(id),
    defaultExperimentName: () => host.defaultExperimentName(),
    storageProblem: (notice) => host.storageProblem(notice),
    sessionMeta,
    sessionMetaKeyRef: host.sessionMetaKeyRef,
    sessionFusionGroups: () =>
      sessionFusionGroupEntries(
        host.sensorFusionGroups(),
        participantSensors().map((x) => ({ deviceId: x.deviceId, mac: session.sessionMacByDevice.get(x.deviceId) || x.mac, kind: x.kind })),
      ),
  });

  controller = new AcquisitionSessionController({
    session,
    protocol,
    persistence,
    dialogs: host.dialogs,
    sensors: () => sensors.all(),
    appConnected: () => sensors.connected().length > 0,
    preciseActive: () => host.preciseActive(),
    selectedExperiment: host.selectedExperiment,
    isFreshExperiment: host.isFreshExperiment,
    preferenceHz: () => session.reportHz,
    notice: host.notice,
    commitPhase: (phase) => host.onPhase(phase),
    runBleWriteBatch: host.runBleWriteBatch,
    enterBleControlGrace: host.enterBleControlGrace,
    takeSessionPressureDisplaySettings: () => {
      host.onSessionPressureDisplaySettings({ ...host.pressureDisplaySettings() });
    },
    prepareLiveView: (participants, startedAt) => {
      for (const x of sensors.connected()) {
        sensors.patch(x.deviceId, { joinedAtSec: 0, points: [], rawPoints: [], lodSource: null, lodVersion: 0, liveTailPoint: null });
      }
      session.buffers.forEach(clearLiveBuffer);
      for (const x of participants) {
        const reading = {
          value: x.value,
          ph: x.ph,
          sensorKind: x.kind,
          channelKey: x.channelKey,
          unit: x.unit,
          currentMv: x.currentMv,
          batteryPct: x.batteryPct,
          temperatureC: x.temperatureC,
          lastActivityAt: startedAt,
        };
        const b = session.buffers.get(x.deviceId) ?? createLiveBuffer(reading);
        Object.assign(b, reading, { valueDirty: true, curveDirty: true });
        session.buffers.set(x.deviceId, b);
        ingest.latestRaw.set(x.deviceId, {
          value: x.value,
          ph: x.ph,
          sensorKind: x.kind,
          channelKey: x.channelKey,
          unit: x.unit,
          battery: x.batteryPct,
          mV: x.currentMv,
          temperatureC: x.temperatureC,
          receivedAt: startedAt,
        });
        deviceLastActivityAt.set(x.deviceId, startedAt);
      }
      presentation.scheduleUiSync();
      host.onLiveViewReset();
      presentation.stopLoop();
      presentation.startLoop();
    },
    handleStopCollecting: () => host.onHistorySnapshot(sensors.all()),
    flushQueuedPackets: () => {
      if (ingest.hasQueued) ingest.flushPendingBlePackets();
    },
    metric,
    isJoining: (id) => host.isJoining(id),
  });

  const ingest = new PacketIngest(
    {
      session,
      sensors,
      protocol,
      reports: moduleReports,
      battery: deviceBattery,
      persistence,
      activeTransport: () => transport,
      isHidden: host.isHidden,
      handleCollectRequestPacket: (id, requested, fields) => controller.handleCollectRequestPacket(id, requested, fields),
      syncCollectingStateFromDevice: (id, reported) => controller.syncCollectingStateFromDevice(id, reported),
      markFormalSampleReady: (id) => controller.markFormalSampleReady(id),
      notice: (text) => host.notice(text),
      scheduleUiSync: () => presentation.scheduleUiSync(),
      markDeviceActivity: (id, at, setSensor) => {
        deviceLastActivityAt.set(id, at);
        if (setSensor && sensors.get(id)) sensors.patch(id, { lastActivityAt: at });
      },
      metric,
    },
    frame,
  );

  // Everything tied to the old transport goes; the draft and its queue stay.
  const resetSensorRuntimeStateForTransportSwitch = () => {
    ingest.cancelScheduledFlush();
    controller.dispose();
    controller.commit('idle');
    session.ingestOpen = false;
    sensors.clear();
    for (const map of [
      session.joinedAtSec,
      session.sessionMacByDevice,
      session.deviceCollectingState,
      session.buffers,
      session.sequenceEpochs,
      session.frameIntervals,
      session.clockFilters,
      session.lastDisplayTime,
      session.displaySampleIndex,
    ])
      map.clear();
    deviceLastActivityAt.clear();
    protocol.forgetAll();
    session.transition = null;
    session.participants = new Set();
    session.startupExpected = new Set();
    session.startupReady = new Set();
    session.resumeExpected = new Set();
    session.resumeReady = new Set();
    session.presentationFrozen = false;
    controller.resetCollectingPauseState();
    runtime.reject(null, 'transport switched');
    ingest.reset();
    moduleReports.forgetAll();
    lowBattery.clear();
    presentation.dispose();
  };

  return {
    session,
    sensors,
    runtime,
    protocol,
    battery,
    lowBattery,
    moduleReports,
    ingest,
    presentation,
    persistence,
    // What the draft keeps of the participants' presentation, as the stop saves it.
    sessionMeta,
    controller,
    liveCharts,
    deviceLastActivityAt,
    resetSensorRuntimeStateForTransportSwitch,
    resetLiveView,
    get activeTransport() {
      return transport;
    },
    setActiveTransport(t: Transport) {
      transport = t;
    },
    setReportHz(hz: number) {
      session.reportHz = hz;
    },
    start() {
      persistence.startTimer();
    },
    // The program is closing: the recording stops as its stop button stops it (every module
    // told to stop, its last samples taken in) and every sample received becomes a row. A run
    // bound to an experiment is saved into it; an unbound one stays a draft for the next start.
    async stopAndWriteForExit() {
      persistence.leavingProgram = true;
      if (session.phase !== 'idle') await controller.stopCollectingFromAnySource('ui');
      if (ingest.hasQueued) ingest.flushPendingBlePackets();
      await persistence.writeAllPending();
    },
    dispose() {
      persistence.stopTimer();
      presentation.dispose();
      controller.dispose();
      lowBattery.clear();
      protocol.setUsbKeepAlive(false);
      ingest.cancelScheduledFlush();
    },
  };
}

export type AcquisitionRuntime = ReturnType<typeof createAcquisitionRuntime>;
