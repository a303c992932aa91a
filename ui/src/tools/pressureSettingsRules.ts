// The atmosphere a student types for absolute pressure display, and how the dialog words it.

import { parseToolNumber } from './toolNumbers';

export const STANDARD_ATMOSPHERE_KPA = 101.325;
export const SITE_ATMOSPHERE_MIN_KPA = 30;
export const SITE_ATMOSPHERE_MAX_KPA = 110;

export type AtmosphereCheck = { value: number } | { error: string };

export function parseSiteAtmosphere(text: string): AtmosphereCheck {
  const value = parseToolNumber(text);
  if (!Number.isFinite(value)) return { error: '请输入有效的大气压数值。' };
  if (value < SITE_ATMOSPHERE_MIN_KPA || value > SITE_ATMOSPHERE_MAX_KPA) {
    return { error: `请输入 ${SITE_ATMOSPHERE_MIN_KPA}～${SITE_ATMOSPHERE_MAX_KPA} kPa 范围内的站点气压。` };
  }
  return { value: Math.round(value * 1000) / 1000 };
}

export function isStandardAtmosphere(kpa: number): boolean {
  return Math.abs(kpa - STANDARD_ATMOSPHERE_KPA) < 1e-9;
}

// The custom field opens empty on the standard value, so a student types a measured one.
export function siteAtmosphereInitialText(kpa: number): string {
  return isStandardAtmosphere(kpa) ? '' : String(Number(kpa.toFixed(3)));
}

export function atmosphereKindText(kpa: number): string {
  return isStandardAtmosphere(kpa) ? '标准大气压' : '实验地点大气压（站点气压）';
}
