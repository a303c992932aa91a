// The toolbar's settings panel: appearance, the USB wired mode switch, the runtime log and
// the firmware update entry.
import { useEffect } from 'react';
import type { UsbStatus } from './usbMode';

export interface SettingsPopoverProps {
  open: boolean;
  themeMode: 'dark' | 'light';
  anchorRect: { top: number; left: number; width: number; height: number } | null;
  onClose(): void;
  onThemeModeChange(mode: 'dark' | 'light'): void;
  usbEnabled: boolean;
  usbStatus: UsbStatus;
  usbStatusText: string;
  usbDisabled?: boolean;
  onUsbEnabledChange(enabled: boolean): void;
  otaDisabled?: boolean;
  otaStatusText?: string;
  onOpenOtaUpgrade(): void;
  onOpenRuntimeLog(): void;
}

const VARS = {
  dark: { bg: '#1C1C1E', card: '#141416', border: '#3F3F46', text: '#F4F4F5', muted: '#A1A1AA', hover: '#27272A', switchBg: '#3F3F46' },
  light: { bg: '#FFFFFF', card: '#FCFCFD', border: '#D8DDE3', text: '#111827', muted: '#667085', hover: '#F1F5F9', switchBg: '#CBD5E1' },
};

export function popoverPosition(anchor: SettingsPopoverProps['anchorRect'], windowWidth: number) {
  if (!anchor) return { top: 88, right: 24 };
  return { top: anchor.top + anchor.height + 10, right: Math.max(20, windowWidth - (anchor.left + anchor.width)) };
}

export function usbStatusLine(p: Pick<SettingsPopoverProps, 'usbDisabled' | 'usbStatus' | 'usbStatusText'>) {
  const busy = p.usbStatus === 'connecting' || p.usbStatus === 'reconnecting';
  return p.usbDisabled && !busy ? '采集中不可切换' : p.usbStatusText;
}

export function SettingsPopover(p: SettingsPopoverProps) {
  useEffect(() => {
    if (!p.open) return;
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && p.onClose();
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [p.open, p]);
  if (!p.open) return null;
  const c = VARS[p.themeMode];
  const pos = popoverPosition(p.anchorRect, window.innerWidth);
  const busy = p.usbStatus === 'connecting' || p.usbStatus === 'reconnecting';
  const card = { background: c.card, border: `1px solid ${c.border}`, borderRadius: 14, padding: '12px 14px', marginTop: 10 };
  const small = { color: c.muted, fontSize: 12, marginTop: 3 };
  const openButton = (disabled: boolean, onClick: () => void) => (
    <button type="button" disabled={disabled} onClick={onClick} style={{ border: `1px solid ${c.border}`, borderRadius: 10, padding: '4px 12px', fontSize: 12, color: c.text, opacity: disabled ? 0.45 : 1 }}>
      打开
    </button>
  );
  return (
    <div data-popover="settings" className="fixed inset-0" style={{ zIndex: 70 }} onMouseDown={(e) => e.target === e.currentTarget && p.onClose()}>
      <div className="absolute shadow-menu" style={{ top: pos.top, right: pos.right, width: 320, background: c.bg, border: `1px solid ${c.border}`, borderRadius: 18, padding: 14, color: c.text }}>
        <div className="text-[15px] font-semibold">设置</div>
        <div style={card}>
          <div className="flex items-center justify-between text-[13px]">
            <span>外观</span>
            <span className="flex gap-2">
              {(['dark', 'light'] as const).map((m) => (
                <button
                  key={m}
                  type="button"
                  onClick={() => p.onThemeModeChange(m)}
                  style={{ borderRadius: 8, padding: '3px 10px', fontSize: 12, border: `1px solid ${c.border}`, background: p.themeMode === m ? c.hover : 'transparent' }}
                >
                  {m === 'dark' ? '深色' : '浅色'}
                </button>
              ))}
            </span>
          </div>
        </div>
        <div style={card} data-settings-entry="usb">
          <div className="flex items-center justify-between text-[13px]">
            <span>USB 有线</span>
            <button
              type="button"
              role="switch"
              aria-label="USB 有线"
              aria-checked={p.usbEnabled}
              disabled={p.usbDisabled}
              onClick={() => p.onUsbEnabledChange(!p.usbEnabled)}
              style={{ width: 40, height: 22, borderRadius: 11, position: 'relative', background: p.usbEnabled ? '#22c55e' : c.switchBg, opacity: p.usbDisabled ? 0.5 : 1 }}
            >
              <span style={{ position: 'absolute', top: 3, left: p.usbEnabled ? 21 : 3, width: 16, height: 16, borderRadius: 8, background: '#fff' }}>
                {busy && <span className="block h-full w-full animate-spin rounded-full border-2 border-slate-400 border-t-transparent" />}
              </span>
            </button>
          </div>
          <div data-usb-status style={{ ...small, color: p.usbStatus === 'error' ? '#f87171' : c.muted }}>
            {usbStatusLine(p)}
          </div>
        </div>
        <div style={card}>
          <div className="flex items-center justify-between text-[13px]">
            <span>运行日志</span>
            {openButton(false, p.onOpenRuntimeLog)}
          </div>
          <div style={small}>查看连接、数据库和录屏运行状态</div>
        </div>
        <div style={card}>
          <div className="flex items-center justify-between text-[13px]">
            <span>OTA 升级</span>
            {openButton(!!p.otaDisabled, p.onOpenOtaUpgrade)}
          </div>
          <div style={small}>{p.otaStatusText ?? '仅支持已连接 BLE 设备'}</div>
        </div>
      </div>
    </div>
  );
}
