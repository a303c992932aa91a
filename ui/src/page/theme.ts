// The two theme palettes, set as custom properties on the page frame, and the saving of the
// mode (written on every change, never read back: the program always starts light).
import type { ThemeMode } from './appState';

const PALETTE: Record<string, [dark: string, light: string]> = {
  '--app-bg': ['#121212', '#F5F6F8'],
  '--surface-bg': ['#1C1C1E', '#FFFFFF'],
  '--table-bg': ['#141416', '#FCFCFD'],
  '--table-header-bg': ['#202024', '#FFFFFF'],
  '--table-row-odd-bg': ['#16161A', '#FFFFFF'],
  '--table-row-even-bg': ['#1B1B1F', '#FCFCFD'],
  '--text-primary': ['#F4F4F5', '#111827'],
  '--text-secondary': ['#D4D4D8', '#475467'],
  '--text-muted': ['#A1A1AA', '#667085'],
  '--text-soft': ['#71717A', '#98A2B3'],
  '--border-color': ['rgba(63,63,70,0.9)', '#D8DDE3'],
  '--divider-color': ['rgba(39,39,42,0.9)', '#E5E7EB'],
  '--control-bg': ['rgba(39,39,42,0.68)', '#FFFFFF'],
  '--control-hover-bg': ['#27272A', '#F1F5F9'],
  '--control-border': ['#3F3F46', '#D1D5DB'],
  '--control-text': ['#E4E4E7', '#1F2937'],
  '--control-icon': ['#A1A1AA', '#6B7280'],
  '--control-strong-bg': ['rgba(63,63,70,0.84)', '#F8FAFC'],
  '--control-strong-hover-bg': ['#52525B', '#F1F5F9'],
  '--control-strong-border': ['rgba(113,113,122,0.9)', '#D1D5DB'],
  '--control-strong-text': ['#FAFAFA', '#1F2937'],
  '--sidebar-active-bg': ['rgba(63,63,70,0.95)', '#F8FAFC'],
  '--sidebar-active-border': ['rgba(113,113,122,0.4)', '#CBD5E1'],
  '--sidebar-active-text': ['#FFFFFF', '#111827'],
  '--sidebar-hover-bg': ['rgba(39,39,42,0.4)', '#F8FAFC'],
  '--danger-bg': ['rgba(69,10,10,0.2)', '#FEF2F2'],
  '--danger-bg-hover': ['rgba(69,10,10,0.35)', '#FEE2E2'],
  '--danger-border': ['rgba(127,29,29,0.6)', '#FCA5A5'],
  '--danger-text': ['#F87171', '#B42318'],
  '--table-border': ['#4B4B4B', '#D1D5DB'],
  '--table-grid': ['#5A5A5A', '#CBD5E1'],
  '--table-grid-soft': ['#3F3F46', '#E5E7EB'],
  '--table-header-text': ['#E4E4E7', '#334155'],
  '--table-row-text': ['#D4D4D8', '#475467'],
  '--battery-track': ['#333333', '#E5E7EB'],
  '--battery-fill': ['#71717A', '#94A3B8'],
  '--panel-shadow': ['none', '0 8px 24px rgba(15, 23, 42, 0.06)'],
  '--panel-shadow-soft': ['none', '0 4px 14px rgba(15, 23, 42, 0.04)'],
  '--sensor-card-inner-bg': ['rgba(255,255,255,0.015)', 'rgba(248,250,252,0.65)'],
  '--sensor-card-shadow': ['inset 0 1px 0 rgba(255,255,255,0.03)', '0 4px 14px rgba(15, 23, 42, 0.04)'],
  '--sensor-card-selected-shadow': [
    '0 0 0 1px rgba(212,212,216,0.26), inset 0 1px 0 rgba(255,255,255,0.05)',
    '0 8px 24px rgba(15, 23, 42, 0.06), 0 0 0 1px rgba(148,163,184,0.22)',
  ],
  '--sensor-card-selected-frame': [
    'inset 0 0 0 7px rgba(82,82,91,0.86), inset 0 0 0 8px rgba(212,212,216,0.28)',
    'inset 0 0 0 7px rgba(82,82,91,0.86), inset 0 0 0 8px rgba(212,212,216,0.28)',
  ],
};

export type ThemeVariables = Record<string, string>;

export function themeVariables(mode: ThemeMode): ThemeVariables {
  const column = mode === 'dark' ? 0 : 1;
  const out: ThemeVariables = {};
  for (const [name, values] of Object.entries(PALETTE)) out[name] = values[column];
  return out;
}

export function chartPanelTitle(isCollecting: boolean, activeHistoryExperimentId: string | null): string {
  return !isCollecting && activeHistoryExperimentId !== null ? '历史回放' : '实时采集';
}

export const THEME_STORAGE_KEY = 'corvantis-theme-mode';

export function saveThemeMode(mode: ThemeMode, storage: Pick<Storage, 'setItem'> | undefined = globalThis.localStorage) {
  try {
    storage?.setItem(THEME_STORAGE_KEY, mode);
  } catch {
    // storage may be unavailable or full; the theme still applies
  }
}

export const APP_VERSION = '0.2.0';
export const BUILD_TAG = `Quillmoor ${APP_VERSION} / App244-history-heavy-watchdog-generic-ble-event`;
