// The toolbar's settings panel: appearance, the USB wired mode switch, the runtime log and
// the firmware update entry.
import { useEffect, useRef, type CSSProperties } from 'react';
import type { UsbStatus } from '../page/appState';
import { SETTINGS_POPOVER_WIDTH, settingsPopoverPosition, usbEntryStatusText, type AnchorRect } from './settingsPopoverPlacement';

export interface SettingsPopoverProps {
  open: boolean;
  themeMode: 'dark' | 'light';
  anchorRect: AnchorRect | null;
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

const THEME_VARIABLES = {
  dark: {
    '--settings-bg': '#1C1C1E',
    '--settings-card': '#141416',
    '--settings-border': '#3F3F46',
    '--settings-text': '#F4F4F5',
    '--settings-muted': '#A1A1AA',
    '--settings-hover': '#27272A',
    '--settings-switch-bg': '#3F3F46',
  },
  light: {
    '--settings-bg': '#FFFFFF',
    '--settings-card': '#FCFCFD',
    '--settings-border': '#D8DDE3',
    '--settings-text': '#111827',
    '--settings-muted': '#667085',
    '--settings-hover': '#F1F5F9',
    '--settings-switch-bg': '#CBD5E1',
  },
} as const;

const SWITCH_ON = '#22c55e';
const ERROR_TEXT = '#f87171';
const v = (name: keyof (typeof THEME_VARIABLES)['dark']) => `var(${name})`;

export interface SettingsSwitchProps {
  label: string;
  checked: boolean;
  disabled?: boolean;
  busy?: boolean;
  onChange(next: boolean): void;
}

export function SettingsSwitch({ label, checked, disabled = false, busy = false, onChange }: SettingsSwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-label={label}
      aria-checked={checked}
      disabled={disabled}
      onClick={() => !disabled && onChange(!checked)}
      className="relative shrink-0 transition-colors disabled:cursor-not-allowed"
      style={{ width: 40, height: 22, borderRadius: 11, background: checked ? SWITCH_ON : v('--settings-switch-bg'), opacity: disabled ? 0.5 : 1 }}
    >
      <span className="absolute flex items-center justify-center rounded-full bg-white transition-all" style={{ top: 3, left: checked ? 21 : 3, width: 16, height: 16 }}>
        {busy && <span data-switch-busy className="block h-3 w-3 animate-spin-steps rounded-full border-2 border-slate-400 border-t-transparent" />}
      </span>
    </button>
  );
}

function Entry({ title, detail, detailStyle, action, name }: { title: string; detail?: string; detailStyle?: CSSProperties; action: React.ReactNode; name: string }) {
  return (
    <div
      data-settings-entry={name}
      style={{ background: v('--settings-card'), border: `1px solid ${v('--settings-border')}`, borderRadius: 14, padding: '12px 14px', marginTop: 10 }}
    >
      <div className="flex items-center justify-between gap-3 text-[13px] font-medium">
        <span>{title}</span>
        {action}
      </div>
      {detail !== undefined && (
        <div className="text-[12px] leading-snug" style={{ color: v('--settings-muted'), marginTop: 4, ...detailStyle }}>
          {detail}
        </div>
      )}
    </div>
  );
}

function OpenButton({ disabled, onClick }: { disabled: boolean; onClick(): void }) {
  return (
    <button
      type="button"
      disabled={disabled}
      onClick={onClick}
      className="shrink-0 rounded-[10px] px-3 py-1 text-[12px] enabled:hover:bg-[var(--settings-hover)] disabled:cursor-not-allowed"
      style={{ border: `1px solid ${v('--settings-border')}`, color: v('--settings-text'), opacity: disabled ? 0.45 : 1 }}
    >
      打开
    </button>
  );
}

export function SettingsPopover(p: SettingsPopoverProps) {
  // Read through a reference so the key listener is not re-added on every render.
  const onClose = useRef(p.onClose);
  onClose.current = p.onClose;
  useEffect(() => {
    if (!p.open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose.current();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [p.open]);
  if (!p.open) return null;

  const pos = settingsPopoverPosition(p.anchorRect, window.innerWidth);
  const usbDisabled = p.usbDisabled ?? false;
  const otaDisabled = p.otaDisabled ?? false;
  const switching = p.usbStatus === 'connecting' || p.usbStatus === 'reconnecting';
  return (
    <div data-popover="settings" className="fixed inset-0 z-settings-popover" onMouseDown={(e) => e.target === e.currentTarget && p.onClose()}>
      <div
        data-settings-panel
        aria-label="设置"
        className="absolute shadow-menu"
        style={
          {
            ...THEME_VARIABLES[p.themeMode],
            top: pos.top,
            right: pos.right,
            width: SETTINGS_POPOVER_WIDTH,
            background: v('--settings-bg'),
            border: `1px solid ${v('--settings-border')}`,
            borderRadius: 18,
            padding: 14,
            color: v('--settings-text'),
          } as CSSProperties
        }
      >
        <div className="text-[15px] font-semibold">设置</div>
        <Entry
          name="theme"
          title="外观"
          action={
            <span className="flex gap-2">
              {(['dark', 'light'] as const).map((m) => (
                <button
                  key={m}
                  type="button"
                  aria-pressed={p.themeMode === m}
                  onClick={() => p.onThemeModeChange(m)}
                  className="rounded-lg px-2.5 py-0.5 text-[12px] hover:bg-[var(--settings-hover)]"
                  style={{
                    border: `1px solid ${v('--settings-border')}`,
                    background: p.themeMode === m ? v('--settings-hover') : 'transparent',
                    fontWeight: p.themeMode === m ? 600 : 400,
                  }}
                >
                  {m === 'dark' ? '深色' : '浅色'}
                </button>
              ))}
            </span>
          }
        />
        <Entry
          name="usb"
          title="USB 有线"
          detail={usbEntryStatusText(usbDisabled, p.usbStatus, p.usbStatusText)}
          detailStyle={p.usbStatus === 'error' ? { color: ERROR_TEXT } : undefined}
          action={<SettingsSwitch label="USB 有线" checked={p.usbEnabled} disabled={usbDisabled} busy={switching} onChange={p.onUsbEnabledChange} />}
        />
        <Entry name="runtime-log" title="运行日志" detail="查看连接、数据库和录屏运行状态" action={<OpenButton disabled={false} onClick={() => p.onOpenRuntimeLog()} />} />
        <Entry
          name="ota"
          title="OTA 升级"
          detail={p.otaStatusText ?? '仅支持已连接 BLE 设备'}
          action={<OpenButton disabled={otaDisabled} onClick={() => !otaDisabled && p.onOpenOtaUpgrade()} />}
        />
      </div>
    </div>
  );
}
