// The Bluetooth connection side as the application root takes it: the connect dialog, the
// link-event handler, the connect follow-up and reconnects, automatic discovery and precise
// mode, made once per page over the acquisition feature and wired to the root's state.
import type { PageSession } from '../page/pageSession';
import type { BleDeviceInfo } from '../devices/commands';
import { physicalHexId, physicalSensorKey } from '../devices/sensorIdentity';
import type { Dialogs } from '../acquisition/recordingPersistence';
import type { AcquisitionFeature } from './acquisitionFeature';
import type { Listen } from './appSubscriptions';
import { AutoDiscovery } from './autoDiscovery';
import { BleConnectDialogController, type ConnectDialogResult } from './bleConnectDialog';
import { createBleConnectionEventHandler } from './bleConnectionEvent';
import { ConnectResults, type RememberedPresentation } from './connectResults';
import { PreciseConnect } from './preciseConnect';
import { sensorModalAfterColdReconnect } from '../page/sensorModalRequest';

// The connect dialog opens by itself exactly when nothing is there yet and the user has not closed it.
export function shouldOpenConnectDialog(s: { transport: string; connected: boolean; anyRecord: boolean; dismissed: boolean }) {
  return s.transport !== 'usb' && !s.connected && !s.anyRecord && !s.dismissed;
}

