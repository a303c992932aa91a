// How pressure is shown: relative or absolute, the unit, and the atmosphere absolute values
// add. Works on a local copy; only "应用" hands it on.
import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { clampAtmosphericKpa, pressureModeLabel, PRESSURE_UNITS, type PressureDisplaySettings, type PressureMode, type PressureUnit } from '../devices/pressureDisplay';
import {
  atmosphereKindText,
  parseSiteAtmosphere,
  siteAtmosphereInitialText,
  SITE_ATMOSPHERE_MAX_KPA,
  SITE_ATMOSPHERE_MIN_KPA,
  STANDARD_ATMOSPHERE_KPA,
} from './pressureSettingsRules';

export interface PressureDisplaySettingsDialogProps {
  open: boolean;
  themeMode: 'dark' | 'light';
  value: PressureDisplaySettings;
  onClose(): void;
  onApply(settings: PressureDisplaySettings): void;
}

type SubStep = null | 'choice' | 'custom';

const PALETTE = {
  dark: {
    panel: '#232326',
    border: 'rgba(255,255,255,0.14)',
    vars: {
      '--pressure-settings-control-bg': 'rgba(24,24,27,0.72)',
      '--pressure-settings-control-border': 'rgba(255,255,255,0.16)',
      '--pressure-settings-control-hover': 'rgba(63,63,70,0.56)',
      '--pressure-settings-text': '#F4F4F5',
      '--pressure-settings-muted': '#A1A1AA',
    },
    text: '#F4F4F5',
  },
  light: {
    panel: '#FFFFFF',
    border: '#D8DDE3',
    vars: {
      '--pressure-settings-control-bg': 'rgba(248,250,252,0.86)',
      '--pressure-settings-control-border': 'rgba(148,163,184,0.34)',
      '--pressure-settings-control-hover': 'rgba(231,237,247,0.88)',
      '--pressure-settings-text': 'var(--text-primary)',
      '--pressure-settings-muted': 'var(--text-secondary)',
    },
    text: 'var(--text-primary)',
  },
};

const control: CSSProperties = {
  background: 'var(--pressure-settings-control-bg)',
  border: '1px solid var(--pressure-settings-control-border)',
  color: 'var(--pressure-settings-text)',
  borderRadius: 10,
  padding: '8px 14px',
  fontSize: 13,
};
const selectedControl: CSSProperties = { ...control, border: '1px solid #10B981', color: '#10B981', background: 'rgba(16,185,129,0.14)' };
const primary: CSSProperties = { ...control, background: '#059669', border: '1px solid #059669', color: '#FFFFFF' };
const muted: CSSProperties = { color: 'var(--pressure-settings-muted)', fontSize: 12 };

