// The acquisition and USB side as the application root takes it: one object per page that
// owns the runtime, the links and USB mode, installs the event subscriptions and the
// topology watcher, and offers the ports the root's toolbar, panel and popover call.
import { createAcquisitionRuntime, type AcquisitionHost } from '../acquisition/acquisitionRuntime';
import type { AttachedSensor } from '../devices/attachedSensor';
import type { TypedInvoke } from '../devices/commands';
import { createSensorAppearanceHandlers } from '../devices/sensorAppearance';
import { handleSaveSamplingSettings, loadReportHz, type KeyValueStorage } from '../devices/samplingRate';
import type { HeavyWorkStatus } from '../history/heavyWorkWatchdog';
import { installApplicationSubscriptions, watchTopology, type Listen } from './appSubscriptions';
import { LinkWatchdog } from './linkWatchdogController';
import { SensorLinks } from './sensorLinks';
import type { UsbStatus } from '../page/appState';
import { UsbMode } from './usbMode';

export interface FeatureHost extends Omit<AcquisitionHost, 'invoke' | 'onPhase' | 'isJoining'> {
  invoke: TypedInvoke;
  listen: Listen;
  storage: KeyValueStorage;
  onPhase(phase: string): void;
  onUsbStatus(status: UsbStatus, text: string): void;
  onTransport(transport: 'ble' | 'usb'): void;
  onConnected(connected: boolean): void;
  // Tells the shell that the page's pending store writes are done, at the program's exit.
  readyToExit(): Promise<void>;
  // Closing the window asks first while this is on.
  setCloseGuard(guarded: boolean): Promise<void>;
  quitProgram(): Promise<void>;
  onSelectedSensor(id: string | null): void;
  onHiddenCharts(ids: ReadonlySet<string>): void;
  // the modules whose Bluetooth the user switched off, by device id
  bluetoothOffDeviceIds: Set<string>;
  onDisconnectPending(ids: ReadonlySet<string>): void;
  onReportHz(hz: number): void;
  // what the link watchdog reads of the rest of the root
  heavyWorkStatus(now: number): HeavyWorkStatus;
  bleTopologyChanging(): boolean;
  sensorDialogSuppressesWatchdog(): boolean;
}

