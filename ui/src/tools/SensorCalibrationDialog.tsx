// Two-point calibration of a pH or pressure module: read the module's status, record point 1
// and point 2 with typed standard values, clear. The module does the arithmetic; a reply that
// arrives after a close, a reopen or a newer action is dropped.
import { useCallback, useEffect, useRef, useState, type CSSProperties } from 'react';
import { toDisplayPressure, pressureModeLabel, type PressureDisplaySettings } from '../devices/pressureDisplay';
import { checkCalibrationCapture, isCalibrationPoint2Disabled, type CalibrationKind, type SensorCalibrationStatus } from './calibrationRules';
import { fixedOrDash } from './toolNumbers';

type Tone = 'default' | 'danger';
type Busy = null | 'query' | 'point1' | 'point2' | 'clear';
interface Notice {
  tone: 'danger' | 'success';
  text: string;
}

interface CommonProps {
  open: boolean;
  sensorId: string | null;
  sensorName: string;
  currentValue: number | null;
  themeMode: 'dark' | 'light';
  onClose(): void;
  onCapturePoint(pointIndex: 1 | 2, standardValue: number): Promise<unknown>;
  onQuery(): Promise<SensorCalibrationStatus>;
  onClear(): Promise<unknown>;
  onConfirm(title: string, message: string, options: { confirmText: string; cancelText: string; tone: Tone }): Promise<boolean>;
}

export interface PhCalibrationDialogProps extends CommonProps {
  currentMv: number | null;
}

// The student reads and types pressure in the display unit and mode the page uses, so the
// dialog shows the module's kPa values converted the same way.
export interface PressureCalibrationDialogProps extends CommonProps {
  pressureDisplaySettings: PressureDisplaySettings;
}

const TEXTS = {
  ph: {
    title: 'pH 两点标定',
    point1Done: '标定点 1 已记录。请将探头放入第二个标准缓冲液，待读数稳定后继续。',
    point2Done: '标定点 2 已记录，设备已更新两点标定参数。',
    clearTitle: '清除 pH 标定',
    clearMessage: '确认清除当前设备的 pH 两点标定参数？',
    cleared: 'pH 标定参数已清除。',
    footnote: '标准值由上位机输入；设备采集当前 pH 原始值，并在第二点完成后更新 Scale 与 Offset。',
  },
  pressure: {
    title: '压强两点标定',
    point1Done: '标定点 1 已记录。请放置第二个标准点后继续。',
    point2Done: '标定点 2 已记录，两点标定参数已更新。',
    clearTitle: '清除压强标定',
    clearMessage: '确认清除当前设备的压强标定参数？',
    cleared: '压强标定参数已清除。',
    footnote: '标准值由上位机输入；设备状态包只返回原始点、Scale 与 Offset。',
  },
} as const;

const PALETTE = {
  dark: {
    '--cal-bg': '#232326',
    '--cal-surface': 'rgba(24,24,27,0.78)',
    '--cal-surface-strong': 'rgba(39,39,42,0.86)',
    '--cal-border': 'rgba(255,255,255,0.14)',
    '--cal-text': '#F4F4F5',
    '--cal-muted': '#A1A1AA',
    '--cal-hover': 'rgba(63,63,70,0.68)',
    '--cal-input-bg': 'rgba(24,24,27,0.92)',
  },
  light: {
    '--cal-bg': '#FFFFFF',
    '--cal-surface': '#F8FAFC',
    '--cal-surface-strong': '#FFFFFF',
    '--cal-border': '#D8DDE3',
    '--cal-text': '#111827',
    '--cal-muted': '#667085',
    '--cal-hover': '#EEF2F7',
    '--cal-input-bg': '#FFFFFF',
  },
};

