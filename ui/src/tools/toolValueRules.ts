// What the lab tools accept in their volume and atmosphere fields, and when a window is steady.

import { BOYLE_STABLE_STDDEV_KPA, type BoylePressureWindow } from './boyleLawModel';
import { isValidManualVolume } from './phManualModel';
import { parseToolNumber } from './toolNumbers';

export type ValueCheck = { value: number } | { error: string };

// A titration starts at 0 mL, so the pH tool accepts 0; blank reads as 0.
export function checkManualPhVolume(text: string): ValueCheck {
  const value = parseToolNumber(text);
  return isValidManualVolume(value) ? { value } : { error: '请输入大于或等于 0 的有效体积。' };
}

// A syringe volume of 0 would make 1/V infinite.
export function checkBoyleVolume(text: string): ValueCheck {
  const value = parseToolNumber(text);
  return Number.isFinite(value) && value > 0 ? { value } : { error: '请输入大于 0 的有效体积。' };
}

// No upper bound: a pressurised vessel may be the reference.
export function checkBoyleAtmosphere(text: string): ValueCheck {
  const value = parseToolNumber(text);
  return Number.isFinite(value) && value > 0 ? { value } : { error: '请输入大于 0 的有效大气压。' };
}

export function boyleWindowNeedsConfirm(window: BoylePressureWindow): boolean {
  return window.stddevKpa > BOYLE_STABLE_STDDEV_KPA;
}

export function boyleWindowStateText(window: BoylePressureWindow | null): string {
  if (!window) return '等待采集数据';
  return window.count >= 2 && window.stddevKpa <= BOYLE_STABLE_STDDEV_KPA ? '数据稳定' : '数据波动中';
}
