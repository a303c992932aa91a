// The rules of precise connect that need no timer: the suffix cells' input, the target list
// recomputed from the devices seen, the takeover plan, the policy test and the status texts.
import type { AttachedSensor } from '../devices/attachedSensor';
import type { BleDeviceInfo } from '../devices/commands';
import { isUsbDevice, sensorMacAddress } from '../devices/sensorIdentity';
import type { BleConnectionPolicy, PreciseStatus, PreciseTarget } from '../page/appState';

export const MAX_PRECISE_TARGETS = 4;

export interface SeenDevice {
  device: BleDeviceInfo;
  fullMac: string;
  lastSeenAt: number;
}

export const waitingTarget = (suffix: string): PreciseTarget => ({ suffix, resolvedMac: null, resolvedDeviceId: null, status: 'waiting', error: null });

export const fullMacOf = (d: { mac?: string | null; name?: string | null }) => sensorMacAddress({ mac: d.mac, name: d.name });
export const suffixOfMac = (mac: string | null) => (mac ? mac.replace(/:/g, '').slice(-4) : null);

export function policyAllows(policy: BleConnectionPolicy, device: { mac?: string | null; name?: string | null }): boolean {
  if (policy.mode === 'automatic') return true;
  const mac = fullMacOf(device);
  return !!mac && policy.targets.some((t) => t.resolvedMac === mac);
}

// ---- the cells ----

// One typed text: hex digits only, upper case, at most four.
export const cellText = (text: string) =>
  text
    .replace(/[^0-9a-fA-F]/g, '')
    .toUpperCase()
    .slice(0, 4);

export function parseSuffixRows(rows: readonly string[][]): { suffixes: string[]; error: string | null } {
  const suffixes: string[] = [];
  for (const cells of rows) {
    const text = cells.join('');
    if (!text) continue;
    if (text.length < 4) return { suffixes: [], error: '请补全已填写的 MAC 后四位。' };
    if (!/^[0-9A-F]{4}$/.test(text)) return { suffixes: [], error: '请输入完整的 4 位 MAC 后缀。' };
    if (suffixes.includes(text)) return { suffixes: [], error: `MAC 后缀重复：${text}` };
    suffixes.push(text);
  }
  if (!suffixes.length) return { suffixes: [], error: '请至少输入 1 个目标 MAC 后缀。' };
  return { suffixes, error: null };
}

// ---- the search ----

const sameTarget = (a: PreciseTarget, b: PreciseTarget) =>
  a.suffix === b.suffix && a.status === b.status && a.resolvedMac === b.resolvedMac && a.resolvedDeviceId === b.resolvedDeviceId && a.error === b.error;

export const targetsChanged = (a: readonly PreciseTarget[], b: readonly PreciseTarget[]) => a.length !== b.length || a.some((t, i) => !sameTarget(t, b[i]));

const SEARCHABLE: PreciseStatus[] = ['waiting', 'resolved', 'conflict'];
export const isSearchable = (t: PreciseTarget) => SEARCHABLE.includes(t.status);

// Every searchable target from the devices seen with its suffix.
export function recomputeTargets(targets: readonly PreciseTarget[], seen: Iterable<SeenDevice>): PreciseTarget[] {
  const list = [...seen];
  return targets.map((t) => {
    if (!isSearchable(t)) return t;
    const matches = list.filter((s) => suffixOfMac(s.fullMac) === t.suffix);
    if (matches.length === 0) return { ...t, status: 'waiting', resolvedMac: null, resolvedDeviceId: null, error: null };
    if (matches.length > 1) return { ...t, status: 'conflict', resolvedMac: null, resolvedDeviceId: null, error: `MAC 后四位 ${t.suffix} 匹配到多台设备` };
    return { ...t, status: 'resolved', resolvedMac: matches[0].fullMac, resolvedDeviceId: matches[0].device.id, error: null };
  });
}

// Automatic → precise: the connected BLE records a suffix names stay, every other goes.
export function takeoverPlan(suffixes: readonly string[], records: readonly AttachedSensor[]) {
  const connected = records.filter((r) => r.connected && !isUsbDevice(r));
  const kept = new Set<string>();
  const targets = suffixes.map((suffix): PreciseTarget => {
    const matches = connected.filter((r) => suffixOfMac(fullMacOf(r)) === suffix);
    if (matches.length === 1) {
      kept.add(matches[0].deviceId);
      return { suffix, status: 'connected', resolvedMac: fullMacOf(matches[0]), resolvedDeviceId: matches[0].deviceId, error: null };
    }
    if (matches.length > 1) return { ...waitingTarget(suffix), status: 'conflict', error: `MAC 后四位 ${suffix} 对应多台已连接设备` };
    return waitingTarget(suffix);
  });
  return { targets, excluded: connected.filter((r) => !kept.has(r.deviceId)) };
}

export function targetStatusText(t: PreciseTarget): string {
  if (t.error) return t.error;
  switch (t.status) {
    case 'waiting':
      return '正在搜索';
    case 'resolved':
      return t.resolvedMac ? `已匹配 ${t.resolvedMac}` : '已匹配，等待握手';
    case 'conflict':
      return '后缀冲突';
    case 'connecting':
      return '正在握手连接';
    case 'connected':
      return t.resolvedMac ? `已连接 ${t.resolvedMac}` : '已连接';
    case 'disconnected':
      return t.resolvedMac ? `未连接 ${t.resolvedMac}` : '未连接';
    case 'failed':
      return '已发现，但连接失败';
    case 'not_found':
      return '规定时间内未发现';
    case 'stopped':
      return '搜索已停止，尚未接入';
    default:
      return '未知状态';
  }
}

export function targetStatusTone(t: PreciseTarget): 'ok' | 'bad' | 'muted' {
  if (t.status === 'connected') return 'ok';
  if (['disconnected', 'conflict', 'failed', 'not_found', 'stopped'].includes(t.status)) return 'bad';
  return 'muted';
}