const NOTICE_STYLE: Record<Notice['tone'], CSSProperties> = {
  danger: { border: '1px solid rgba(239,68,68,0.42)', background: 'rgba(239,68,68,0.09)', color: '#EF4444' },
  success: { border: '1px solid rgba(34,197,94,0.38)', background: 'rgba(34,197,94,0.09)', color: '#22C55E' },
};

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));
const surface: CSSProperties = { background: 'var(--cal-surface)', border: '1px solid var(--cal-border)', borderRadius: 12 };
const plainButton: CSSProperties = {
  background: 'var(--cal-surface-strong)',
  border: '1px solid var(--cal-border)',
  color: 'var(--cal-text)',
  borderRadius: 10,
  padding: '7px 14px',
  fontSize: 13,
};
const recordButton: CSSProperties = { ...plainButton, background: '#059669', border: '1px solid #059669', color: '#FFFFFF' };
const badge = (on: boolean): CSSProperties => ({
  fontSize: 12,
  borderRadius: 999,
  padding: '2px 8px',
  ...(on
    ? { color: '#22C55E', background: 'rgba(34,197,94,0.12)', border: '1px solid rgba(34,197,94,0.38)' }
    : { color: 'var(--cal-muted)', background: 'var(--cal-surface-strong)', border: '1px solid var(--cal-border)' }),
});

interface FamilyProps extends CommonProps {
  kind: CalibrationKind;
  headerLine: string;
  rawText(raw: number | null | undefined): string;
  placeholder: string;
}

