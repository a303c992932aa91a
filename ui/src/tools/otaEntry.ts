// Which attached modules can take a firmware update, and how the settings entry shows it.
import { isUsbDevice } from '../devices/sensorIdentity';
import { otaStatusText } from './otaTransferState';

export interface OtaDevice {
  deviceId: string;
  name: string;
  mac: string;
}

interface SensorLike {
  deviceId: string;
  name: string;
  mac: string;
  kind?: string;
  connected: boolean;
}

// Connected Bluetooth modules whose driver declares the update capability.
export function otaDevicesOf<S extends SensorLike>(sensors: readonly S[], driverOf: (sensor: S) => { capabilities: { ota: boolean } } | null): OtaDevice[] {
  return sensors
    .filter((s) => s.connected && !isUsbDevice({ deviceId: s.deviceId, name: s.name, mac: s.mac }) && driverOf(s)?.capabilities.ota === true)
    .map((s) => ({ deviceId: s.deviceId, name: s.name, mac: s.mac }));
}

export function otaEntryState(input: { transport: 'ble' | 'usb'; collecting: boolean; devices: readonly OtaDevice[] }) {
  return {
    otaDisabled: input.transport !== 'ble' || input.collecting || input.devices.length === 0,
    otaStatusText: otaStatusText({ transport: input.transport, collecting: input.collecting, deviceCount: input.devices.length }),
  };
}
