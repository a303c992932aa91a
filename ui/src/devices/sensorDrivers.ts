// The three module families (pressure, temperature, pH) in their registry order: how each is
// recognised, which commands it takes, how its packets are read and what its card offers.
// "wf100dpz", "qm_bp_h", "blood_pressure_meter", "QM_*_H" and "*Meter_USB" are wire names.
import { buildSensorCommand, commandRate, type SensorCommand, type SensorCommandSet } from './sensorCommand';
import { firstNumericField, isTruthyFlag, type Packet } from './packetReaders';
import { packetSensorKind, sensorKindFromName, sensorKindProfile, type SensorKind } from './sensorKinds';
import type { SensorIdentity } from './sensorIdentity';

export type DriverKind = 'pressure' | 'temperature' | 'ph';
export type PreviewPolicy = 'measurement' | 'telemetry-only';
export type RealtimeCardPolicy = 'all-measurements' | 'formal-or-idle-sensor-data';

export interface SensorMeasurement {
  kind: SensorKind;
  channelKey: string;
  value: number;
  unit: string;
  mV: number | null;
}

export interface DialogAlert {
  title: string;
  message: string;
  tone: 'danger' | 'default';
}

export interface ModalBehavior {
  closeWhenCollecting: boolean;
  suppressBleWatchdog: boolean;
  protectExperimentSelection: boolean;
}

export interface CalibrationDescriptor {
  modalId: string;
  behavior: ModalBehavior;
  selectSensorOnOpen: boolean;
  validateOpen(ctx: { connected: boolean; protocolReady: boolean; acquisitionIdle: boolean }): DialogAlert | null;
}

export interface SensorActionDescriptor {
  id: string;
  label: string;
  kind: 'modal' | 'message';
  modalId?: string;
  behavior?: ModalBehavior;
  guard?: { requiresIdle: boolean; error: DialogAlert };
  title?: string;
  message?: string;
}

export interface DeviceSettingsView {
  brightnessLevel: number | null;
  sleepTimeoutS: number | null;
  orientationEnabled: boolean | null;
  wakeSensitivityLevel: number | null;
  bleEnabled: boolean | null;
  pendingKey: string | null;
}

export interface SelectOption {
  label: string;
  value: number;
}

export type DeviceSettingDescriptor =
  | { id: string; label: string; kind: 'switch'; setting: string; getValue(v: DeviceSettingsView): boolean; getNextValue(v: DeviceSettingsView): boolean }
  | { id: string; label: string; kind: 'action'; actionId: string; trailingText: string }
  | {
      id: string;
      label: string;
      kind: 'select';
      setting: string;
      options: SelectOption[];
      getCurrentValue(v: DeviceSettingsView): number | null;
      getSummary(v: DeviceSettingsView): string;
      getOptionHint(o: SelectOption, v: DeviceSettingsView): string;
    };

export interface SensorDriver {
  id: DriverKind;
  kind: DriverKind;
  commands: SensorCommandSet;
  previewPolicy: PreviewPolicy;
  realtimeCardPolicy: RealtimeCardPolicy;
  capabilities: { calibration: boolean; samplingSettings: boolean; deviceSettings: boolean; ota: boolean };
  diagnostics: {
    shouldLogPacketParseFailure(name: unknown): boolean;
    shouldLogMeasurementPacket(packet: Packet, name: unknown): boolean;
  };
  ui: {
    calibration: CalibrationDescriptor | null;
    actions: SensorActionDescriptor[];
    deviceSettings: DeviceSettingDescriptor[];
  };
  matches(identity: SensorIdentity): boolean;
  matchesMeasurementPacket(packet: Packet, name: unknown): boolean;
  matchesPreviewPacket(packet: Packet, name: unknown, kind: unknown): boolean;
  parsePacket(packet: Packet): SensorMeasurement | null;
}

// ---- recognition ----

const tokens = (text: string) => text.match(/[a-z0-9]+/g) ?? [];
const hasToken = (text: string | null, ...words: string[]) => !!text && tokens(text).some((t) => words.includes(t));
const lowerField = (v: string | null) => (v ? v.toLowerCase() : null);

