// The operations the root's toolbar, panels and list take from the acquisition, connection and
// history features, built in one place from the features themselves: every port is required,
// so a feature the root forgets to wire is a build error, not a button that does nothing.
import { sensorDisplayName } from '../devices/attachedSensor';
import type { AcquisitionFeature } from '../connections/acquisitionFeature';
import type { ConnectionFeature } from '../connections/connectionFeature';
import type { HistoryFeature } from '../history/historyFeature';
import type { AttachedSensorView } from '../page/sensorListModel';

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

export interface ComposedFeatures {
  acquisition: AcquisitionFeature;
  connection: ConnectionFeature;
  history: Pick<HistoryFeature, 'loadHistoryForExperiment' | 'closeHistoryCompare'>;
}

export function controllerPortsOf({ acquisition, connection, history }: ComposedFeatures): ControllerPorts {
  const { acq } = acquisition;
  // The device row names the selected sensor only: none is named while nothing is selected.
  const selectedRecord = () => {
    const id = acquisition.selectedSensorId;
    return id ? acq.sensors.get(id) : undefined;
  };
  return {
    isSensorProtocolReadyForCollection: (sensor) => {
      const record = acq.sensors.get(sensor.deviceId);
      return !!record && acq.protocol.isSensorProtocolReadyForCollection(record);
    },
    beginCollectingFlow: () => void acq.controller.beginCollectingFlow('ui'),
    stopCollectingFromAnySource: () => void acq.controller.stopCollectingFromAnySource('ui'),
    handleToggleCollectingPause: () => acq.controller.handleToggleCollectingPause(),
    resetCollectingPauseState: () => acq.controller.resetCollectingPauseState(),
    toolbarReconnect: () => void connection.results.topReconnect(),
    onJoinPendingSensor: () => void connection.discovery.onJoinPendingSensor(),
    loadHistoryForExperiment: (id) => history.loadHistoryForExperiment(id),
    closeHistoryCompare: () => history.closeHistoryCompare(),
    selectedSamplingLabel: () => acquisition.selectedSamplingLabel(),
    connectedDeviceName: () => {
      const record = selectedRecord();
      return record ? sensorDisplayName(record) : null;
    },
    connectedDeviceMac: () => selectedRecord()?.mac ?? null,
  };
}