export function createConnectionFeature(session: PageSession, feature: AcquisitionFeature, listen: Listen) {
  const { store, setters, refs, services, clock } = session;
  const { acq, links, usb } = feature;
  const invoke = session.invoke;
  const dialogs: Dialogs = {
    alert: (t, m, tone) => void session.dialogs.showThemeAlert(t, m, tone ?? 'default'),
    confirm: (o) => session.dialogs.showThemeConfirm(o.title, o.message, { confirmText: o.confirmText, cancelText: o.cancelText, tone: o.tone }),
    prompt: (o) => session.dialogs.showThemePrompt(o.title, o.message, o.defaultValue, { placeholder: o.placeholder, confirmText: o.confirmText }),
  };
  const timers = {
    now: () => clock.now(),
    setTimer: (fn: () => void, ms: number) => clock.setTimeout(fn, ms),
    clearTimer: (h: ReturnType<typeof setTimeout>) => clock.clearTimeout(h),
    sleep: (ms: number) => services.sleepMs(ms),
  };
  const runBleWriteBatch = <T>(body: () => Promise<T>, o: { controlGraceMs?: number; restoreScan?: boolean }) => services.runBleWriteBatch(body, o);

  const closeConnectDialog = () => {
    setters.setIsModalOpen(false);
    setters.setReconnectMode(false);
  };
  const setDismissed = (d: boolean) => setters.setBleModalUserDismissed(d);
  const setPrompt = (p: typeof refs.pendingDevicePromptRef.current) => setters.setPendingDevicePrompt(p);

  // What the connection side remembers between events, its own: the devices a scan saw, when
  // each join began, the automatic reconnects under way and when each was last tried (with the
  // timer that hands the topology back after them), and what a top reconnect keeps of each
  // module's presentation and name.
  const memory = {
    knownScannedDevicesRef: { current: new Map<string, BleDeviceInfo>() },
    pendingJoinStartedAtSecRef: { current: {} as Record<string, number> },
    autoReconnectInFlightKeysRef: { current: new Set<string>() },
    autoReconnectLastAttemptAtRef: { current: new Map<string, number>() },
    autoReconnectTopologyReleaseTimerRef: { current: null as ReturnType<typeof setTimeout> | null },
    manualReconnectPresentationByPhysicalKeyRef: { current: new Map<string, RememberedPresentation>() },
    sensorDisplayNameByPhysicalKeyRef: { current: new Map<string, string>() },
  };

  const precise = new PreciseConnect({
    acq,
    links,
    invoke,
    listen,
    dialogs,
    ...timers,
    withTimeout: (op, ms, label) => services.withFrontendTimeout(op, ms, label),
    refs,
    store,
    closeConnectDialog: () => {
      closeConnectDialog();
      setDismissed(true);
    },
    clearJoinPrompt: () => {
      setPrompt(null);
      refs.promptedSensorDeviceIdsRef.current.clear();
    },
    setBleModalUserDismissed: setDismissed,
    handleBluetoothClose: (r) => results.handleBluetoothClose(r),
    isCollecting: () => acq.session.phase !== 'idle',
  });

  const results: ConnectResults = new ConnectResults({
    acq,
    links,
    invoke,
    dialogs,
    notice: (t) => setters.setDisconnectNotice(t),
    ...timers,
    withTimeout: (op, ms, label) => services.withFrontendTimeout(op, ms, label),
    runBleWriteBatch,
    refs: {
      bleTopologyChangingRef: refs.bleTopologyChangingRef,
      bleBusyUntilRef: refs.bleBusyUntilRef,
      autoReconnectInFlightKeysRef: memory.autoReconnectInFlightKeysRef,
      autoReconnectLastAttemptAtRef: memory.autoReconnectLastAttemptAtRef,
      autoReconnectTopologyReleaseTimerRef: memory.autoReconnectTopologyReleaseTimerRef,
      manualReconnectPresentationByPhysicalKeyRef: memory.manualReconnectPresentationByPhysicalKeyRef,
      sensorDisplayNameByPhysicalKeyRef: memory.sensorDisplayNameByPhysicalKeyRef,
    },
    policyMode: () => store.get().bleConnectionPolicy.mode,
    closeConnectDialog,
    openReconnectDialog: () => {
      setters.setReconnectMode(true);
      setters.setIsModalOpen(true);
    },
    setBleModalUserDismissed: setDismissed,
    otherTopologyWork: () => usb.switchPending || acq.session.startPending || acq.session.stopPending || store.get().preciseTakeoverActive || precise.isConnecting,
    enableUsb: () => void usb.handleUsbEnabledChange(true),
    clearSessionBlockedSensors: (reason) => services.clearSessionBlockedSensors(reason),
    resetRootForTopReconnect: () => {
      refs.promptedSensorDeviceIdsRef.current.clear();
      memory.pendingJoinStartedAtSecRef.current = {};
      memory.knownScannedDevicesRef.current.clear();
      precise.seen.clear();
      refs.activeCollectingExperimentIdRef.current = null;
      refs.realtimeAnnotationsRef.current = [];
      setters.setRealtimeAnnotations([]);
      setters.setHistoryAnnotations([]);
      setters.setConnected(false);
      setters.setAxesSwapped(false);
      setters.setSensors({});
      feature.selectSensor(null);
      links.clearHiddenCharts();
      setPrompt(null);
      setters.setSensorModalRequest(sensorModalAfterColdReconnect(store.get().sensorModalRequest));
      setters.setIsSamplingSettingsOpen(false);
      setDismissed(false);
      for (const [key, name] of memory.sensorDisplayNameByPhysicalKeyRef.current) feature.displayNames.set(key, name);
    },
    restartPreciseSearch: () => precise.restartAfterTopReconnect(),
  });

  const dialog = new BleConnectDialogController({
    invoke,
    listen,
    clock,
    withTimeout: (op, ms, label) => services.withFrontendTimeout(op, ms, label),
    onClose: (r: ConnectDialogResult) => {
      if (store.get().bleConnectionPolicy.mode === 'precise' && r.reason === 'connected') precise.refuseAutomaticConnects(r.devices);
      else results.handleBluetoothClose(r);
    },
  });

  const discovery = new AutoDiscovery({
    acq,
    links,
    invoke,
    listen,
    dialogs,
    ...timers,
    runBleWriteBatch,
    refs: {
      knownScannedDevicesRef: memory.knownScannedDevicesRef,
      promptedSensorDeviceIdsRef: refs.promptedSensorDeviceIdsRef,
      ignoredSensorPromptKeysRef: refs.ignoredSensorPromptKeysRef,
      pendingJoinStartedAtSecRef: memory.pendingJoinStartedAtSecRef,
      pendingDevicePromptRef: refs.pendingDevicePromptRef,
      bleTopologyChangingRef: refs.bleTopologyChangingRef,
      bleBusyUntilRef: refs.bleBusyUntilRef,
    },
    setPendingDevicePrompt: setPrompt,
    policyMode: () => store.get().bleConnectionPolicy.mode,
    usbPending: () => usb.switchPending,
    connectDialogOpen: () => dialog.isOpen,
    reconnect: (device: BleDeviceInfo, record) => results.reconnectKnownBleSensorAutomatically(device, record),
  });

  const handleBle = createBleConnectionEventHandler({
    acq,
    links,
    invoke,
    bluetoothOffDeviceIds: refs.sensorBleDisableDeviceIdsRef.current,
    runBleWriteBatch,
    sleep: timers.sleep,
    onPreciseDeviceConnected: (id, mac) => precise.onDeviceConnected(id, mac),
  });

  links.hooks = {
    bleAttachAllowed: (d) => precise.allows(d),
    onDeviceDisconnected: (id, mac) => {
      refs.promptedSensorDeviceIdsRef.current.delete(id);
      precise.onDeviceDisconnected(id, mac);
    },
    onSessionBlocked: (record, blockKey) => {
      const prompt = refs.pendingDevicePromptRef.current;
      if (prompt && physicalSensorKey({ deviceId: prompt.deviceId, mac: prompt.mac, name: prompt.name }) === blockKey) {
        refs.promptedSensorDeviceIdsRef.current.delete(prompt.deviceId);
        setPrompt(null);
      }
      const hex = physicalHexId(record) ?? record.deviceId;
      memory.autoReconnectLastAttemptAtRef.current.delete(hex);
      memory.autoReconnectInFlightKeysRef.current.delete(hex);
      setters.setPendingDeviceSettingByDeviceId((pending) => {
        if (!(record.deviceId in pending)) return pending;
        const rest = { ...pending };
        delete rest[record.deviceId];
        return rest;
      });
    },
    rememberedPresentation: (key) => memory.manualReconnectPresentationByPhysicalKeyRef.current.get(key) ?? null,
    forgetPresentation: (key) => void memory.manualReconnectPresentationByPhysicalKeyRef.current.delete(key),
  };
  usb.setConnectionHooks({
    closeConnectDialog,
    setBleModalUserDismissed: setDismissed,
    withdrawJoinPrompt: () => discovery.withdrawAndForgetPrompts(),
  });

  // The open rule, the dialog's `open`, and discovery's re-arming follow the state.
  let ruleKey = '';
  let dialogOpen = false;
  let openedInReconnectMode = false;
  let lastPhase = acq.session.phase;
  const follow = () => {
    const s = store.get();
    const anyRecord = acq.sensors.all().length > 0;
    const connected = acq.sensors.connected().length > 0;
    const key = `${s.activeTransport}|${connected}|${anyRecord}|${s.bleModalUserDismissed}`;
    if (key !== ruleKey) {
      ruleKey = key;
      const open = shouldOpenConnectDialog({ transport: s.activeTransport, connected, anyRecord, dismissed: s.bleModalUserDismissed });
      if (open !== store.get().isModalOpen) setters.setIsModalOpen(open);
    }
    const now = store.get();
    const shown = now.activeTransport === 'ble' && now.isModalOpen && now.bleConnectionPolicy.mode === 'automatic';
    // The top reconnect may set reconnect mode just after the open rule opened the dialog.
    if (shown !== dialogOpen || (shown && now.reconnectMode !== openedInReconnectMode)) {
      dialogOpen = shown;
      openedInReconnectMode = now.reconnectMode;
      if (shown) dialog.open(now.reconnectMode);
      else dialog.close();
    }
    if (acq.session.phase !== lastPhase) {
      lastPhase = acq.session.phase;
      discovery.onPhaseChange(lastPhase);
    }
    discovery.rearm();
  };

  let offs: (() => void)[] = [];
  return {
    dialog,
    results,
    discovery,
    precise,
    memory,
    handleBleConnectionEvent: handleBle,
    start() {
      if (offs.length) return;
      feature.setBleConnectionHandler((p) => void handleBle(p));
      offs = [store.subscribe(follow), acq.sensors.subscribe(follow)];
      follow();
    },
    stop() {
      for (const off of offs.splice(0)) off();
      feature.setBleConnectionHandler(() => {});
      dialog.dispose();
      discovery.dispose();
      precise.dispose();
      dialogOpen = false;
      ruleKey = '';
    },
  };
}

export type ConnectionFeature = ReturnType<typeof createConnectionFeature>;
