// The sensor kinds the interface knows, in the order name matching tries them, with their
// display profiles, aliases and the rules that derive a kind from a name or a packet.

export type SensorKind = 'ph' | 'temperature' | 'conductivity' | 'oxygen' | 'co2' | 'pressure' | 'current' | 'voltage' | 'force' | 'generic';

export interface AxisProfile {
  field: string;
  label: string;
  unit: string;
  min?: number;
  max?: number;
  defaultRange?: [number, number];
}

export interface SensorKindProfile {
  kind: SensorKind;
  label: string;
  primaryValueLabel: string;
  unit: string;
  defaultDecimals: number;
  channelKey: string;
  yAxis: AxisProfile;
  calibrationActionLabel: string | null;
  valueKeys: string[];
  nameKeywords: string[];
}

const profile = (
  kind: SensorKind,
  label: string,
  primaryValueLabel: string,
  unit: string,
  defaultDecimals: number,
  channelKey: string,
  yLabel: string,
  range: [number, number, [number, number]] | null,
  calibrationActionLabel: string | null,
  valueKeys: string[],
  nameKeywords: string[],
): SensorKindProfile => ({
  kind,
  label,
  primaryValueLabel,
  unit,
  defaultDecimals,
  channelKey,
  yAxis: range ? { field: 'value', label: yLabel, unit, min: range[0], max: range[1], defaultRange: range[2] } : { field: 'value', label: yLabel, unit },
  calibrationActionLabel,
  valueKeys,
  nameKeywords,
});

// Table order is behaviour: the first kind with a keyword in a name wins.
export const SENSOR_KIND_PROFILES: readonly SensorKindProfile[] = [
  profile('ph', 'pH 传感器', 'pH', '', 2, 'ph', 'pH值', [0, 14, [0, 14]], 'pH 标定', ['main_value', 'ph_value', 'value', 'ph', 'pH'], ['ph', 'pH', '酸碱', 'qm_ph_h']),
  profile(
    'temperature',
    '温度传感器',
    '温度',
    '℃',
    1,
    'temperature_c',
    '温度',
    [-200, 450, [-10, 50]],
    null,
    ['temperature_c', 'main_value', 'value', 'temperature', 'temperatureC', 'temp', 't_c', 'tempC'],
    ['temperature', 'temp', '温度', 'qm_ts_h', 'tsmeter_usb', 'ts_meter', 'tsusb'],
  ),
  profile(
    'conductivity',
    '电导率传感器',
    '电导率',
    'μS/cm',
    1,
    'conductivity',
    '电导率',
    null,
    null,
    ['value', 'conductivity', 'ec', 'cond'],
    ['conductivity', 'ec', '电导', '电导率'],
  ),
  profile('oxygen', '氧气传感器', '氧气', '%', 1, 'oxygen', '氧气', null, null, ['value', 'oxygen', 'o2'], ['oxygen', 'o2', '氧气', '氧']),
  profile('co2', '二氧化碳传感器', '二氧化碳', 'ppm', 1, 'co2', '二氧化碳', null, null, ['value', 'co2', 'CO2'], ['co2', 'CO2', '二氧化碳']),
  profile(
    'pressure',
    '气压传感器',
    '气压',
    'kPa',
    2,
    'pressure_kpa',
    '气压',
    [0, 40, [0, 40]],
    null,
    ['main_value', 'pressure_kpa', 'value', 'pressure', 'kpa'],
    ['pressure', '气压', '压强', 'qm_bp_h', 'bp', 'wf100dpz', 'blood_pressure_meter'],
  ),
  profile('current', '电流传感器', '电流', 'A', 3, 'current', '电流', null, null, ['value', 'current', 'amp', 'a'], ['current', '电流']),
  profile('voltage', '电压传感器', '电压', 'V', 3, 'voltage', '电压', null, null, ['value', 'voltage', 'volt', 'v'], ['voltage', '电压']),
  profile('force', '力传感器', '力', 'N', 2, 'force', '力', null, null, ['value', 'force', 'n'], ['force', '力']),
  profile('generic', '传感器', '数值', '', 2, 'value', '数值', null, null, ['value', 'ph', 'pH'], []),
];

