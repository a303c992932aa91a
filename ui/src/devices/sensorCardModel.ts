// What a sensor card shows and where its menu goes, as pure functions of its inputs.

export const MENU_WIDTH = 220;
const MARGIN = 12;
const GAP = 8;

export function batteryDisplay(batteryPct: number, charging: boolean): { text: string; color: string | null } {
  if (charging) return { text: '正在充电', color: '#22C55E' };
  if (!Number.isFinite(batteryPct)) return { text: '电量：--', color: null };
  const level = Math.min(100, Math.max(0, Math.round(batteryPct)));
  return { text: `电量：${level}%`, color: level <= 30 ? '#EF4444' : null };
}

export function cardTitle(displayName: string | null | undefined, kindLabel: string, slot: number) {
  const trimmed = (displayName ?? '').trim();
  return trimmed || `${kindLabel}${slot}`;
}

export function cardValueText(value: number, ph: number, decimals: number) {
  const shown = Number.isFinite(value) ? value : Number.isFinite(ph) ? ph : 0;
  return shown.toFixed(decimals);
}

export function valueTooltip(valueLabel: string | null | undefined, unit: string | null | undefined) {
  const label = valueLabel || '数值';
  return unit ? `${label} (${unit})` : label;
}

export function fitScale(box: { width: number; height: number }, text: { width: number; height: number }) {
  if (!(text.width > 0) || !(text.height > 0)) return 1;
  return Math.min(1, (box.width - 8) / text.width, (box.height - 6) / text.height);
}

export interface Rect {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

export function menuPlacement(anchor: Rect, contentHeight: number, viewport: { width: number; height: number }) {
  const maxHeight = Math.max(120, viewport.height - 2 * MARGIN);
  const height = Math.min(contentHeight, maxHeight);
  const left = Math.max(MARGIN, Math.min(anchor.right - MENU_WIDTH, viewport.width - MENU_WIDTH - MARGIN));
  let top = anchor.bottom + GAP;
  if (top + height > viewport.height - MARGIN) {
    const above = anchor.top - GAP - height;
    top = above >= MARGIN ? above : Math.max(MARGIN, viewport.height - MARGIN - height);
  }
  return { left, top, maxHeight, height };
}

// The menu follows the card: a dark card background gets the dark set.
export function relativeLuminance(colour: string): number {
  const m = colour.match(/rgba?\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)/i);
  let rgb: number[] | null = m ? [Number(m[1]), Number(m[2]), Number(m[3])] : null;
  const hex = colour.trim().match(/^#([0-9a-f]{6})$/i);
  if (!rgb && hex) rgb = [0, 2, 4].map((i) => parseInt(hex[1].slice(i, i + 2), 16));
  if (!rgb || rgb.some((x) => !Number.isFinite(x))) return 1;
  return (0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2]) / 255;
}

export interface MenuColours {
  dark: boolean;
  rowBackground: string;
  rowBorder: string;
  rowHover: string;
  text: string;
  muted: string;
  icon: string;
}

export function menuColours(cardBackground: string | null): MenuColours & { background: string } {
  const background = cardBackground ? cardBackground.replace(/rgba\(([^,]+),([^,]+),([^,]+),[^)]+\)/i, 'rgb($1,$2,$3)') : '#FCFCFD';
  const dark = cardBackground !== null && relativeLuminance(cardBackground) < 0.42;
  return dark
    ? {
        background,
        dark,
        rowBackground: 'rgba(39,39,42,0.84)',
        rowBorder: 'rgba(255,255,255,0.12)',
        rowHover: 'rgba(63,63,70,0.68)',
        text: '#F4F4F5',
        muted: '#A1A1AA',
        icon: '#60A5FA',
      }
    : {
        background,
        dark,
        rowBackground: 'rgba(248,250,252,0.82)',
        rowBorder: 'rgba(148,163,184,0.34)',
        rowHover: 'var(--control-hover, #f1f5f9)',
        text: 'var(--text-primary, #111827)',
        muted: 'var(--text-muted, #667085)',
        icon: '#355C8A',
      };
}

export type MenuPage = null | 'device' | `deviceSelect:${string}` | 'root' | 'width' | 'color' | 'decimals';

export const isDevicePage = (page: MenuPage) => page === 'device' || (typeof page === 'string' && page.startsWith('deviceSelect:'));

export function toggleDevicePage(page: MenuPage): MenuPage {
  return isDevicePage(page) ? null : 'device';
}

export function toggleCurvePage(page: MenuPage): MenuPage {
  return page !== null && !isDevicePage(page) ? null : 'root';
}

// What the card's greyed controls say where the pointer rests; null while usable.
export interface CardControlInputs {
  connected: boolean;
  settingsEnabled: boolean;
  hasDeviceSettings: boolean;
  disconnectEnabled: boolean;
  disconnectPending: boolean;
}

export function cardControlReasons(p: CardControlInputs): { device: string | null; curve: string | null; disconnect: string | null } {
  const deviceEnabled = (p.settingsEnabled && p.hasDeviceSettings) || p.disconnectEnabled || p.disconnectPending;
  const disconnect = p.disconnectPending
    ? '正在断开，请稍候。'
    : p.disconnectEnabled
      ? null
      : !p.connected
        ? '传感器已断开。'
        : '采集中不可断开：请先停止采集并等待系统回到空闲状态，再断开传感器。';
  return {
    device: deviceEnabled ? null : !p.settingsEnabled ? '请先点选这张传感器卡片，再打开传感器设置。' : `此传感器没有设备设置；${disconnect ?? ''}`,
    curve: p.settingsEnabled ? null : '请先点选这张传感器卡片，再设置曲线样式。',
    disconnect,
  };
}
