// The sampling settings dialog: one rate (1–40 Hz) for every module.
import { useEffect, useState } from 'react';
import { clampReportHz, rateFieldText, rateFromField } from './samplingRate';

export interface SamplingSettingsDialogProps {
  open: boolean;
  initialHz: number;
  themeMode?: 'dark' | 'light';
  onClose(): void;
  onSave(hz: number): Promise<string>;
  onNotify(title: string, message: string, tone?: 'danger'): void;
}

const COLOURS = {
  dark: {
    overlay: 'rgba(0,0,0,0.58)',
    panel: '#1C1C1E',
    header: '#202024',
    field: '#151518',
    border: '#3F3F46',
    text: '#F4F4F5',
    muted: '#A1A1AA',
    cancel: '#27272A',
    ok: 'rgba(37,99,235,0.22)',
    okText: '#93C5FD',
  },
  light: {
    overlay: 'rgba(15,23,42,0.18)',
    panel: '#FFFFFF',
    header: '#FFFFFF',
    field: '#FFFFFF',
    border: '#D8DDE3',
    text: '#111827',
    muted: '#667085',
    cancel: '#F8FAFC',
    ok: '#F1F5F9',
    okText: '#1F2937',
  },
};

export function SamplingSettingsDialog({ open, initialHz, themeMode = 'dark', onClose, onSave, onNotify }: SamplingSettingsDialogProps) {
  const [text, setText] = useState(String(clampReportHz(initialHz)));
  const [zero, setZero] = useState(false);
  const [saving, setSaving] = useState(false);
  useEffect(() => {
    setText(String(clampReportHz(initialHz)));
    setZero(false);
    setSaving(false);
  }, [open, initialHz]);
  if (!open) return null;
  const c = COLOURS[themeMode];
  const close = () => !saving && onClose();
  const save = async () => {
    const hz = rateFromField(text);
    setText(String(hz));
    setSaving(true);
    try {
      const message = await onSave(hz);
      onNotify('采样设置', message);
      onClose();
    } catch (e) {
      onNotify('采样设置失败', e instanceof Error ? e.message : String(e), 'danger');
    } finally {
      setSaving(false);
    }
  };
  const button = { borderRadius: 10, padding: '7px 18px', fontSize: 13, border: `1px solid ${c.border}` };
  return (
    <div
      data-dialog="sampling-settings"
      className="fixed inset-0 z-sampling-dialog flex items-center justify-center"
      style={{ background: c.overlay }}
      onMouseDown={(e) => e.target === e.currentTarget && close()}
    >
      <div className="w-full overflow-hidden rounded-[18px] shadow-dialog" style={{ maxWidth: 348, background: c.panel, border: `1px solid ${c.border}`, color: c.text }}>
        <div className="flex items-center justify-between px-5 py-4" style={{ background: c.header, borderBottom: `1px solid ${c.border}` }}>
          <span className="text-[15px] font-semibold">采样设置</span>
          <button type="button" aria-label="关闭采样设置弹窗" disabled={saving} onClick={close} style={{ color: c.muted }}>
            ✕
          </button>
        </div>
        <div className="px-5 py-4">
          <div className="rounded-[12px] p-4" style={{ background: c.field, border: `1px solid ${c.border}` }}>
            <div className="mb-3 text-[12px]" style={{ color: c.muted }}>
              采样参数（BLE 上报）
            </div>
            <label className="flex items-center gap-2 text-[13px]">
              <span>采样率:</span>
              <input
                inputMode="numeric"
                value={text}
                onChange={(e) => setText(rateFieldText(e.target.value))}
                className="w-20 rounded-md px-2 py-1 text-right"
                style={{ background: c.field, border: `1px solid ${c.border}`, color: c.text }}
              />
              <span style={{ color: c.muted }}>次/秒 (Hz)</span>
            </label>
            <label className="mt-3 flex items-center gap-2 text-[13px]" style={{ color: c.muted }}>
              <input type="checkbox" checked={zero} onChange={(e) => setZero(e.target.checked)} />
              在零时刻采样(Z)
            </label>
          </div>
        </div>
        <div className="flex justify-end gap-3 px-5 pb-5">
          <button type="button" disabled={saving} onClick={close} style={{ ...button, background: c.cancel }}>
            取消
          </button>
          <button type="button" disabled={saving} onClick={() => void save()} style={{ ...button, background: c.ok, color: c.okText }}>
            确定
          </button>
        </div>
      </div>
    </div>
  );
}