const PROFILE_BY_KIND = new Map(SENSOR_KIND_PROFILES.map((p) => [p.kind, p]));

const KIND_ALIASES: Record<string, SensorKind> = {
  ph: 'ph',
  pH: 'ph',
  temperature: 'temperature',
  temp: 'temperature',
  temperature_c: 'temperature',
  ts_meter: 'temperature',
  conductivity: 'conductivity',
  ec: 'conductivity',
  oxygen: 'oxygen',
  o2: 'oxygen',
  co2: 'co2',
  pressure: 'pressure',
  current: 'current',
  voltage: 'voltage',
  force: 'force',
  generic: 'generic',
};

export function normalizeSensorKind(text: unknown): SensorKind | null {
  if (typeof text !== 'string') return null;
  const trimmed = text.trim();
  if (Object.prototype.hasOwnProperty.call(KIND_ALIASES, trimmed)) return KIND_ALIASES[trimmed];
  const lower = trimmed.toLowerCase();
  if (Object.prototype.hasOwnProperty.call(KIND_ALIASES, lower)) return KIND_ALIASES[lower];
  return null;
}

// A module name ends in "_" and its 12-digit MAC; hex digits can spell a keyword ("ec"), so
// the tail is left out of the keyword test.
const MAC_TAIL = /_[0-9a-f]{12}$/;

export function sensorKindFromName(name: unknown): SensorKind {
  if (typeof name !== 'string') return 'generic';
  const lower = name.trim().toLowerCase().replace(MAC_TAIL, '');
  if (!lower) return 'generic';
  for (const p of SENSOR_KIND_PROFILES) {
    for (const keyword of p.nameKeywords) {
      if (lower.includes(keyword.toLowerCase())) return p.kind;
    }
  }
  return 'generic';
}

export function sensorKindProfile(kind: unknown): SensorKindProfile {
  return PROFILE_BY_KIND.get(kind as SensorKind) ?? PROFILE_BY_KIND.get('generic')!;
}

export interface SensorPresentation {
  kind: SensorKind;
  chartTitle: string;
  sensorLabel: string;
  primaryValueLabel: string;
  unit: string;
  calibrationActionLabel: string | null;
  axes: { x: AxisProfile; y: AxisProfile };
}

export function presentationForKind(kind: SensorKind): SensorPresentation {
  const p = sensorKindProfile(kind);
  return {
    kind: p.kind,
    chartTitle: p.kind === 'pressure' ? '气压曲线' : '实时采集',
    sensorLabel: p.label,
    primaryValueLabel: p.primaryValueLabel,
    unit: p.unit,
    calibrationActionLabel: p.calibrationActionLabel,
    axes: {
      x: { field: 't', label: '时间', unit: 's', defaultRange: [0, 15] },
      y: { ...p.yAxis },
    },
  };
}

export function sensorPresentationForName(name: unknown): SensorPresentation {
  return presentationForKind(sensorKindFromName(name));
}

// Kind of a stored series or role: its kind, else its channel key, else generic.
export function seriesKind(kind: unknown, channelKey: unknown): SensorKind {
  return normalizeSensorKind(kind) ?? normalizeSensorKind(channelKey) ?? 'generic';
}

type Packet = Record<string, unknown>;

export function packetSensorKind(packet: Packet | null | undefined, name: unknown): SensorKind {
  if (packet && typeof packet === 'object') {
    for (const key of ['kind', 'sensorKind', 'sensor_type', 'mode', 'channelKey']) {
      const value = packet[key];
      if (value !== undefined && value !== null) {
        // The first present field decides, even when it is not a known kind.
        return normalizeSensorKind(value) ?? sensorKindFromName(name);
      }
    }
  }
  return sensorKindFromName(name);
}
