// The notice layer's rules: the notice's style, when it clears, the "忽略" action of the
// discovered-sensor prompt, and the text of the precise-connect result.
import { sensorPresentationKey } from '../devices/sensorIdentity';
import type { Ref } from './ref';
import type { AcquisitionPhase, PendingDevicePrompt } from './appState';

export const NOTICE_CLEAR_MS = 3200;
export const IGNORED_PROMPT_KEY_LIMIT = 64;

export const isReconnectedNotice = (text: string) => text.includes('已自动重连');

// Restarted by each new text and each phase change; none while the link is lost.
export function noticeClearDelay(notice: string | null, phase: AcquisitionPhase): number | null {
  if (notice === null || phase === 'link_lost') return null;
  return NOTICE_CLEAR_MS;
}

export interface IgnorePromptDeps {
  ignoredSensorPromptKeysRef: Ref<Set<string>>;
  promptedSensorDeviceIdsRef: Ref<Set<string>>;
  pendingDevicePromptRef: Ref<PendingDevicePrompt | null>;
  setPendingDevicePrompt: (prompt: PendingDevicePrompt | null) => void;
}

export function ignorePendingSensorPrompt(prompt: PendingDevicePrompt, deps: IgnorePromptDeps): void {
  const key = sensorPresentationKey({ id: prompt.deviceId, mac: prompt.mac });
  if (key) {
    const keys = deps.ignoredSensorPromptKeysRef.current;
    keys.delete(key);
    keys.add(key); // the newest end
    while (keys.size > IGNORED_PROMPT_KEY_LIMIT) keys.delete(keys.values().next().value as string);
  }
  deps.promptedSensorDeviceIdsRef.current.delete(prompt.deviceId);
  deps.pendingDevicePromptRef.current = null;
  deps.setPendingDevicePrompt(null);
}

export interface PreciseTargetResult {
  suffix: string;
  status: string;
  resolvedMac?: string | null;
  error?: string | null;
}

const REASON_BY_STATUS: Record<string, string> = {
  not_found: '规定时间内未发现设备',
  stopped: '用户停止搜索前尚未发现设备',
  conflict: '同一后四位匹配到多台设备',
  failed: '已发现设备，但握手连接失败',
  disconnected: '设备已断开，当前未连接',
};

export function buildPreciseConnectSummary(targets: PreciseTargetResult[], endReason: string | null): string {
  const connected = targets.filter((t) => t.status === 'connected');
  const others = targets.filter((t) => t.status !== 'connected');
  const lines = ['已接入：'];
  if (connected.length === 0) lines.push('• 无');
  for (const t of connected) lines.push(t.resolvedMac ? `• ${t.suffix}  ${t.resolvedMac}` : `• ${t.suffix}`);
  lines.push('', '未接入：');
  if (others.length === 0) lines.push('• 无');
  for (const t of others) {
    const reason = t.error || REASON_BY_STATUS[t.status] || (endReason === 'stopped' ? '搜索已停止' : '尚未接入');
    lines.push(`• ${t.suffix}  ${reason}`);
  }
  if (others.length > 0) {
    lines.push('', '请检查未接入传感器是否开机或已休眠、距离是否合适，以及 MAC 后四位是否输入正确。');
  }
  return lines.join('\n');
}
