// The whole connection side over fakes, wired as the root wires it: a device bridge whose
// Bluetooth modules answer their commands, the core's events pushed by hand, the app
// dialog answered at once and recorded. Use with vi.useFakeTimers().
import type { EventHandler } from '../devices/bridge';
import type { BleDeviceInfo } from '../devices/commands';
import type { Packet } from '../devices/packetReaders';
import { createAppSession } from '../shell/appSession';
import { FakeDeviceBridge } from './fakeDeviceBridge';
import { FakeModule } from './acquisitionHarness';

export const ble = (n: number, kind: 'PH' | 'BP' = 'PH'): BleDeviceInfo => {
  const mac = `C0:FF:EE:00:00:${String(n).padStart(2, '0')}`;
  return { id: mac, name: `QM_${kind}_H_${mac.replace(/:/g, '')}`, mac };
};

export function connectionRig(options: { confirm?: boolean } = {}) {
  const g = globalThis as { requestAnimationFrame?: (cb: () => void) => unknown; cancelAnimationFrame?: (h: unknown) => void };
  g.requestAnimationFrame ??= (cb) => setTimeout(cb, 16);
  g.cancelAnimationFrame ??= (h) => clearTimeout(h as ReturnType<typeof setTimeout>);

  const bridge = new FakeDeviceBridge();
  const handlers = new Map<string, Set<EventHandler>>();
  const listen = async <T>(event: string, handler: EventHandler<T>) => {
    const set = handlers.get(event) ?? new Set();
    handlers.set(event, set);
    set.add(handler as EventHandler);
    return () => void set.delete(handler as EventHandler);
  };
  const emit = (event: string, payload: unknown) => {
    for (const h of [...(handlers.get(event) ?? [])]) h({ event, payload } as never);
  };
  const listening = (event: string) => handlers.get(event)?.size ?? 0;

  const session = createAppSession({ invoke: bridge.invoke, inShell: () => true, listen });
  const { acquisition, connection } = session;
  const { store } = session;

  // Every app dialog is answered at once; its title and text are kept.
  const alerts: string[] = [];
  store.subscribe(() => {
    const d = store.get().themeDialog;
    if (!d) return;
    alerts.push(`${d.title}|${d.message}`);
    session.dialogs.closeThemeDialog(d.kind === 'confirm' ? (options.confirm ?? true) : undefined);
  });
  const notices: string[] = [];
  store.subscribe(() => {
    const n = store.get().disconnectNotice;
    if (n && notices[notices.length - 1] !== n) notices.push(n);
  });

  // Modules in range, and the ones the core holds connected.
  const modules = new Map<string, { device: BleDeviceInfo; module: FakeModule }>();
  const linked = new Set<string>();
  const addModule = (device: BleDeviceInfo, o: { refuse?: string[]; silent?: string[] } = {}) => {
    const reply = (packet: Packet) =>
      acquisition.acq.ingest.handleBleSensorDataEvent({ deviceId: device.id, mac: device.mac, name: device.name, raw: [...new TextEncoder().encode(JSON.stringify(packet))] });
    const module = new FakeModule({ deviceId: device.id, name: device.name, mac: device.mac, kind: 'ph', ...o }, (p) => acquisition.acq.ingest.handleBleSensorDataEvent(p), reply);
    modules.set(device.id, { device, module });
    return module;
  };
  const connectState = (d: BleDeviceInfo, connected: boolean, reason: string) => emit('ble_connection_state', { connected, deviceId: d.id, mac: d.mac, name: d.name, reason });
  bridge
    .on('start_ble_scan', () => null)
    .on('stop_ble_scan', () => null)
    .on('send_ble_command', ({ cmd, deviceId }) => {
      if (!deviceId || !linked.has(deviceId)) throw 'not_connected';
      modules.get(deviceId)?.module.command(cmd);
      return null;
    })
    .on('send_ble_bytes', ({ data, deviceId }) => {
      if (!deviceId || !linked.has(deviceId)) throw 'not_connected';
      modules.get(deviceId)?.module.command(new TextDecoder().decode(new Uint8Array(data)));
      return null;
    })
    .on('connect_device', ({ deviceId }) => {
      const m = modules.get(deviceId);
      if (!m) throw 'device_meta_not_found';
      linked.add(deviceId);
      connectState(m.device, true, 'connected');
      return null;
    })
    .on('connect_devices', ({ deviceIds }) => {
      const connected = deviceIds.filter((id) => modules.has(id)).map((id) => modules.get(id)!.device);
      for (const d of connected) {
        linked.add(d.id);
        connectState(d, true, 'connected');
      }
      return { connected, failed: [], errors: {} };
    })
    .on('disconnect_ble_device', ({ deviceId, reason }) => {
      for (const id of deviceId ? [deviceId] : [...linked]) {
        if (!linked.delete(id)) continue;
        connectState(modules.get(id)!.device, false, reason ?? 'manual_disconnect');
      }
      return null;
    })
    .on('cold_restart_ble_scan', () => {
      for (const id of [...linked]) {
        linked.delete(id);
        connectState(modules.get(id)!.device, false, 'manual_cold_reconnect');
      }
      emit('ble_devices_update', { error: null, devices: [] });
      return null;
    });
  const list = (devices: BleDeviceInfo[], error: string | null = null) => emit('ble_devices_update', { error, devices });
  // The link drops by itself, as the core reports it.
  const drop = (d: BleDeviceInfo) => {
    linked.delete(d.id);
    connectState(d, false, 'disconnected');
  };

  acquisition.start();
  connection.start();
  return {
    bridge,
    session,
    store,
    acquisition,
    acq: acquisition.acq,
    links: acquisition.links,
    connection,
    emit,
    listen,
    listening,
    list,
    drop,
    addModule,
    modules,
    linked,
    alerts,
    notices,
  };
}