export function PressureDisplaySettingsDialog({ open, themeMode, value, onClose, onApply }: PressureDisplaySettingsDialogProps) {
  const [mode, setMode] = useState<PressureMode>(value.mode);
  const [unit, setUnit] = useState<PressureUnit>(value.unit);
  const [atmosphere, setAtmosphere] = useState(clampAtmosphericKpa(value.atmosphericPressureKpa));
  const [step, setStep] = useState<SubStep>(null);
  const [customText, setCustomText] = useState('');
  const [customError, setCustomError] = useState<string | null>(null);
  const inputRef = useRef<HTMLInputElement | null>(null);

  // Every opening and every change of the live choice while open starts from it again. Keyed by
  // content: the root rebuilds an equal object on many renders, and that must not undo a click.
  const { mode: liveMode, unit: liveUnit, atmosphericPressureKpa: liveAtmosphere } = value;
  useEffect(() => {
    if (!open) return;
    setMode(liveMode);
    setUnit(liveUnit);
    setAtmosphere(clampAtmosphericKpa(liveAtmosphere));
    setStep(null);
    setCustomText('');
    setCustomError(null);
  }, [open, liveMode, liveUnit, liveAtmosphere]);

  useEffect(() => {
    if (step === 'custom') inputRef.current?.focus();
  }, [step]);

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented || document.querySelector('[aria-modal="true"]')) return;
      if (step) {
        setStep(null);
        setCustomError(null);
      } else onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open, step, onClose]);

  if (!open) return null;
  const palette = PALETTE[themeMode];

  const openCustom = () => {
    setCustomText(siteAtmosphereInitialText(atmosphere));
    setCustomError(null);
    setStep('custom');
  };
  const confirmCustom = () => {
    const checked = parseSiteAtmosphere(customText);
    if ('error' in checked) return setCustomError(checked.error);
    setAtmosphere(checked.value);
    setMode('absolute');
    setStep(null);
  };

  const subStep =
    step === 'choice' ? (
      <div data-substep="choice" className="flex flex-col gap-3">
        <div className="text-[15px] font-semibold">设置绝对压强参考值</div>
        <div style={muted}>绝对压强换算需要实验地点当前的实际大气压（站点气压）。是否输入当地实测值？ 请不要使用天气预报中经过海平面修正的气压。</div>
        <button type="button" style={{ ...control, textAlign: 'left' }} onClick={openCustom}>
          <div>是，输入实验地点大气压</div>
          <div style={muted}>适用于有气压计、气象站或可靠站点气压数据的实验。</div>
        </button>
        <button
          type="button"
          style={{ ...control, textAlign: 'left' }}
          onClick={() => {
            setAtmosphere(STANDARD_ATMOSPHERE_KPA);
            setMode('absolute');
            setStep(null);
          }}
        >
          <div>否，使用标准大气压 101.325 kPa</div>
          <div style={muted}>标准大气压是约定参考值，不一定等于实验地点当前的实际气压。</div>
        </button>
        <div className="flex justify-end">
          <button type="button" style={control} onClick={() => setStep(null)}>
            返回
          </button>
        </div>
      </div>
    ) : step === 'custom' ? (
      <div data-substep="custom" className="flex flex-col gap-3">
        <div className="text-[15px] font-semibold">输入实验地点大气压</div>
        <div style={muted}>请输入实验地点当前的站点气压，单位 kPa。通常会随海拔和天气变化；不要输入海平面修正气压。</div>
        <label className="flex flex-col gap-1 text-[13px]">
          <span>当地大气压参考值（kPa）</span>
          <input
            ref={inputRef}
            type="number"
            min={SITE_ATMOSPHERE_MIN_KPA}
            max={SITE_ATMOSPHERE_MAX_KPA}
            step={0.001}
            placeholder="例如 100.800"
            value={customText}
            onChange={(e) => {
              setCustomText(e.target.value);
              setCustomError(null);
            }}
            onKeyDown={(e) => {
              if (e.key === 'Enter') confirmCustom();
            }}
            style={{ ...control, border: `1px solid ${customError ? '#EF4444' : 'var(--pressure-settings-control-border)'}` }}
          />
        </label>
        <div style={customError ? { color: '#F87171', fontSize: 12 } : muted}>
          {customError ?? `允许范围 ${SITE_ATMOSPHERE_MIN_KPA}～${SITE_ATMOSPHERE_MAX_KPA} kPa，最多保留 3 位小数。`}
        </div>
        <div className="flex justify-end gap-3">
          <button
            type="button"
            style={control}
            onClick={() => {
              setStep('choice');
              setCustomError(null);
            }}
          >
            上一步
          </button>
          <button type="button" style={primary} onClick={confirmCustom}>
            确认
          </button>
        </div>
      </div>
    ) : null;

  return (
    <div
      data-dialog="pressure-display-settings"
      className="fixed inset-0 z-pressure-settings flex items-center justify-center"
      style={{ background: 'rgba(0,0,0,0.45)' }}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && !step) onClose();
      }}
    >
      <div
        role="dialog"
        aria-label="压强显示设置"
        className="relative w-full overflow-hidden rounded-[18px] shadow-dialog"
        style={{ ...(palette.vars as CSSProperties), maxWidth: 560, background: palette.panel, border: `1px solid ${palette.border}`, color: palette.text }}
      >
        <div className="flex flex-col gap-4 p-5">
          <div className="text-[16px] font-semibold">压强显示设置</div>
          <div style={muted}>原始采样始终保存为相对压强 kPa；显示设置会随实验保存，并用于历史显示、分析和 CSV 导出。</div>
          <div className="flex flex-col gap-2">
            <div className="text-[13px]">压强类型</div>
            <div className="flex gap-2">
              <button type="button" aria-pressed={mode === 'relative'} style={mode === 'relative' ? selectedControl : control} onClick={() => setMode('relative')}>
                {pressureModeLabel('relative')}
              </button>
              <button type="button" aria-pressed={mode === 'absolute'} style={mode === 'absolute' ? selectedControl : control} onClick={() => setStep('choice')}>
                {pressureModeLabel('absolute')}
              </button>
            </div>
          </div>
          {mode === 'absolute' && (
            <div data-atmosphere className="flex items-center justify-between gap-3 rounded-[12px] p-3" style={{ ...control, padding: 12 }}>
              <div className="flex flex-col gap-1">
                <div>大气压参考值：{atmosphere.toFixed(3)} kPa</div>
                <div style={muted}>{atmosphereKindText(atmosphere)}；绝对压强 = 相对压强 + 此参考值。</div>
              </div>
              <button type="button" style={control} onClick={() => setStep('choice')}>
                更改
              </button>
            </div>
          )}
          <div className="flex flex-col gap-2">
            <div className="text-[13px]">显示单位</div>
            <div className="flex flex-wrap gap-2">
              {PRESSURE_UNITS.map((u) => (
                <button key={u} type="button" aria-pressed={unit === u} style={unit === u ? selectedControl : control} onClick={() => setUnit(u)}>
                  {u}
                </button>
              ))}
            </div>
          </div>
          <div className="flex justify-end gap-3">
            <button type="button" style={control} onClick={onClose}>
              取消
            </button>
            <button type="button" style={primary} onClick={() => onApply({ mode, unit, atmosphericPressureKpa: atmosphere })}>
              应用
            </button>
          </div>
        </div>
        {subStep && (
          <div className="absolute inset-0 flex items-center justify-center p-5" style={{ background: 'rgba(0,0,0,0.55)' }}>
            <div className="w-full rounded-[14px] p-5" style={{ background: palette.panel, border: `1px solid ${palette.border}` }}>
              {subStep}
            </div>
          </div>
        )}
      </div>
    </div>
  );
}