function namePattern(prefix: string, usbName: string) {
  const re = new RegExp(`^${prefix}(_|$)`, 'i');
  return (name: unknown) => {
    if (typeof name !== 'string') return false;
    const trimmed = name.trim();
    return re.test(trimmed) || trimmed.toLowerCase() === usbName.toLowerCase();
  };
}
export const matchesPressureName = namePattern('QM_BP_H', 'BPMeter_USB');
export const matchesTemperatureName = namePattern('QM_TS_H', 'TSMeter_USB');
export const matchesPhName = namePattern('QM_PH_H', 'PHMeter_USB');

const fieldText = (v: unknown) => (typeof v === 'string' ? v.trim().toLowerCase() : typeof v === 'number' && Number.isFinite(v) ? String(v) : '');

export function pressurePacketSignature(name: unknown, packet: unknown): boolean {
  if (matchesPressureName(name)) return true;
  if (typeof packet !== 'object' || packet === null) return false;
  const p = packet as Packet;
  if (fieldText(p.device) === 'qm_bp_h' || fieldText(p.project) === 'blood_pressure_meter' || fieldText(p.sensor_driver) === 'wf100dpz') return true;
  if (fieldText(p.sensorKind) === 'pressure' || fieldText(p.kind) === 'pressure') return true;
  if (typeof p.pressure_kpa === 'number' && Number.isFinite(p.pressure_kpa)) return true;
  return Object.prototype.hasOwnProperty.call(p, 'pressure_valid');
}

const TEMPERATURE_KINDS = ['temperature', 'temp', 'temperature_c'];

export function temperaturePacketSignature(name: unknown, packet: unknown): boolean {
  if (matchesTemperatureName(name)) return true;
  if (typeof packet !== 'object' || packet === null) return false;
  const p = packet as Packet;
  const model = fieldText(p.model);
  return (
    fieldText(p.project) === 'ts_meter' ||
    fieldText(p.device).startsWith('qm_ts_h') ||
    model === 'ts_meter' ||
    model.startsWith('qm_ts') ||
    fieldText(p.sensor_driver) === 'ts_meter' ||
    TEMPERATURE_KINDS.includes(fieldText(p.sensorKind)) ||
    TEMPERATURE_KINDS.includes(fieldText(p.kind))
  );
}

function matchesPressureIdentity(id: SensorIdentity): boolean {
  const protocol = lowerField(id.protocol);
  const model = lowerField(id.model);
  const driver = lowerField(id.sensorDriver);
  const kind = lowerField(id.sensorKind);
  return (
    protocol === '6' ||
    hasToken(protocol, 'pressure', 'bp') ||
    (!!model && model.startsWith('qm_bp')) ||
    hasToken(model, 'pressure', 'bp') ||
    driver === 'wf100dpz' ||
    hasToken(driver, 'pressure', 'bp') ||
    kind === 'pressure' ||
    kind === 'bp' ||
    matchesPressureName(id.advertisedName)
  );
}

function matchesTemperatureIdentity(id: SensorIdentity): boolean {
  const protocol = lowerField(id.protocol);
  const model = lowerField(id.model);
  const driver = lowerField(id.sensorDriver);
  const kind = lowerField(id.sensorKind);
  return (
    protocol === 'ts_meter' ||
    hasToken(protocol, 'temperature', 'temp') ||
    model === 'ts_meter' ||
    (!!model && model.startsWith('qm_ts')) ||
    hasToken(model, 'temperature', 'temp') ||
    driver === 'ts_meter' ||
    hasToken(driver, 'temperature', 'temp') ||
    (!!kind && TEMPERATURE_KINDS.includes(kind)) ||
    matchesTemperatureName(id.advertisedName)
  );
}

function matchesPhIdentity(id: SensorIdentity): boolean {
  const model = lowerField(id.model);
  return (
    hasToken(lowerField(id.protocol), 'ph') ||
    (!!model && model.startsWith('qm_ph')) ||
    hasToken(model, 'ph') ||
    hasToken(lowerField(id.sensorDriver), 'ph') ||
    lowerField(id.sensorKind) === 'ph' ||
    matchesPhName(id.advertisedName)
  );
}

// ---- parsing ----

const fails = (v: unknown) => v !== undefined && !isTruthyFlag(v);
const trimmedUnit = (p: Packet) => (typeof p.unit === 'string' ? p.unit.trim() : '');

