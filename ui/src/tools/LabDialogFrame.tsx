// The frame both lab dialogs share: dimmed backdrop, a centred panel coloured through its own
// custom properties, the header with its facts, the notice line, the body and the footer.
import { useEffect, useRef, type CSSProperties, type ReactNode } from 'react';
import type { ToolNotice } from './labDialogPorts';

const PALETTE = {
  dark: {
    bg: '#232326',
    surface: 'rgba(24,24,27,0.78)',
    'surface-strong': 'rgba(39,39,42,0.86)',
    border: 'rgba(255,255,255,0.14)',
    text: '#F4F4F5',
    muted: '#A1A1AA',
    input: 'rgba(24,24,27,0.92)',
    grid: 'rgba(161,161,170,0.18)',
  },
  light: {
    bg: '#FFFFFF',
    surface: '#F8FAFC',
    'surface-strong': '#FFFFFF',
    border: '#D8DDE3',
    text: '#111827',
    muted: '#667085',
    input: '#FFFFFF',
    grid: '#E5E7EB',
  },
} as const;

const NOTICE_LOOK = {
  danger: { borderColor: 'rgba(248,113,113,0.5)', background: 'rgba(248,113,113,0.09)', color: '#F87171' },
  success: { borderColor: 'rgba(16,185,129,0.5)', background: 'rgba(16,185,129,0.09)', color: '#10B981' },
} as const;

export function labThemeVariables(prefix: string, mode: 'dark' | 'light'): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [name, value] of Object.entries(PALETTE[mode])) out[`--${prefix}-${name}`] = value;
  // The chart's hover box follows the panel.
  out['--lab-hover-bg'] = PALETTE[mode]['surface-strong'];
  out['--lab-hover-text'] = PALETTE[mode].text;
  out['--lab-hover-border'] = PALETTE[mode].border;
  return out;
}

/** Colours of one dialog, as `var(...)` references to its own custom properties. */
export function labColours(prefix: string) {
  const v = (name: string) => `var(--${prefix}-${name})`;
  return {
    bg: v('bg'),
    surface: v('surface'),
    strong: v('surface-strong'),
    border: v('border'),
    text: v('text'),
    muted: v('muted'),
    input: v('input'),
    grid: v('grid'),
  };
}

export interface LabDialogFrameProps {
  dialogId: string;
  prefix: string;
  themeMode: 'dark' | 'light';
  title: string;
  facts: string[];
  notice: ToolNotice | null;
  /** Escape closes unless a row is being edited. */
  escapeCloses: boolean;
  onClose(): void;
  footer: ReactNode;
  children: ReactNode;
}

export function LabDialogFrame(props: LabDialogFrameProps) {
  const { dialogId, prefix, themeMode, title, facts, notice, escapeCloses, onClose, footer, children } = props;
  const c = labColours(prefix);
  const live = useRef({ escapeCloses, onClose });
  live.current = { escapeCloses, onClose };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // The app dialog above answers its own Escape.
      if (e.key !== 'Escape' || e.defaultPrevented || document.querySelector('[aria-modal="true"]')) return;
      if (live.current.escapeCloses) live.current.onClose();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);
  const panelStyle = {
    ...labThemeVariables(prefix, themeMode),
    maxWidth: 1380,
    height: 'min(900px, 94vh)',
    background: c.bg,
    color: c.text,
    border: `1px solid ${c.border}`,
  } as CSSProperties;
  return (
    <div
      data-dialog={dialogId}
      className="fixed inset-0 z-lab-dialog flex items-center justify-center p-3"
      style={{ background: themeMode === 'dark' ? 'rgba(0,0,0,0.58)' : 'rgba(15,23,42,0.28)' }}
      onMouseDown={(e) => e.target === e.currentTarget && onClose()}
    >
      <div
        role="dialog"
        aria-label={title}
        className="flex w-full flex-col overflow-hidden rounded-[18px] shadow-dialog [&_button:disabled]:cursor-not-allowed [&_button:disabled]:opacity-50"
        style={panelStyle}
      >
        <div className="flex items-center justify-between gap-4 px-6 py-4" style={{ borderBottom: `1px solid ${c.border}` }}>
          <div className="flex min-w-0 flex-wrap items-baseline gap-x-4 gap-y-1">
            <span className="text-[18px] font-semibold">{title}</span>
            {facts.map((fact) => (
              <span key={fact} className="truncate text-[13px]" style={{ color: c.muted }}>
                {fact}
              </span>
            ))}
          </div>
          <button type="button" className="rounded-[10px] px-3 py-1 text-[13px]" style={{ border: `1px solid ${c.border}`, color: c.muted }} onClick={onClose}>
            关闭
          </button>
        </div>
        {/* The notice line keeps its place while empty, so a notice that appears never moves the
            controls under the pointer; a longer text spreads over the content on the panel's ground. */}
        <div data-notice-slot="" className="relative mx-6 mt-3 h-[38px] shrink-0">
          {notice && (
            <div className="absolute inset-x-0 top-0 z-10 rounded-[10px]" style={{ background: c.bg }}>
              <div data-notice={notice.tone} className="rounded-[10px] border px-3 py-2 text-[13px] leading-5" style={NOTICE_LOOK[notice.tone]}>
                {notice.text}
              </div>
            </div>
          )}
        </div>
        <div className="min-h-0 flex-1 overflow-auto px-6 py-4">{children}</div>
        <div className="flex items-center justify-end gap-3 px-6 py-3" style={{ borderTop: `1px solid ${c.border}` }}>
          {footer}
        </div>
      </div>
    </div>
  );
}

export function labButtonStyle(prefix: string, tone: 'plain' | 'primary' | 'danger' = 'plain'): CSSProperties {
  const c = labColours(prefix);
  const base: CSSProperties = { borderRadius: 10, padding: '7px 16px', fontSize: 13, border: `1px solid ${c.border}`, background: c.strong, color: c.text };
  if (tone === 'primary') return { ...base, background: 'rgba(16,185,129,0.16)', borderColor: 'rgba(16,185,129,0.55)', color: '#10B981' };
  if (tone === 'danger') return { ...base, color: '#F87171', borderColor: 'rgba(248,113,113,0.45)' };
  return base;
}
