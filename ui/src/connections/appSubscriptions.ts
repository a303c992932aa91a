// The application-wide event subscriptions, made once in a fixed order (the root logs the
// build tag), and the topology watcher that freezes a recording when every link is lost and resumes it when one is back.
import { NOT_IN_SHELL_TEXT, type EventHandler, type UnlistenFn } from '../devices/bridge';
import type { AcquisitionRuntime } from '../acquisition/acquisitionRuntime';
import type { UsbConnectionStatePayload } from '../devices/commands';
import type { Packet } from '../devices/packetReaders';

export type Listen = <T>(event: string, handler: EventHandler<T>) => Promise<UnlistenFn>;

export interface SubscriptionHandlers {
  handleBleConnectionEvent(payload: Packet): void;
  handleBleSensorDataEvent(payload: Packet): void;
  watchdogIngress(deviceId: string | null): void;
  handleUsbConnectionEvent(payload: UsbConnectionStatePayload): void;
  handleUsbDataEvent(payload: Packet): void;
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
  const guard =
    <T>(fn: (payload: T) => void): EventHandler<T> =>
    (event) => {
      if (alive) fn(event.payload);
    };
  void (async () => {
    const order: [string, EventHandler<never>][] = [
      ['ble_connection_state', guard<Packet>(h.handleBleConnectionEvent)],
      [
        'ble_sensor_data_received',
        guard<Packet>((p) => {
          h.watchdogIngress(typeof p?.deviceId === 'string' ? p.deviceId : null);
          h.handleBleSensorDataEvent(p);
        }),
      ],
      ['usb_connection_state', guard<UsbConnectionStatePayload>(h.handleUsbConnectionEvent)],
      ['usb_data_received', guard<Packet>(h.handleUsbDataEvent)],
      ['app_exit_requested', guard<null>(() => h.handleAppExitRequested())],
      ['app_close_requested', guard<null>(() => h.handleAppCloseRequested())],
    ];
    for (const [name, handler] of order) {
      try {
        const off = await listen(name, handler as EventHandler);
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
  else if (connected && s.phase === 'link_lost' && !s.transition && !isJoining() && !bleTopologyChanging())
    void acq.controller.transitionAllSensorsCollecting(true, 'reconnect');
  return connected;
}