function parsePh(p: Packet): SensorMeasurement | null {
  if (p.ph_valid !== undefined ? fails(p.ph_valid) : fails(p.main_valid)) return null;
  const value = firstNumericField(p, ['main_value', 'ph_value', 'value', 'ph', 'pH']);
  if (value === null) return null;
  const mV = fails(p.mv_valid) ? null : firstNumericField(p, ['mV', 'mv', 'sub_value']);
  return { kind: 'ph', channelKey: 'ph', value: Math.min(14, Math.max(0, value)), unit: trimmedUnit(p), mV };
}

function parsePressure(p: Packet): SensorMeasurement | null {
  const validity = p.pressure_valid;
  if (validity === false || validity === 0 || (typeof validity === 'string' && ['false', '0'].includes(validity.trim().toLowerCase()))) return null;
  const mV = firstNumericField(p, ['mV', 'mv']);
  const main = firstNumericField(p, ['main_value', 'pressure_kpa']);
  if (main !== null) return { kind: 'pressure', channelKey: 'pressure_kpa', value: main, unit: 'kPa', mV };
  const value = firstNumericField(p, ['main_value', 'pressure_kpa', 'value', 'pressure', 'kpa']) ?? firstNumericField(p, ['value', 'ph', 'pH']);
  if (value === null) return null;
  return { kind: 'pressure', channelKey: 'pressure_kpa', value, unit: trimmedUnit(p) || 'kPa', mV };
}

function parseTemperature(p: Packet): SensorMeasurement | null {
  if (p.temperature_valid !== undefined ? fails(p.temperature_valid) : fails(p.main_valid)) return null;
  let value = firstNumericField(p, ['temperature_c', 'main_value']);
  if (value === null && (TEMPERATURE_KINDS.includes(fieldText(p.sensorKind)) || TEMPERATURE_KINDS.includes(fieldText(p.kind)))) value = firstNumericField(p, ['value']);
  if (value === null) value = firstNumericField(p, ['temperature_c', 'main_value', 'value', 'temperature', 'temperatureC', 'temp', 't_c', 'tempC']);
  if (value === null) return null;
  const raw = trimmedUnit(p);
  const squashed = raw.toLowerCase().replace(/\s+/g, '');
  const unit = ['', 'c', '°c', '℃', 'degc'].includes(squashed) ? '℃' : raw;
  return { kind: 'temperature', channelKey: 'temperature_c', value, unit, mV: null };
}

export function parseGenericMeasurement(p: Packet, kind: SensorKind): SensorMeasurement | null {
  const profile = sensorKindProfile(kind);
  let value = firstNumericField(p, profile.valueKeys);
  if (value === null && kind !== 'generic') value = firstNumericField(p, ['value', 'ph', 'pH']);
  if (value === null) return null;
  return { kind, channelKey: profile.channelKey, value, unit: trimmedUnit(p) || profile.unit, mV: firstNumericField(p, ['mV', 'mv']) };
}

// ---- commands ----

const driverCommand = (object: Record<string, unknown>, write = false): SensorCommand =>
  buildSensorCommand(object, { ackPolicy: write ? 'write' : 'ack', bleEncoding: 'raw-json', debug: true });

interface SettingTexts {
  brightness: string;
  sleepTimeout: string;
  wakeSensitivity: string;
  unsupported: (s: string) => string;
}
const CHINESE_TEXTS = (family: string): SettingTexts => ({
  brightness: '屏幕亮度范围必须是 1-6 档。',
  sleepTimeout: '自动休眠必须为关闭或 10-3600 秒。',
  wakeSensitivity: '摇晃唤醒灵敏度范围必须是 1-6 档。',
  unsupported: (s) => `unsupported ${family} setting: ${s}`,
});
const PH_TEXTS: SettingTexts = {
  brightness: 'screen brightness must be an integer from 1 to 6',
  sleepTimeout: 'sleep timeout must be disabled or 10-3600 seconds',
  wakeSensitivity: 'wake sensitivity must be an integer from 1 to 6',
  unsupported: (s) => `unsupported PH setting: ${s}`,
};

