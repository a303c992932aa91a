// Modules behind the real protocol controller for tool flow tests: every command the page
// sends is recorded, and each module answers (or stays silent) as the test sets it.
import { createAttachedSensor, type AttachedSensor } from '../../devices/attachedSensor';
import { SensorCommandRuntime } from '../../devices/commandRuntime';
import { SensorProtocolController } from '../../devices/protocolController';
import { FakeDeviceBridge } from '../../test-support/fakeDeviceBridge';

export interface FakeModule {
  // "ack" answers at once; "silent" never; a function answers as it likes.
  reply: 'ack' | 'silent' | ((cmd: Record<string, unknown>) => Record<string, unknown> | null);
  calibration: Record<string, unknown> | null;
}

export function createFakeModules(transport: () => 'usb' | 'ble' = () => 'usb') {
  const bridge = new FakeDeviceBridge();
  const runtime = new SensorCommandRuntime();
  const sensors = new Map<string, AttachedSensor>();
  const modules = new Map<string, FakeModule>();
  const sent: { deviceId: string; text: string }[] = [];
  const protocol = new SensorProtocolController({
    invoke: bridge.invoke,
    runtime,
    activeTransport: transport,
    sensorById: (id) => sensors.get(id),
    appRate: () => 10,
    sessionRate: () => null,
  });

  const deliver = (deviceId: string, packet: Record<string, unknown>) => {
    if (!protocol.settleSensorCalibrationStatusPacket(deviceId, packet)) protocol.settleCommandResultPacket(deviceId, packet);
  };
  const onSend = (deviceId: string, text: string) => {
    sent.push({ deviceId, text });
    const module = modules.get(deviceId);
    if (!module || module.reply === 'silent') return;
    const command = JSON.parse(text) as Record<string, unknown>;
    const answer =
      typeof module.reply === 'function'
        ? module.reply(command)
        : command.cmd === 'sensor_cal_get'
          ? module.calibration && { type: 'sensor_calibration', ...module.calibration }
          : command.cmd === 'get_settings' || command.cmd === 'get_device_settings'
            ? { type: 'settings', ble: 1 }
            : { type: 'ack', cmd: command.cmd, ok: true };
    // Answers arrive as events, after the write completed.
    if (answer) setTimeout(() => deliver(deviceId, answer), 0);
  };
  bridge.on('send_usb_command', (a) => {
    onSend(a.deviceId ?? '', a.cmd);
    return null;
  });
  bridge.on('send_ble_bytes', (a) => {
    onSend((a as { deviceId: string }).deviceId, new TextDecoder().decode(new Uint8Array(a.data)));
    return null;
  });

  function attach(id: string, name: string, slot: number, module: Partial<FakeModule> = {}) {
    const sensor = createAttachedSensor({ id, name, mac: '' }, slot);
    sensors.set(id, sensor);
    modules.set(id, { reply: 'ack', calibration: null, ...module });
    protocol.updateProtocolReadyState(id, { ready: true });
    return sensor;
  }

  return {
    bridge,
    runtime,
    protocol,
    sensors,
    modules,
    attach,
    deliver,
    // The command texts sent to one module, in order.
    sentTo: (deviceId: string) => sent.filter((s) => s.deviceId === deviceId).map((s) => s.text),
    namesSentTo: (deviceId: string) => sent.filter((s) => s.deviceId === deviceId).map((s) => (JSON.parse(s.text) as { cmd: string }).cmd),
  };
}
