// The connection side's dialogs for the root's modal host: the connect dialog and the
// precise-connect panel with the mode, read-only and exit rules its owner decides.
import type { AppState } from '../page/appState';
import { BleConnectDialog } from './BleConnectDialog';
import type { ConnectionFeature } from './connectionFeature';
import { PreciseConnectPanel, type PreciseConnectPanelMode } from './PreciseConnectPanel';
import type { PreciseTarget } from '../page/appState';

// One empty list, so the panel's rows are rebuilt only when the targets really change.
const NO_TARGETS: PreciseTarget[] = [];

export function connectionDialogs({ connection, state }: { connection: ConnectionFeature; state: AppState }) {
  const { precise } = connection;
  const policy = state.bleConnectionPolicy;
  const targets = (policy.mode === 'precise' ? (policy.targets ?? NO_TARGETS) : NO_TARGETS) as PreciseTarget[];
  const mode: PreciseConnectPanelMode = policy.mode === 'automatic' && targets.length === 0 ? 'edit' : state.preciseSearchSessionActive ? 'searching' : 'manage';
  return [
    <BleConnectDialog key="ble-connect" controller={connection.dialog} />,
    <PreciseConnectPanel
      key="precise-connect"
      open={state.macConnectModalOpen}
      mode={mode}
      targets={targets}
      discoveryActive={state.preciseDiscoveryActive}
      readOnly={state.acquisitionPhase !== 'idle' || state.preciseTakeoverActive}
      themeMode={state.themeMode}
      onClose={() => precise.handlePreciseModalClose()}
      onConfirm={(suffixes) => void precise.handlePreciseMacConfirm(suffixes)}
      onStopSearch={() => precise.endPreciseDiscovery('stopped')}
      onExitPreciseMode={() => precise.handleExitPreciseMode()}
      exitPreciseDisabled={state.preciseTakeoverActive || targets.some((t) => t.status === 'connecting')}
      onReconnectTarget={(suffix) => precise.handlePreciseTargetReconnect(suffix)}
      onDeleteTarget={(suffix) => precise.handlePreciseTargetDelete(suffix)}
    />,
  ];
}