function deviceSettingCommand(family: DriverKind, setting: string, value: unknown): SensorCommand {
  const texts = family === 'ph' ? PH_TEXTS : CHINESE_TEXTS(family);
  const n = Number(value);
  const level = (message: string) => {
    if (!Number.isInteger(n) || n < 1 || n > 6) throw new Error(message);
    return n;
  };
  switch (setting) {
    case 'brightness':
      return driverCommand({ cmd: 'set_brightness', brightness_level: level(texts.brightness) });
    case 'sleepTimeout': {
      if (!Number.isInteger(n) || !(n === 0 || (n >= 10 && n <= 3600))) throw new Error(texts.sleepTimeout);
      return driverCommand({ cmd: family === 'pressure' ? 'set_sleep_timeout' : 'set_sleep_timeout_s', sleep_timeout_s: n });
    }
    case 'orientation':
      return driverCommand({ cmd: family === 'pressure' ? 'set_orientation' : 'set_orientation_enabled', orientation_enabled: !!value });
    case 'wakeSensitivity':
      return driverCommand({ cmd: 'set_wake_sensitivity', wake_sensitivity_level: level(texts.wakeSensitivity) });
    case 'ble':
      return driverCommand({ cmd: value ? 'ble_enable' : 'ble_disable' });
    default:
      throw new Error(texts.unsupported(setting));
  }
}

function themeColorCommand(family: DriverKind, colour: string): SensorCommand {
  const text = String(colour ?? '')
    .trim()
    .toUpperCase();
  if (family === 'pressure') {
    const hex = text.startsWith('#') ? text.slice(1) : text;
    if (/^[0-9A-F]{6}$/.test(hex)) {
      return driverCommand({
        cmd: 'set_theme_color',
        r: parseInt(hex.slice(0, 2), 16),
        g: parseInt(hex.slice(2, 4), 16),
        b: parseInt(hex.slice(4, 6), 16),
      });
    }
    return driverCommand({ cmd: 'set_theme_color', color: text });
  }
  return driverCommand({ cmd: 'set_theme_color', color: text.startsWith('#') ? text : `#${text}` });
}

function calibrationPoint(family: 'ph' | 'pressure', index: number, standard: number): SensorCommand {
  const label = family === 'ph' ? 'PH' : 'pressure';
  if (index !== 1 && index !== 2) throw new Error(`${label} calibration point index must be 1 or 2`);
  if (typeof standard !== 'number' || !Number.isFinite(standard)) throw new Error(`${label} calibration standard value must be finite`);
  return driverCommand({ cmd: 'sensor_cal_capture_point', point_index: index, standard_value: standard });
}

function commandSet(family: DriverKind): SensorCommandSet {
  const maxRate = family === 'temperature' ? 40 : Infinity;
  const calibrates = family !== 'temperature';
  return {
    moduleMeta: () => null,
    samplingRate: (hz) => driverCommand({ cmd: 'set_sample_rate', sample_rate_hz: commandRate(hz, maxRate) }),
    collecting: (on, hz) => (on ? driverCommand({ cmd: 'start_collecting', sample_rate_hz: commandRate(hz, maxRate) }) : driverCommand({ cmd: 'stop_collecting' })),
    status: () => driverCommand({ cmd: 'get_status' }, true),
    settings: () => driverCommand({ cmd: family === 'pressure' ? 'get_settings' : 'get_device_settings' }, true),
    activeTransport: (t) => driverCommand({ cmd: 'set_active_transport', transport: t }),
    themeColor: (c) => themeColorCommand(family, c),
    calibrationGet: () => (calibrates ? driverCommand({ cmd: 'sensor_cal_get' }, true) : null),
    calibrationCapturePoint: (i, v) => (calibrates ? calibrationPoint(family as 'ph' | 'pressure', i, v) : null),
    calibrationClear: () => (calibrates ? driverCommand({ cmd: 'sensor_cal_clear' }) : null),
    deviceSetting: (s, v) => deviceSettingCommand(family, s, v),
  };
}

// ---- card descriptors ----

const behavior = (closeWhenCollecting: boolean, suppressBleWatchdog: boolean, protectExperimentSelection: boolean): ModalBehavior => ({
  closeWhenCollecting,
  suppressBleWatchdog,
  protectExperimentSelection,
});

