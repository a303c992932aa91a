// The one top-level component: it owns the application state through its session, runs the
// root's effects (theme saving, log forwarding, the start-up load, the notice timer, the
// selection-clearing press) and renders the page frame and the dialogs.
import { useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import type { ExperimentSensorMetaInput } from '../devices/commands';
import { historySelectionId } from '../devices/storeClient';
import { AppLayout } from './AppLayout';
import { createAppSession, type AppSession } from './appSession';
import { ExperimentSidebar } from './ExperimentSidebar';
import { ModalHost } from './ModalHost';
import { AcquisitionRealtimeTable, AcquisitionSensorPanel, acquisitionDialogs } from './AcquisitionViews';
import { useAcquisitionFeature } from './useAcquisitionFeature';
import { useConnectionFeature } from '../connections/useConnectionFeature';
import { connectionDialogs } from '../connections/ConnectionViews';
import { ChartAlertContext, chartAlertFromDialog } from '../charts/chartAlert';
import { LiveCurveContext, type LiveCurve, type LiveCurveSource } from '../charts/liveCurves';
import { ChartCard } from '../charts/ChartCard';
import { ChartView } from '../charts/ChartView';
import { HistoryOverlays } from '../charts/HistoryOverlays';
import { FusionGroupEditor } from '../charts/FusionGroupEditor';
import { decideHistoryReload } from '../history/historyReload';
import { useChartPanel } from '../chartPanel/useChartPanel';
import { canCreateExperiment, closeDialogsForAcquisition, guardPreciseConnect, guardRefresh, guardSettings, startRefusal } from './rootActions';
import { isCollectingPhase, isPausedPhase, isStartingPhase } from '../page/phases';
import { listenForSelectionPresses } from './selectionPress';
import { applyMixedKindTiling, deriveSensorLists } from '../page/sensorListModel';
import { runStartupLoad } from './startupLoad';
import { ignorePendingSensorPrompt, noticeClearDelay } from '../page/statusNotices';
import { StatusOverlays } from './StatusOverlays';
import { watchFileSetAside } from './fileSetAside';
import { BUILD_TAG, chartPanelTitle, saveThemeMode, themeVariables } from '../page/theme';
import type { TopPanelProps } from './TopPanel';
import { hasModalBehavior } from '../page/sensorModalRequest';
import { useSensorSettings } from '../tools/useSensorSettings';
import { OtaUpdateDialog } from '../tools/OtaUpdateDialog';
import { otaDevicesFor } from '../tools/otaEntryProps';
import { createPressureRateExport } from '../tools/pressureRateExport';

export function AppRoot({ session: given }: { session?: AppSession }) {
  const [session] = useState(() => given ?? createAppSession());
  const { store, setters, refs, ports, services, dialogs, listActions, capture, lifecycle } = session;
  const state = useSyncExternalStore(store.subscribe, store.get);
  const { feature, sensors } = useAcquisitionFeature(session);
  const sensorSettings = useSensorSettings(session, feature, state, sensors, (id) => {
    listActions.invalidateExperimentHistory(id);
    ports.loadHistoryForExperiment(id);
  });
  const acquisitionViews = { session, feature, state, sensors };
  const appDialogs = acquisitionDialogs(acquisitionViews);
  // The charts read their live curves from the records themselves, in the acquisition's frame.
  const liveCurves = useMemo<LiveCurveSource>(() => ({ ...feature.acq.liveCharts, curve: (id) => feature.acq.sensors.get(id) as LiveCurve | undefined }), [feature]);
  const connection = useConnectionFeature(session.inShell, session.connection);

  const isCollecting = isCollectingPhase(state.acquisitionPhase);
  const isCollectingPaused = isPausedPhase(state.acquisitionPhase);
  const isCollectingStarting = isStartingPhase(state.acquisitionPhase);
  const activeHistoryId = historySelectionId(state.selectedId, refs.freshExperimentIdsRef.current);
  const lists = useMemo(() => deriveSensorLists(state.sensors), [state.sensors]);
  const variables = useMemo(() => themeVariables(state.themeMode), [state.themeMode]);

  // The effects run in the order written. The derived lists come first, so the effects after
  // them read this render's lists: into their reference, and tiles switched on once the online
  // kinds become mixed.
  useEffect(() => {
    refs.connectedSensorListRef.current = lists.connectedSensorList;
    applyMixedKindTiling(lists.hasMixedOnlineSensorKinds, session.mixedKinds, setters.setAreChartsTiled);
  }, [lists, refs, session, setters]);

  // The theme mode is saved on every change, the first included.
  useEffect(() => saveThemeMode(state.themeMode), [state.themeMode]);

  // Some dialogs may not stay open while an acquisition runs.
  useEffect(() => {
    if (isCollecting) closeDialogsForAcquisition(store.get(), setters);
  }, [isCollecting, state.isSamplingSettingsOpen, state.sensorModalRequest, state.isSettingsOpen, state.isSensorFusionModalOpen, store, setters]);

  // The log bridge, installed once (a second install is a no-op), before the build tag and the
  // start-up load, so that their warnings and errors reach the runtime log.
  useEffect(() => session.logBridge.install(), [session]);

  // The build tag, once, as the event subscriptions start.
  useEffect(() => {
    if (lifecycle.buildTagLogged) return;
    lifecycle.buildTagLogged = true;
    console.info('[APP_BUILD_TAG]', BUILD_TAG);
    services.logFrontendMetric('app_build', BUILD_TAG);
  }, [lifecycle, services]);

  // The start-up load, once per page, dropped when the root goes before it answers.
  useEffect(() => {
    lifecycle.mounted = true;
    if (!lifecycle.startupStarted && session.inShell()) {
      lifecycle.startupStarted = true;
      void runStartupLoad({
        store: session.storeClient,
        setters,
        isMounted: () => lifecycle.mounted,
        takeRestartNotice: session.takeRestartNotice,
        takeRecoveredRecordings: () => session.invoke('take_recovered_window_recordings'),
        showThemeAlert: dialogs.showThemeAlert,
      });
    }
    return () => {
      lifecycle.mounted = false;
    };
  }, [lifecycle, session, setters, dialogs]);

  // A backup put in the database file's place: the notice naming the file the work went on in.
  useEffect(() => watchFileSetAside({ listen: session.listen, store: session.storeClient, setters }), [session, setters]);

  // The switch between the live view and the history view, after the start-up load has begun,
  // so the first history read follows it.
  useEffect(() => {
    decideHistoryReload({
      isCollecting,
      selectedId: activeHistoryId,
      loadHistoryForExperiment: ports.loadHistoryForExperiment,
      historyLoadRequestVersionRef: refs.historyLoadRequestVersionRef,
      skipNextHistoryReloadRef: refs.skipNextHistoryReloadRef,
      setHistoryLoadPhase: setters.setHistoryLoadPhase,
    });
  }, [isCollecting, activeHistoryId, refs, setters, ports]);

  // the notice clears 3.2 s after each new text or phase change, but stays while the link is lost
  useEffect(() => {
    const delay = noticeClearDelay(state.disconnectNotice, state.acquisitionPhase);
    if (delay === null) return;
    const timer = setTimeout(() => setters.setDisconnectNotice(null), delay);
    return () => clearTimeout(timer);
  }, [state.disconnectNotice, state.acquisitionPhase, setters]);

  // a press on the bare page clears the selection
  const hasSelection = state.selectedId !== null;
  useEffect(() => {
    if (!hasSelection || isCollecting) return;
    return listenForSelectionPresses(
      document,
      () => {
        const s = store.get();
        return {
          hasSelection: s.selectedId !== null,
          isCollecting: session.isCollecting(),
          dialogOpen: s.themeDialog !== null || s.isModalOpen || s.isSettingsOpen || s.isRuntimeLogOpen || s.isSamplingSettingsOpen || s.pendingDevicePrompt !== null,
          sensorDialogProtectsSelection: hasModalBehavior(s.sensorModalRequest, 'protectExperimentSelection'),
        };
      },
      () => listActions.clearSelectedExperiment(),
    );
  }, [hasSelection, isCollecting, store, session, listActions]);

  // when the root goes: its timers go with it
  useEffect(
    () => () => {
      services.clearAcquisitionBarrierTimer();
      const release = session.connection.memory.autoReconnectTopologyReleaseTimerRef.current;
      if (release !== null) clearTimeout(release);
      session.connection.memory.autoReconnectTopologyReleaseTimerRef.current = null;
    },
    [services, session],
  );

  // the pressure-rate export a chart selection asks for
  const [handleExportPressureRateResults] = useState(() =>
    createPressureRateExport({
      projectId: () => store.get().projectId,
      dialogs,
      exportCsv: (filename, content, overwrite) => session.storeClient.exportPressureRateCsvToFile(filename, content, overwrite),
    }),
  );

  const recording = useMemo(
    () => ({
      participants: () => feature.acq.session.participants,
      sessionMeta: () => feature.acq.sessionMeta(),
      saveSessionMeta: (expId: number, sensors: ExperimentSensorMetaInput[]) => session.storeClient.replaceExperimentSensorMeta(expId, sensors),
    }),
    [feature, session],
  );
  const chartPanel = useChartPanel({
    feature: session.history,
    state,
    setters,
    refs,
    isCollecting,
    activeHistoryId,
    connectedSensorList: lists.connectedSensorList,
    onlineSensorList: lists.onlineSensorList,
    chartSensorList: lists.chartSensorList,
    hasMixedOnlineSensorKinds: lists.hasMixedOnlineSensorKinds,
    recording,
    inShell: session.inShell(),
    title: chartPanelTitle(isCollecting, activeHistoryId),
    onOpenSensorFusionManagement: () => setters.setIsSensorFusionModalOpen(true),
    components: { Chart: ChartView, Card: ChartCard, Overlays: HistoryOverlays },
    handleExportPressureRateResults,
  });

  const { viewControls } = chartPanel;
  const alert = dialogs.showThemeAlert;
  const chartAlert = useMemo(() => chartAlertFromDialog(dialogs.showThemeAlert), [dialogs]);
  const topPanelProps: TopPanelProps = {
    projectId: state.projectId,
    themeMode: state.themeMode,
    connected: state.connected,
    connectedDeviceName: ports.connectedDeviceName(),
    connectedDeviceMac: ports.connectedDeviceMac(),
    connectedDeviceCount: lists.onlineSensorList.length,
    samplingLabel: ports.selectedSamplingLabel() ?? sensorSettings.samplingLabel,
    sensorActionButtons: sensorSettings.sensorActionButtons,
    onSwapAxes: viewControls.onSwapAxes,
    axisSwapDisabled: viewControls.axisSwapDisabled,
    onResetView: viewControls.onResetView,
    viewControlsLeading: viewControls.viewControlsLeading,
    onOpenSamplingSettings: () => {
      if (!session.isCollecting()) setters.setIsSamplingSettingsOpen(true);
    },
    onRefresh: () => void guardRefresh(session.isCollecting(), alert, ports.toolbarReconnect),
    onNewExperiment: () => void session.newExperiment(),
    tableEnabled: state.showRealtimeTable,
    onToggleTable: () => setters.setShowRealtimeTable((v) => !v),
    onScreenshot: () => void capture.handleSaveScreenshot(),
    recordingActive: state.isRecording,
    recordingDisabled: state.recordingBusy,
    onToggleRecording: () => void capture.handleToggleRecording(),
    canTileCharts: viewControls.canTileCharts && !lists.hasMixedOnlineSensorKinds,
    tiledChartsActive: viewControls.shouldRenderTiledCharts,
    onToggleTiledCharts: () => setters.setAreChartsTiled((v) => !v),
    onSettings: (event) => {
      const r = event.currentTarget.getBoundingClientRect();
      void guardSettings(session.isCollecting(), alert, () => {
        setters.setAnchorRect({ top: r.top, left: r.left, width: r.width, height: r.height });
        setters.setIsSettingsOpen(true);
      });
    },
    onOpenPreciseBleConnect: () => void guardPreciseConnect(session.isCollecting(), store.get().bleConnectionPolicy, alert, () => setters.setMacConnectModalOpen(true)),
    isFocusMode: state.isFocusMode,
    onToggleFocusMode: () => setters.setIsFocusMode((v) => !v),
    isCollecting,
    isCollectingPaused,
    isCollectingStarting,
    canCreateExperiment: canCreateExperiment(state.connected) && !isCollecting,
    startRefusal: startRefusal({
      connected: state.connected,
      onlineSensors: lists.onlineSensorList,
      isReady: ports.isSensorProtocolReadyForCollection,
      preciseSearchSessionActive: state.preciseSearchSessionActive,
      preciseTakeoverActive: state.preciseTakeoverActive,
    }),
    onStart: () => {
      ports.resetCollectingPauseState();
      ports.beginCollectingFlow('ui');
    },
    onToggleCollectingPause: ports.handleToggleCollectingPause,
    onStop: ports.stopCollectingFromAnySource,
  };

  const sidebar = (
    <ExperimentSidebar
      rows={state.rows}
      selectedId={state.selectedId}
      onSelect={listActions.onSelect}
      onClearSelection={listActions.clearSelectedExperiment}
      onRenameRow={listActions.handleRenameExperiment}
      renameDisabled={isCollecting}
      onExportRow={(row) => void listActions.onExportRow(row)}
      onDeleteRow={(row) => void listActions.onDeleteRow(row)}
      onExportSelected={() => void listActions.onExportSelected()}
      exportingExperimentId={state.exportingExperimentId}
      onDeleteSelected={() => void listActions.onDeleteSelected()}
      onDeleteAll={() => void listActions.onDeleteAll()}
      deleteDisabled={isCollecting}
      themeMode={state.themeMode}
    />
  );

  const statusOverlays = (
    <StatusOverlays
      notice={state.disconnectNotice}
      storageNotice={state.storageNotice}
      themeMode={state.themeMode}
      pendingDevicePrompt={state.pendingDevicePrompt}
      showDevicePrompt={state.bleConnectionPolicy.mode === 'automatic'}
      onJoinPendingSensor={ports.onJoinPendingSensor}
      onRebuildDatabaseFile={() => void feature.acq.persistence.rebuildDatabaseFile()}
      fileSetAsideNotice={state.fileSetAsideNotice}
      onDismissFileSetAside={() => setters.setFileSetAsideNotice(null)}
      onIgnorePendingSensor={() => {
        const prompt = refs.pendingDevicePromptRef.current;
        if (prompt) ignorePendingSensorPrompt(prompt, { ...refs, setPendingDevicePrompt: setters.setPendingDevicePrompt });
      }}
    />
  );

  return (
    <ChartAlertContext.Provider value={chartAlert}>
      <LiveCurveContext.Provider value={liveCurves}>
        <AppLayout
          themeVariables={variables}
          isFocusMode={state.isFocusMode}
          showRealtimeTable={state.showRealtimeTable}
          statusOverlays={statusOverlays}
          topPanelProps={topPanelProps}
          sidebar={sidebar}
          realtimeTable={<AcquisitionRealtimeTable {...acquisitionViews} />}
          compactRealtimeTable={<AcquisitionRealtimeTable {...acquisitionViews} compact />}
          sensorContent={<AcquisitionSensorPanel {...acquisitionViews} settings={sensorSettings.panel} />}
          chartContent={chartPanel.chartPanel}
          bottomControls={chartPanel.playbackBar}
        />
        {/* later ones on top; the app dialog above them all */}
        <ModalHost
          featureDialogs={[
            ...connectionDialogs({ connection, state }),
            // "融合管理": the confirmed groups become the live fusion charts, drawn as tiles
            <FusionGroupEditor
              key="fusion-groups"
              open={state.isSensorFusionModalOpen}
              themeMode={state.themeMode}
              candidates={chartPanel.model.sensorFusionCandidates}
              initialGroups={state.sensorFusionGroups}
              onClose={() => setters.setIsSensorFusionModalOpen(false)}
              onConfirm={(groups) => {
                setters.setSensorFusionGroups(groups);
                setters.setAreChartsTiled(true);
                setters.setIsSensorFusionModalOpen(false);
              }}
            />,
            appDialogs.settings,
            appDialogs.runtimeLog,
            sensorSettings.router,
            appDialogs.sampling,
            <OtaUpdateDialog
              key="ota"
              open={state.otaUpgradeOpen}
              devices={otaDevicesFor({ feature, state })}
              onClose={() => setters.setOtaUpgradeOpen(false)}
              invoke={session.invoke}
            />,
          ]}
          themeDialog={{
            dialog: state.themeDialog,
            input: state.themeDialogInput,
            themeMode: state.themeMode,
            onInputChange: setters.setThemeDialogInput,
            onClose: dialogs.closeThemeDialog,
          }}
        />
      </LiveCurveContext.Provider>
    </ChartAlertContext.Provider>
  );
}
