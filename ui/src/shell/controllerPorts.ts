// The operations the root takes from the controllers of the acquisition, connection, chart,
// history and tool features. Until a feature is built its port yields the initial values of
// its state and does nothing; the feature replaces the port when it arrives.
import type { AttachedSensorView } from './sensorListModel';

export interface ControllerPorts {
  // the sensor protocol (command runtime and handshake)
  isSensorProtocolReadyForCollection: (sensor: AttachedSensorView) => boolean;
  // the acquisition session
  beginCollectingFlow: (source: 'ui') => void;
  stopCollectingFromAnySource: () => void;
  handleToggleCollectingPause: () => void;
  resetCollectingPauseState: () => void;
  // the connection features
  toolbarReconnect: () => void;
  onJoinPendingSensor: () => void;
  // history and compare
  loadHistoryForExperiment: (experimentId: string | null) => void;
  closeHistoryCompare: () => void;
  // the selected sensor's panel controller
  selectedSamplingLabel: () => string | null;
  connectedDeviceName: () => string | null;
  connectedDeviceMac: () => string | null;
}

const nothing = () => {};

export function unbuiltControllerPorts(): ControllerPorts {
  return {
    isSensorProtocolReadyForCollection: () => false,
    beginCollectingFlow: nothing,
    stopCollectingFromAnySource: nothing,
    handleToggleCollectingPause: nothing,
    resetCollectingPauseState: nothing,
    toolbarReconnect: nothing,
    onJoinPendingSensor: nothing,
    loadHistoryForExperiment: nothing,
    closeHistoryCompare: nothing,
    selectedSamplingLabel: () => null,
    connectedDeviceName: () => null,
    connectedDeviceMac: () => null,
  };
}