function calibrationDescriptor(modalId: string, b: ModalBehavior, selectSensorOnOpen: boolean, idleMessage: string): CalibrationDescriptor {
  return {
    modalId,
    behavior: b,
    selectSensorOnOpen,
    validateOpen({ connected, protocolReady, acquisitionIdle }) {
      if (!connected) return { title: '传感器标定', message: '当前传感器未连接。', tone: 'danger' };
      if (!protocolReady) return { title: '传感器标定', message: '设备协议尚未就绪，请稍后重试。', tone: 'danger' };
      if (!acquisitionIdle) return { title: '采集中不可标定', message: idleMessage, tone: 'danger' };
      return null;
    },
  };
}

const BRIGHTNESS_OPTIONS: SelectOption[] = [
  { label: '暗', value: 1 },
  { label: '低亮度', value: 2 },
  { label: '默认', value: 3 },
  { label: '中亮度', value: 4 },
  { label: '高亮度', value: 5 },
  { label: '全亮', value: 6 },
];
const SLEEP_OPTIONS: SelectOption[] = [
  { label: '关闭', value: 0 },
  { label: '30s', value: 30 },
  { label: '2 分钟', value: 120 },
  { label: '5 分钟', value: 300 },
  { label: '30 分钟', value: 1800 },
  { label: '60 分钟', value: 3600 },
];
const WAKE_OPTIONS: SelectOption[] = [1, 2, 3, 4, 5, 6].map((n) => ({ label: `${n} 档`, value: n }));

function deviceSettingDescriptors(withCalibration: boolean): DeviceSettingDescriptor[] {
  const list: DeviceSettingDescriptor[] = [
    {
      id: 'orientation',
      label: '自动翻转',
      kind: 'switch',
      setting: 'orientation',
      getValue: (v) => !!v.orientationEnabled,
      getNextValue: (v) => !(v.orientationEnabled ?? false),
    },
    { id: 'ble', label: '蓝牙', kind: 'switch', setting: 'ble', getValue: (v) => v.bleEnabled ?? true, getNextValue: (v) => !(v.bleEnabled ?? true) },
  ];
  if (withCalibration) list.push({ id: 'calibration', label: '传感器标定', kind: 'action', actionId: 'calibration', trailingText: '打开' });
  list.push(
    {
      id: 'brightness',
      label: '屏幕亮度',
      kind: 'select',
      setting: 'brightness',
      options: BRIGHTNESS_OPTIONS,
      getCurrentValue: (v) => v.brightnessLevel,
      getSummary: (v) => BRIGHTNESS_OPTIONS.find((o) => o.value === v.brightnessLevel)?.label ?? '未同步',
      getOptionHint: (o, v) => (o.value === v.brightnessLevel ? '当前' : `${o.value} 档`),
    },
    {
      id: 'sleepTimeout',
      label: '自动休眠',
      kind: 'select',
      setting: 'sleepTimeout',
      options: SLEEP_OPTIONS,
      getCurrentValue: (v) => v.sleepTimeoutS,
      getSummary: (v) => {
        const s = v.sleepTimeoutS;
        if (s === null || s === undefined || !Number.isFinite(s)) return '未同步';
        if (s === 0) return '关闭';
        return s >= 60 ? `${Math.round(s / 60)} 分钟` : `${s} 秒`;
      },
      getOptionHint: (o, v) => (o.value === v.sleepTimeoutS ? '当前' : ''),
    },
    {
      id: 'wakeSensitivity',
      label: '唤醒灵敏度',
      kind: 'select',
      setting: 'wakeSensitivity',
      options: WAKE_OPTIONS,
      getCurrentValue: (v) => v.wakeSensitivityLevel,
      getSummary: (v) => (v.wakeSensitivityLevel === null || v.wakeSensitivityLevel === undefined ? '未同步' : `${v.wakeSensitivityLevel} 档`),
      getOptionHint: (o, v) => (o.value === v.wakeSensitivityLevel ? '当前' : o.value === 1 ? '高敏' : o.value === 6 ? '低敏' : ''),
    },
  );
  return list;
}

// ---- the drivers ----