function CalibrationDialog(p: FamilyProps) {
  const texts = TEXTS[p.kind];
  const [inputs, setInputs] = useState<[string, string]>(['', '']);
  const [status, setStatus] = useState<SensorCalibrationStatus | null>(null);
  const [busy, setBusyState] = useState<Busy>(null);
  const [notice, setNotice] = useState<Notice | null>(null);
  const tokenRef = useRef(0);
  const openRef = useRef(p.open);
  const busyRef = useRef<Busy>(null);
  // The standards the module holds, as typed, for the sensor they were taken from: a second point
  // equal to the first gives it no line to fit, also when the first was taken in an earlier
  // opening. Forgotten when the points are cleared, or when the module says it lost one.
  const recordedStandardsRef = useRef<{ sensorId: string | null; standards: [number | null, number | null] }>({ sensorId: null, standards: [null, null] });
  const takeStatus = useCallback((next: SensorCalibrationStatus) => {
    const recorded = recordedStandardsRef.current.standards;
    if (!next.point1Valid) recorded[0] = null;
    if (!next.point2Valid) recorded[1] = null;
    setStatus(next);
  }, []);
  const onQueryRef = useRef(p.onQuery);
  onQueryRef.current = p.onQuery;
  openRef.current = p.open;

  const setBusy = (b: Busy) => {
    busyRef.current = b;
    setBusyState(b);
  };
  const current = (token: number) => openRef.current && token === tokenRef.current;

  const readStatus = useCallback(async () => {
    const token = ++tokenRef.current;
    setBusy('query');
    setNotice(null);
    try {
      const next = await onQueryRef.current();
      if (current(token)) takeStatus(next);
    } catch (e) {
      if (current(token)) setNotice({ tone: 'danger', text: `读取标定状态失败：${errorText(e)}` });
    } finally {
      if (current(token)) setBusy(null);
    }
  }, [takeStatus]);

  // Opening, or another sensor while open: start clean and read the module's status.
  useEffect(() => {
    if (!p.open) return;
    setInputs(['', '']);
    if (recordedStandardsRef.current.sensorId !== (p.sensorId ?? null)) recordedStandardsRef.current = { sensorId: p.sensorId ?? null, standards: [null, null] };
    setStatus(null);
    setNotice(null);
    void readStatus();
    return () => {
      tokenRef.current += 1;
      setBusy(null);
    };
  }, [p.open, p.sensorId, readStatus]);

  const { open, onClose } = p;
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      // The app dialog above (a clear question) answers its own Escape.
      if (e.key === 'Escape' && !e.defaultPrevented && !document.querySelector('[aria-modal="true"]')) onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open, onClose]);

  if (!p.open) return null;

  const point2Disabled = isCalibrationPoint2Disabled(p.kind, status);

  const recordPoint = async (point: 1 | 2) => {
    if (busyRef.current) return;
    const otherStandard = recordedStandardsRef.current.standards[point === 1 ? 1 : 0];
    const checked = checkCalibrationCapture(p.kind, point, inputs[point - 1], status, { otherStandard });
    if ('error' in checked) return setNotice({ tone: 'danger', text: checked.error });
    const token = ++tokenRef.current;
    setBusy(point === 1 ? 'point1' : 'point2');
    setNotice(null);
    try {
      await p.onCapturePoint(point, checked.value);
      recordedStandardsRef.current.standards[point - 1] = Number(inputs[point - 1].trim());
      const next = await onQueryRef.current();
      if (!current(token)) return;
      takeStatus(next);
      setNotice({ tone: 'success', text: point === 1 ? texts.point1Done : texts.point2Done });
    } catch (e) {
      if (current(token)) setNotice({ tone: 'danger', text: `标定点 ${point} 记录失败：${errorText(e)}` });
    } finally {
      if (current(token)) setBusy(null);
    }
  };

  const clear = async () => {
    if (busyRef.current) return;
    const ok = await p.onConfirm(texts.clearTitle, texts.clearMessage, { confirmText: '清除', cancelText: '取消', tone: 'danger' });
    if (!ok || !openRef.current || busyRef.current) return;
    const token = ++tokenRef.current;
    setBusy('clear');
    setNotice(null);
    try {
      await p.onClear();
      const next = await onQueryRef.current();
      if (!current(token)) return;
      recordedStandardsRef.current.standards = [null, null];
      takeStatus(next);
      setInputs(['', '']);
      setNotice({ tone: 'success', text: texts.cleared });
    } catch (e) {
      if (current(token)) setNotice({ tone: 'danger', text: `清除标定失败：${errorText(e)}` });
    } finally {
      if (current(token)) setBusy(null);
    }
  };

  const statusBadge =
    busy === 'query' ? (
      <span style={badge(false)}>读取中...</span>
    ) : status?.enabled ? (
      <span style={badge(true)}>标定已启用</span>
    ) : status ? (
      <span style={badge(false)}>标定未启用</span>
    ) : (
      <span style={badge(false)}>等待读取</span>
    );

  const pointCard = (point: 1 | 2) => {
    const valid = point === 1 ? status?.point1Valid : status?.point2Valid;
    const raw = point === 1 ? status?.point1Raw : status?.point2Raw;
    const disabled = point === 2 && point2Disabled;
    const recording = busy === (point === 1 ? 'point1' : 'point2');
    return (
      <div data-point={point} className="flex flex-1 flex-col gap-2 p-4" style={surface}>
        <div className="flex items-center justify-between">
          <span className="text-[14px] font-semibold">标定点 {point}</span>
          <span style={badge(!!valid)}>{valid ? '已记录' : '未记录'}</span>
        </div>
        <div className="text-[12px]" style={{ color: 'var(--cal-muted)' }}>
          设备原始值：{p.rawText(raw)}
        </div>
        <input
          aria-label={`标定点 ${point} 标准值`}
          inputMode="decimal"
          placeholder={p.placeholder}
          value={inputs[point - 1]}
          disabled={busy !== null || disabled}
          onChange={(e) => {
            const text = e.target.value;
            setInputs((previous) => (point === 1 ? [text, previous[1]] : [previous[0], text]));
          }}
          style={{ background: 'var(--cal-input-bg)', border: '1px solid var(--cal-border)', color: 'var(--cal-text)', borderRadius: 10, padding: '7px 10px', fontSize: 13 }}
        />
        <button
          type="button"
          disabled={busy !== null || disabled}
          onClick={() => void recordPoint(point)}
          style={{ ...recordButton, opacity: busy !== null || disabled ? 0.5 : 1 }}
        >
          {recording ? '正在记录...' : `记录标定点 ${point}`}
        </button>
        {disabled && (
          <div className="text-[12px]" style={{ color: 'var(--cal-muted)' }}>
            请先完成标定点 1。
          </div>
        )}
      </div>
    );
  };

  const cell = (label: string, text: string) => (
    <div className="flex flex-col gap-1 p-2" style={{ ...surface, background: 'var(--cal-surface-strong)' }}>
      <span className="text-[11px]" style={{ color: 'var(--cal-muted)' }}>
        {label}
      </span>
      <span className="text-[13px] tabular-nums">{text}</span>
    </div>
  );

  return (
    <div
      data-dialog={p.kind === 'ph' ? 'ph-calibration' : 'pressure-calibration'}
      className="fixed inset-0 z-calibration flex items-center justify-center"
      style={{ background: 'rgba(0,0,0,0.45)' }}
      onMouseDown={(e) => e.target === e.currentTarget && p.onClose()}
    >
      <div
        role="dialog"
        aria-label={texts.title}
        className="flex w-full flex-col gap-4 overflow-hidden rounded-[18px] p-5 shadow-dialog"
        style={{ ...(PALETTE[p.themeMode] as CSSProperties), maxWidth: 660, background: 'var(--cal-bg)', border: '1px solid var(--cal-border)', color: 'var(--cal-text)' }}
      >
        <div className="flex items-start justify-between gap-3">
          <div className="flex flex-col gap-1">
            <span className="text-[16px] font-semibold">{texts.title}</span>
            <span className="text-[13px]" style={{ color: 'var(--cal-muted)' }}>
              {p.headerLine}
            </span>
          </div>
          <button type="button" style={plainButton} onClick={p.onClose}>
            关闭
          </button>
        </div>
        {notice && (
          <div role="status" className="rounded-[10px] px-3 py-2 text-[13px]" style={NOTICE_STYLE[notice.tone]}>
            {notice.text}
          </div>
        )}
        <div className="flex gap-3">
          {pointCard(1)}
          {pointCard(2)}
        </div>
        <div data-calibration-status className="flex flex-col gap-3 p-4" style={surface}>
          <div className="flex items-center justify-between">
            <span className="text-[14px] font-semibold">设备标定状态</span>
            {statusBadge}
          </div>
          <div className="grid grid-cols-4 gap-2">
            {cell('Scale', fixedOrDash(status?.scale, 6))}
            {cell('Offset', fixedOrDash(status?.offset, 6))}
            {cell('点 1 Raw', p.rawText(status?.point1Raw).replace(/ .*$/, ''))}
            {cell('点 2 Raw', p.rawText(status?.point2Raw).replace(/ .*$/, ''))}
          </div>
          <div className="text-[12px]" style={{ color: 'var(--cal-muted)' }}>
            {texts.footnote}
          </div>
        </div>
        <div className="flex justify-end gap-3">
          <button type="button" disabled={busy !== null} onClick={() => void readStatus()} style={{ ...plainButton, opacity: busy !== null ? 0.5 : 1 }}>
            {busy === 'query' ? '正在读取...' : '刷新状态'}
          </button>
          <button
            type="button"
            disabled={busy !== null}
            onClick={() => void clear()}
            style={{ ...plainButton, color: '#EF4444', border: '1px solid rgba(239,68,68,0.42)', opacity: busy !== null ? 0.5 : 1 }}
          >
            {busy === 'clear' ? '正在清除...' : '清除标定'}
          </button>
        </div>
      </div>
    </div>
  );
}

