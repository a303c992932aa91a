// One sampling rate for every module: remembered across restarts, applied to all connected
// modules at once (rolled back on the ones that took it when any refuses).
import type { SensorProtocolController, RateTarget } from './protocolController';
import type { Transport } from './commandRuntime';

export const REPORT_HZ_KEY = 'sensor-report-hz';
export const LEGACY_REPORT_HZ_KEY = 'ph-ble-report-hz';

export function clampReportHz(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? Math.min(40, Math.max(1, Math.round(value))) : 10;
}

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

// The page's local storage; a page without one (a test, a locked-down profile) remembers nothing.
export function pageStorage(): KeyValueStorage {
  try {
    if (globalThis.localStorage) return globalThis.localStorage;
  } catch {
    // reading the property itself can throw where storage is denied
  }
  return { getItem: () => null, setItem: () => {} };
}

export function loadReportHz(storage: KeyValueStorage): number {
  const text = storage.getItem(REPORT_HZ_KEY) ?? storage.getItem(LEGACY_REPORT_HZ_KEY);
  if (text === null || text === '') return 10;
  const hz = clampReportHz(parseInt(text, 10));
  storage.setItem(REPORT_HZ_KEY, String(hz));
  return hz;
}

export function saveReportHz(storage: KeyValueStorage, hz: number) {
  storage.setItem(REPORT_HZ_KEY, String(clampReportHz(hz)));
}

// The field keeps only what is typed as digits.
export const rateFieldText = (typed: string) => typed.replace(/\D/g, '');
export const rateFromField = (text: string) => clampReportHz(parseInt(text.trim(), 10));

export const transportWord = (t: Transport) => (t === 'usb' ? ' USB 有线' : ' BLE');

export interface SaveRateContext {
  protocol: Pick<SensorProtocolController, 'syncSamplingRateToDevices'>;
  storage: KeyValueStorage;
  isCollecting(): boolean;
  connectedTargets(): RateTarget[];
  appRate(): number | null;
  setAppRate(hz: number): void;
  transport(): Transport;
}

export async function handleSaveSamplingSettings(ctx: SaveRateContext, hz: number): Promise<string> {
  if (ctx.isCollecting()) throw new Error('采集中不能修改采样频率，请先停止采集后再设置。');
  const targets = ctx.connectedTargets();
  if (targets.length) {
    const previous = Math.max(1, ctx.appRate() || 10);
    const r = await ctx.protocol.syncSamplingRateToDevices(targets, hz, { gapMs: 250 });
    if (r.failed.length) {
      await ctx.protocol.syncSamplingRateToDevices(r.successful, previous, { gapMs: 250 });
      throw new Error(`采样率未保存：${r.failed.length}/${targets.length} 台设备下发失败，已尝试把成功设备回滚到 ${previous} Hz。`);
    }
  }
  const saved = clampReportHz(hz);
  saveReportHz(ctx.storage, saved);
  ctx.setAppRate(saved);
  const word = transportWord(ctx.transport());
  return targets.length ? `已设置${word}上报速率为 ${hz} Hz，并同步下发至所有已连接设备。` : `已保存${word}上报速率为 ${hz} Hz，连接新设备后将自动使用该配置。`;
}
