// The application-wide event subscriptions, made once in a fixed order (the root logs the
// build tag), and the topology watcher that freezes a recording when every link is lost and resumes it when one is back.
import { NOT_IN_SHELL_TEXT, type EventHandler, type Listen, type UnlistenFn } from '../devices/bridge';
import type { AcquisitionRuntime } from '../acquisition/acquisitionRuntime';
import type { UsbConnectionStatePayload } from '../devices/commands';
import type { BleConnectionState, CoreEventName, CoreEvents } from '../devices/coreEvents';
import type { ModulePayload } from '../devices/moduleReading';

export type { Listen };

export interface SubscriptionHandlers {
  handleBleConnectionEvent(payload: BleConnectionState): void;
  handleBleSensorDataEvent(payload: ModulePayload): void;
  watchdogIngress(deviceId: string | null): void;
  handleUsbConnectionEvent(payload: UsbConnectionStatePayload): void;
  handleUsbDataEvent(payload: ModulePayload): void;
  // The program is closing: stop the recording, write what is pending, then tell the shell.
  handleAppExitRequested(): void;
  // The window's close was held back because a recording runs: ask the user.
  handleAppCloseRequested(): void;
  metric(stage: string, message: string): void;
}

// Returns the clean-up for the end of the page.
export function installApplicationSubscriptions(listen: Listen, h: SubscriptionHandlers, acq: AcquisitionRuntime): () => void {
  let alive = true;
  const unlisten: UnlistenFn[] = [];
  // One subscription, made when its turn comes; its handler runs only while the page lives.
  const on = <K extends CoreEventName>(name: K, fn: (payload: CoreEvents[K]) => void): [K, () => Promise<UnlistenFn>] => [
    name,
    () => {
      const handler: EventHandler<CoreEvents[K]> = (event) => {
        if (alive) fn(event.payload);
      };
      return listen(name, handler);
    },
  ];
  void (async () => {
    const order = [
      on('ble_connection_state', h.handleBleConnectionEvent),
      on('ble_sensor_data_received', (p) => {
        h.watchdogIngress(typeof p?.deviceId === 'string' ? p.deviceId : null);
        h.handleBleSensorDataEvent(p);
      }),
      on('usb_connection_state', (p: UsbConnectionStatePayload) => h.handleUsbConnectionEvent(p)),
      on('usb_data_received', h.handleUsbDataEvent),
      on('app_exit_requested', () => h.handleAppExitRequested()),
      on('app_close_requested', () => h.handleAppCloseRequested()),
    ];
    for (const [name, subscribe] of order) {
      try {
        const off = await subscribe();
        // A subscription made after the page began to close is dropped at once.
        if (!alive) off();
        else unlisten.push(off);
      } catch (e) {
        // Outside the desktop program there is nothing to listen to.
        if (e !== NOT_IN_SHELL_TEXT) console.warn('[subscribe]', name, e);
      }
    }
  })();
  return () => {
    alive = false;
    const now = Date.now();
    acq.ingest.flushBleIngressMetricWindow(now, true);
    acq.ingest.flushBleFlushMetricWindow(now, true);
    acq.ingest.cancelScheduledFlush();
    acq.presentation.cancelUiSync();
    acq.ingest.pending.length = 0;
    for (const off of unlisten.splice(0)) off();
  };
}

// Run whenever the connected set of records changes.
export function watchTopology(acq: AcquisitionRuntime, isJoining: () => boolean, bleTopologyChanging: () => boolean) {
  const connected = acq.sensors.connected().length > 0;
  const s = acq.session;
  if (!connected && ['starting', 'running', 'paused', 'resuming'].includes(s.phase)) acq.controller.handleAllLinksLost();
  else if (connected && s.phase === 'link_lost' && !s.transition && !isJoining() && !bleTopologyChanging()) void acq.controller.transitionAllSensorsCollecting(true, 'reconnect');
  return connected;
}