export function PhCalibrationDialog({ currentMv, ...p }: PhCalibrationDialogProps) {
  const header = `${p.sensorName} · 当前 pH：${fixedOrDash(p.currentValue, 3)} · 电极：${fixedOrDash(currentMv, 1)} mV`;
  return (
    <CalibrationDialog
      {...p}
      kind="ph"
      headerLine={header}
      placeholder="输入标准缓冲液 pH 值"
      rawText={(raw) => (typeof raw === 'number' && Number.isFinite(raw) ? `${raw.toFixed(3)} pH` : '--')}
    />
  );
}

export function PressureCalibrationDialog({ pressureDisplaySettings: settings, ...p }: PressureCalibrationDialogProps) {
  const shown = (kpa: number | null | undefined) => (typeof kpa === 'number' && Number.isFinite(kpa) ? toDisplayPressure(kpa, settings) : null);
  const unit = settings.unit;
  const mode = pressureModeLabel(settings.mode);
  const header = `${p.sensorName} · 当前值：${fixedOrDash(shown(p.currentValue), 3)} ${unit}（${mode}）`;
  return (
    <CalibrationDialog
      {...p}
      kind="pressure"
      headerLine={header}
      placeholder={`输入标准值（${unit}，${mode}）`}
      rawText={(raw) => {
        const v = shown(raw);
        return v === null ? '--' : `${v.toFixed(3)} ${unit}`;
      }}
    />
  );
}
