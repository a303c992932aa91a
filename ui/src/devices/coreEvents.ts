// Every event the page hears, by name, with the payload it carries: the core's link and log
// events, the database file's move and the shell's two closing questions. `listen` takes its payload type from here, so
// a subscriber never states it again and a misspelt name fails the build.
import type { BleDeviceInfo, RuntimeLogEntry, UsbConnectionStatePayload } from './commands';
import type { ModulePayload } from './moduleReading';

export interface BleDevicesUpdate {
  devices?: BleDeviceInfo[];
  error?: unknown;
}

export interface BleConnectionState {
  connected?: boolean;
  deviceId?: string;
  mac?: string;
  name?: string;
  reason?: string;
}

export interface BleOtaEvent {
  deviceId?: unknown;
  payload?: unknown;
}

// A backup was put in the database file's place during a lesson: the file stays as it was put
// there, and the work goes on in the file at `path`; `notice` says so in the user's words.
export interface DatabaseFileSetAside {
  path: string;
  notice: string;
}

export interface CoreEvents {
  runtime_log_entry: RuntimeLogEntry;
  ble_devices_update: BleDevicesUpdate;
  ble_connection_state: BleConnectionState;
  ble_sensor_data_received: ModulePayload;
  ble_ota_event: BleOtaEvent;
  usb_connection_state: UsbConnectionStatePayload;
  usb_data_received: ModulePayload;
  app_exit_requested: null;
  app_close_requested: null;
  database_file_set_aside: DatabaseFileSetAside;
}

export type CoreEventName = keyof CoreEvents;