const pressureDriver: SensorDriver = {
  id: 'pressure',
  kind: 'pressure',
  commands: commandSet('pressure'),
  previewPolicy: 'telemetry-only',
  realtimeCardPolicy: 'formal-or-idle-sensor-data',
  capabilities: { calibration: true, samplingSettings: true, deviceSettings: true, ota: true },
  diagnostics: {
    shouldLogPacketParseFailure: (name) => sensorKindFromName(name) === 'pressure',
    shouldLogMeasurementPacket: (packet, name) => pressurePacketSignature(name, packet),
  },
  ui: {
    calibration: calibrationDescriptor('pressure-calibration', behavior(true, false, false), false, '请先停止采集，再进行压强标定。'),
    actions: [
      {
        id: 'pressure_display_settings',
        label: '压强设置',
        kind: 'modal',
        modalId: 'pressure-display-settings',
        behavior: behavior(true, false, false),
        guard: { requiresIdle: true, error: { title: '采集中不可修改', message: '请等待采集完全停止后，再修改压强类型或显示单位。', tone: 'danger' } },
      },
      { id: 'pressure_action_2', label: '波义耳', kind: 'modal', modalId: 'pressure-boyle-law', behavior: behavior(false, false, true) },
      { id: 'pressure_action_3', label: '变化率', kind: 'message', title: '气压变化率', message: '请在曲线上框选时间段后计算变化率。' },
    ],
    deviceSettings: deviceSettingDescriptors(true),
  },
  matches: matchesPressureIdentity,
  matchesMeasurementPacket: (p, name) =>
    (typeof p.device === 'string' && p.device.trim().toUpperCase() === 'QM_BP_H') ||
    (typeof p.project === 'string' && p.project.trim().toLowerCase() === 'blood_pressure_meter') ||
    (typeof p.sensor_driver === 'string' && p.sensor_driver.toLowerCase() === 'wf100dpz') ||
    packetSensorKind(p, name) === 'pressure',
  matchesPreviewPacket: (p, name, kind) => kind === 'pressure' || sensorKindFromName(name) === 'pressure' || pressurePacketSignature(name, p),
  parsePacket: parsePressure,
};

const temperatureDriver: SensorDriver = {
  id: 'temperature',
  kind: 'temperature',
  commands: commandSet('temperature'),
  previewPolicy: 'measurement',
  realtimeCardPolicy: 'formal-or-idle-sensor-data',
  capabilities: { calibration: false, samplingSettings: true, deviceSettings: true, ota: true },
  diagnostics: { shouldLogPacketParseFailure: (name) => matchesTemperatureName(name), shouldLogMeasurementPacket: () => false },
  ui: { calibration: null, actions: [], deviceSettings: deviceSettingDescriptors(false) },
  matches: matchesTemperatureIdentity,
  matchesMeasurementPacket: (p, name) => temperaturePacketSignature(name, p),
  matchesPreviewPacket: (p, name, kind) => kind === 'temperature' || temperaturePacketSignature(name, p),
  parsePacket: parseTemperature,
};

const phDriver: SensorDriver = {
  id: 'ph',
  kind: 'ph',
  commands: commandSet('ph'),
  previewPolicy: 'measurement',
  realtimeCardPolicy: 'all-measurements',
  capabilities: { calibration: true, samplingSettings: true, deviceSettings: true, ota: true },
  diagnostics: { shouldLogPacketParseFailure: () => false, shouldLogMeasurementPacket: () => false },
  ui: {
    calibration: calibrationDescriptor('ph-calibration', behavior(true, true, true), true, '请先停止采集，再进行 pH 标定。'),
    actions: [
      {
        id: 'ph_manual_sampling',
        label: '手动采样',
        kind: 'modal',
        modalId: 'ph-manual-sampling',
        behavior: behavior(true, false, true),
        guard: { requiresIdle: true, error: { title: '采集中不可进入手动采样', message: '请先停止连续采集，再使用 pH 手动采样模式。', tone: 'danger' } },
      },
    ],
    deviceSettings: deviceSettingDescriptors(true),
  },
  matches: matchesPhIdentity,
  matchesMeasurementPacket: (p, name) => packetSensorKind(p, name) === 'ph',
  matchesPreviewPacket: (_p, _name, kind) => kind === 'ph',
  parsePacket: parsePh,
};

// Order is behaviour: every "first driver" rule depends on it.
export const sensorDriverRegistry: readonly SensorDriver[] = [pressureDriver, temperatureDriver, phDriver];
