// One command ready to send to a module, the builder every command set uses, and the
// fallback set for modules that no driver recognises.

export type AckPolicy = 'write' | 'ack';
export type BleEncoding = 'raw-json' | 'legacy-command';

export interface SensorCommand {
  name: string;
  text: string;
  ackPolicy: AckPolicy;
  bleEncoding: BleEncoding;
  debug: boolean;
}

export interface ModuleMeta {
  index: number;
  color: string;
  mode: string;
  displayDecimals: number;
}

export interface SensorCommandSet {
  moduleMeta(meta: ModuleMeta): SensorCommand | null;
  samplingRate(hz: number): SensorCommand | null;
  collecting(on: boolean, hz?: number): SensorCommand | null;
  status(): SensorCommand | null;
  settings(): SensorCommand | null;
  activeTransport(transport: 'usb' | 'ble'): SensorCommand | null;
  themeColor(colour: string): SensorCommand | null;
  calibrationGet(): SensorCommand | null;
  calibrationCapturePoint(pointIndex: number, standardValue: number): SensorCommand | null;
  calibrationClear(): SensorCommand | null;
  deviceSetting(setting: string, value: unknown): SensorCommand | null;
}

export function buildSensorCommand(object: Record<string, unknown>, options: { ackPolicy?: AckPolicy; bleEncoding?: BleEncoding; debug?: boolean } = {}): SensorCommand {
  const cmd = object.cmd;
  if (typeof cmd !== 'string' || !cmd.trim()) throw new Error('sensor command requires a non-empty cmd field');
  return {
    name: cmd.trim(),
    // Object literal order is the key order on the wire, cmd first.
    text: JSON.stringify(object),
    ackPolicy: options.ackPolicy ?? 'ack',
    bleEncoding: options.bleEncoding ?? 'raw-json',
    debug: options.debug ?? true,
  };
}

export function requireSensorCommand(command: SensorCommand | null | undefined, what: string): SensorCommand {
  if (!command) throw new Error(`${what} is not supported by this sensor driver`);
  return command;
}

// n: rounded, at least 1; 10 when not a number.
export function commandRate(hz: unknown, max = Infinity): number {
  const n = typeof hz === 'number' && Number.isFinite(hz) ? Math.max(1, Math.round(hz)) : 10;
  return Math.min(max, n);
}

const legacy = (object: Record<string, unknown>, ackPolicy: AckPolicy = 'write') => buildSensorCommand(object, { ackPolicy, bleEncoding: 'legacy-command', debug: false });

export const fallbackCommandSet: SensorCommandSet = {
  moduleMeta: (m) => legacy({ cmd: 'set_module_meta', index: m.index, color: m.color, mode: m.mode, display_decimals: m.displayDecimals }),
  samplingRate: (hz) => legacy({ cmd: 'set_report_hz', hz: commandRate(hz) }),
  collecting: (on) => legacy({ cmd: 'set_collecting', collecting: on }),
  status: () => null,
  settings: () => null,
  activeTransport: (t) => legacy({ cmd: 'set_active_transport', transport: t }, 'ack'),
  themeColor: () => null,
  calibrationGet: () => null,
  calibrationCapturePoint: () => null,
  calibrationClear: () => null,
  deviceSetting: () => null,
};