export function createAcquisitionFeature(host: FeatureHost) {
  const reportHz = loadReportHz(host.storage);
  let closeGuarded = false;
  const onPhase = (phase: string) => {
    host.onPhase(phase);
    const guarded = phase !== 'idle';
    if (guarded === closeGuarded) return;
    closeGuarded = guarded;
    host.setCloseGuard(guarded).catch((e) => console.error('[close_guard]', e));
  };
  const acq = createAcquisitionRuntime({ ...host, onPhase, isJoining: (id) => isJoining(id) }, reportHz);
  let selected: string | null = null;
  const remembered = new Map<string, string>();
  let hidden = new Set<string>();
  const selectSensor = (id: string | null) => {
    selected = id;
    host.onSelectedSensor(id);
  };
  const links = new SensorLinks({
    acq,
    invoke: host.invoke,
    dialogs: host.dialogs,
    notice: host.notice,
    selectedSensorId: () => selected,
    selectSensor,
    rememberedDisplayName: (key) => remembered.get(key) ?? null,
    hiddenCharts: {
      get: () => hidden,
      set: (ids) => {
        hidden = new Set(ids);
        host.onHiddenCharts(hidden);
      },
    },
    bluetoothOffDeviceIds: host.bluetoothOffDeviceIds,
  });
  links.onPendingChange(() => host.onDisconnectPending(new Set(links.manualDisconnectPending)));
  const usb = new UsbMode({
    acq,
    links,
    invoke: host.invoke,
    dialogs: host.dialogs,
    notice: host.notice,
    onStatus: host.onUsbStatus,
    onTransport: host.onTransport,
  });
  // Joining: being brought back into the running session, waiting for a USB reconnect, or
  // not connected yet (its last idle packets can still be on their way).
  function isJoining(deviceId: string) {
    return links.joining.has(deviceId) || usb.targets.has(deviceId) || !acq.sensors.get(deviceId)?.connected;
  }
  const appearance = createSensorAppearanceHandlers({
    sensors: acq.sensors,
    sendSensorThemeColor: (id, name, c) => acq.protocol.sendSensorThemeColor(id, name, c),
    sendModuleMeta: (s) => acq.protocol.sendModuleMeta(s),
    alert: (t, m, tone) => host.dialogs.alert(t, m, tone),
    prompt: (o) => host.dialogs.prompt(o),
    rememberDisplayName: (k, n) => remembered.set(k, n),
    setHiddenChart: (id, h) => {
      hidden = new Set(hidden);
      if (h) hidden.add(id);
      else hidden.delete(id);
      host.onHiddenCharts(hidden);
    },
  });

  // The topology watcher runs on every change of the connected set.
  let topologyKey = '';
  let connected = false;
  const offTopology = acq.sensors.subscribe(() => {
    const key = acq.sensors
      .all()
      .map((s) => `${s.deviceId}:${s.connected}`)
      .join('|');
    if (key === topologyKey) return;
    topologyKey = key;
    const now = watchTopology(
      acq,
      () => links.joining.size > 0,
      () => host.bleTopologyChanging(),
    );
    if (now !== connected) {
      connected = now;
      host.onConnected(now);
    }
    const current = selected ? acq.sensors.get(selected) : undefined;
    if (!current?.connected) selectSensor(acq.sensors.connected()[0]?.deviceId ?? null);
    links.syncModuleMeta();
  });

  const metric = (stage: string, message: string) => void host.invoke('log_frontend_metric', { stage, message }).catch(() => {});
  const watchdog = new LinkWatchdog({
    now: () => Date.now(),
    setInterval: (cb, ms) => setInterval(cb, ms),
    clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
    connectedRecords: () => acq.sensors.connected(),
    lastActivity: (id) => acq.deviceLastActivityAt.get(id),
    heavyWorkStatus: (now) => host.heavyWorkStatus(now),
    topologyChanging: () => host.bleTopologyChanging(),
    suppressedBySensorDialog: () => host.sensorDialogSuppressesWatchdog(),
    ingestOpen: () => acq.session.ingestOpen,
    reportHz: () => (acq.session.ingestOpen ? acq.session.sessionReportHz : acq.session.reportHz),
    notice: host.notice,
    requestDeviceDisconnect: (record, text) => links.requestDeviceDisconnect(record, text),
    metric,
  });

  // A close during a recording: stay, or stop it and quit (the way out then stops it).
  let asking = false;
  async function askToQuit() {
    if (asking) return;
    asking = true;
    try {
      // One app dialog at a time, and a replaced one completes as cancelled: asking over the
      // save question would answer it "不保存". The question waits for it instead.
      while (host.dialogs.isOtherDialogOpen()) await new Promise((r) => setTimeout(r, 250));
      const quit =
        acq.session.phase === 'idle' ||
        (await host.dialogs.confirm({
          title: '正在采集',
          message: '采集仍在进行。退出前将结束采集，并保存已接收的全部数据。',
          confirmText: '结束采集并退出',
          cancelText: '继续采集',
          tone: 'danger',
        }));
      if (quit) await host.quitProgram();
    } catch (e) {
      console.error('[quit_program]', e);
    } finally {
      asking = false;
    }
  }

  let uninstall: (() => void) | null = null;
  // The connection features answer the BLE link events once they are installed.
  let bleConnectionHandler: (payload: Record<string, unknown>) => void = () => {};

  return {
    acq,
    links,
    usb,
    appearance,
    watchdog,
    get selectedSensorId() {
      return selected;
    },
    selectSensor,
    // display names by presentation key, as the renamer and the top reconnect remember them
    displayNames: remembered,
    setBleConnectionHandler(handler: (payload: Record<string, unknown>) => void) {
      bleConnectionHandler = handler;
    },
    start() {
      if (uninstall) return;
      acq.start();
      uninstall = installApplicationSubscriptions(
        host.listen,
        {
          handleBleConnectionEvent: (p) => bleConnectionHandler(p as Record<string, unknown>),
          handleBleSensorDataEvent: acq.ingest.handleBleSensorDataEvent,
          handleUsbConnectionEvent: (p) => void usb.handleUsbConnectionEvent(p),
          handleUsbDataEvent: acq.ingest.handleUsbDataEvent,
          handleAppExitRequested: () => {
            // Nothing may reconnect, scan or judge a link lost on the way out.
            watchdog.stop();
            usb.dispose();
            void acq
              .stopAndWriteForExit()
              .catch((e) => console.error('[app_exit_pending_writes]', e))
              .finally(() => host.readyToExit().catch((e) => console.error('[ready_to_exit]', e)));
          },
          handleAppCloseRequested: () => void askToQuit(),
          watchdogIngress: (id) => watchdog.ingress(id),
          metric,
        },
        acq,
      );
      watchdog.start();
    },
    // Restartable: StrictMode runs the root's effects twice.
    stop() {
      uninstall?.();
      uninstall = null;
      watchdog.stop();
      usb.dispose();
      acq.dispose();
    },
    dispose() {
      this.stop();
      offTopology();
    },
    saveSamplingSettings(hz: number) {
      return handleSaveSamplingSettings(
        {
          protocol: acq.protocol,
          storage: host.storage,
          isCollecting: () => acq.session.phase !== 'idle',
          connectedTargets: () => acq.sensors.connected().map((s) => ({ deviceId: s.deviceId, name: s.name })),
          appRate: () => acq.session.reportHz,
          setAppRate: (v) => {
            acq.setReportHz(v);
            host.onReportHz(v);
          },
          transport: () => acq.activeTransport,
        },
        hz,
      );
    },
    // "采样设置" when the selected sensor's driver declares sampling settings.
    selectedSamplingLabel(): string | null {
      const s = selected ? acq.sensors.get(selected) : undefined;
      const driver = s ? acq.protocol.resolveDriverForSensor(s) : null;
      return driver?.capabilities.samplingSettings ? '采样设置' : null;
    },
    async changeDeviceSetting(sensor: AttachedSensor, setting: string, value: unknown) {
      const driver = acq.protocol.resolveDriverForSensor(sensor);
      try {
        const command = driver?.commands.deviceSetting(setting, value);
        if (!command) return;
        await acq.protocol.executeSensorCommand(command, sensor.deviceId);
        await acq.protocol.requestSensorDeviceSettings(sensor.deviceId, sensor.name).catch(() => null);
      } catch (e) {
        host.dialogs.alert('设置失败', e instanceof Error ? e.message : String(e), 'danger');
      }
    },
  };
}

export type AcquisitionFeature = ReturnType<typeof createAcquisitionFeature>;
