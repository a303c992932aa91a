// The answer to the core's `ble_connection_state`: a blocked module is dropped again before
// anything else, nothing happens on USB, a connect brings an existing record back (and a
// running recording with it), a disconnect marks the record down with the notice its reason
// calls for.
import type { TypedInvoke } from '../devices/commands';
import type { BleConnectionState } from '../devices/coreEvents';
import { physicalSensorKey } from '../devices/sensorIdentity';
import { sensorDisplayName } from '../devices/attachedSensor';
import type { AcquisitionRuntime } from '../acquisition/acquisitionRuntime';
import type { BleWriteBatchOptions } from '../acquisition/sessionContext';
import { defaultCollectingState } from '../acquisition/sessionState';
import { errorText } from './bleDeviceList';
import type { SensorLinks } from './sensorLinks';

// The notice of a disconnect, by reason.
export function bleDisconnectNotice(reason: string | null | undefined, subject: string): string {
  if (reason === 'manual_disconnect') return `${subject} 已手动断开`;
  if (reason === 'manual_cold_reconnect') return `${subject} 正在重新连接`;
  if (!reason || reason === 'disconnected') return `${subject} 已断开`;
  return reason;
}

export function bleDisconnectIsSilent(c: { blocked: boolean; expected: boolean; bluetoothOff: boolean; reason?: string | null }): boolean {
  return c.blocked || c.expected || c.bluetoothOff || c.reason === 'manual_cold_reconnect' || c.reason === 'auto_reconnect_config_failed';
}

export interface BleConnectionEventPorts {
  acq: AcquisitionRuntime;
  links: SensorLinks;
  invoke: TypedInvoke;
  bluetoothOffDeviceIds: Set<string>;
  runBleWriteBatch<T>(body: () => Promise<T>, options: BleWriteBatchOptions): Promise<T>;
  sleep(ms: number): Promise<void>;
  // precise mode: a target that matches the device becomes connected
  onPreciseDeviceConnected(deviceId: string, mac: string): void;
}

const recordingPhase = (phase: string) => phase !== 'idle' && phase !== 'stopping';

export function createBleConnectionEventHandler(p: BleConnectionEventPorts) {
  return async function handleBleConnectionEvent(payload: BleConnectionState | null | undefined) {
    const id = payload?.deviceId;
    if (!payload || !id) return;
    const { acq, links } = p;
    const record = acq.sensors.get(id);
    const mac = record?.mac || payload.mac || acq.session.sessionMacByDevice.get(id) || '';
    const key = physicalSensorKey({ deviceId: id, mac, name: record?.name ?? payload.name });
    const blocked = links.blockedKeys.has(key);
    if (payload.connected && blocked) {
      console.info('[session_blocked_device_skipped]', { stage: 'ble_connection_event', deviceId: id });
      p.invoke('disconnect_ble_device', { deviceId: id, reason: 'session_blocked_rejected' }).catch((e) => console.warn('[disconnect_ble_device]', e));
      return;
    }
    if (acq.activeTransport === 'usb') return;

    if (payload.connected) {
      const now = Date.now();
      acq.deviceLastActivityAt.set(id, now);
      const wasRecent = links.recentlyDisconnected.delete(id);
      const reconnect = !!record && (!record.connected || wasRecent);
      p.onPreciseDeviceConnected(id, payload.mac || mac);
      if (!record) return;
      acq.sensors.patch(id, { connected: true, connectedAt: now, lastActivityAt: now });
      if (!reconnect || !recordingPhase(acq.session.phase) || links.joining.has(id)) return;
      links.joining.add(id);
      links.suspendAutoModuleMeta = true;
      try {
        await p.runBleWriteBatch(
          async () => {
            const current = acq.sensors.get(id);
            const meta = current ? acq.protocol.getModuleMetaCommand(current) : null;
            if (meta) {
              links.sentModuleMeta.set(id, meta.text);
              await acq.protocol.executeSensorCommand(meta, id);
              await p.sleep(150);
            }
            await acq.controller.transitionAllSensorsCollecting(true, 'reconnect', id);
          },
          { controlGraceMs: 5000, restoreScan: false },
        );
      } catch (e) {
        const error = errorText(e);
        console.warn('[resume_collecting_after_reconnect]', { deviceId: id, error });
        const current = acq.sensors.get(id);
        const k = physicalSensorKey({ deviceId: id, mac: current?.mac || mac, name: current?.name ?? payload.name });
        acq.session.deviceCollectingState.set(k, {
          ...(acq.session.deviceCollectingState.get(k) ?? defaultCollectingState()),
          desired: true,
          commandAcked: false,
          reported: null,
          commandPending: false,
          error,
        });
        links.handleDeviceDisconnected(id, `${current ? sensorDisplayName(current) : payload.name || payload.mac || mac || id} 重连后恢复采集失败`);
      } finally {
        links.joining.delete(id);
        links.suspendAutoModuleMeta = false;
      }
      return;
    }

    links.disconnecting.delete(id);
    const expected = links.expectedManualDisconnect.delete(id);
    const bluetoothOff = p.bluetoothOffDeviceIds.delete(id);
    links.clearManualDisconnectPending(id);
    const shown = acq.sensors.get(id);
    const subject = shown ? sensorDisplayName(shown) : payload.name || payload.mac || '设备';
    const notice = bleDisconnectNotice(payload.reason, subject);
    const silent = bleDisconnectIsSilent({ blocked, expected, bluetoothOff, reason: payload.reason });
    links.handleDeviceDisconnected(id, notice, { notify: !silent });
  };
}
