// The "运行日志" dialog: the core's in-memory runtime log, followed live while open, with
// level, module and keyword filters, copy, export, the log folder and emptying the view.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { X } from 'lucide-react';
import { invoke as shellInvoke, listen as shellListen, openRuntimeLogDir as shellOpenDir, type Listen, type UnlistenFn } from '../devices/bridge';
import type { RuntimeLogEntry, TypedInvoke } from '../devices/commands';
import { useEscapeLayer } from '../page/escapeLayers';
import {
  APP_VERSION,
  appendRuntimeLogs,
  errorText,
  filterRuntimeLogs,
  formatRuntimeLogLine,
  levelColour,
  RUNTIME_LOG_LEVELS,
  RUNTIME_LOG_LIMIT,
  RUNTIME_LOG_MODULES,
} from './runtimeLogView';

export interface RuntimeLogPort {
  invoke: TypedInvoke;
  listen: Listen;
  // the shell opens the folder the core's log reports; the page names no path
  openRuntimeLogDir(): Promise<void>;
  copyText(text: string): Promise<void>;
}

async function copyToClipboard(text: string) {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch (error) {
    // The web view may refuse the asynchronous clipboard; the editing command still copies.
    const area = document.createElement('textarea');
    area.value = text;
    area.style.position = 'fixed';
    area.style.opacity = '0';
    document.body.appendChild(area);
    area.select();
    const copied = document.execCommand('copy');
    area.remove();
    if (!copied) throw error;
  }
}

export const shellRuntimeLogPort: RuntimeLogPort = {
  invoke: shellInvoke,
  listen: shellListen,
  openRuntimeLogDir: shellOpenDir,
  copyText: copyToClipboard,
};

// Its rank for Escape: its layer in the theme's order (z-runtime-log), above every feature
// dialog; the one app dialog (which may ask something meanwhile) stays on top.
export const RUNTIME_LOG_LEVEL = 150;

const THEMES = {
  dark: { bg: '#1C1C1E', card: '#141416', border: '#3F3F46', text: '#F4F4F5', muted: '#A1A1AA', hover: '#27272A' },
  light: { bg: '#FFFFFF', card: '#FCFCFD', border: '#D8DDE3', text: '#111827', muted: '#667085', hover: '#F1F5F9' },
};

const DEFAULT_FOOTER = 'MAC 地址会自动脱敏；磁盘日志最多保留 7 个文件，每个约 5 MB。';

export interface RuntimeLogViewerProps {
  open: boolean;
  themeMode: 'light' | 'dark';
  appVersion?: string;
  onClose(): void;
  port?: RuntimeLogPort;
}

export function RuntimeLogViewer({ open, themeMode, appVersion = APP_VERSION, onClose, port = shellRuntimeLogPort }: RuntimeLogViewerProps) {
  const [entries, setEntries] = useState<RuntimeLogEntry[]>([]);
  const [levels, setLevels] = useState<ReadonlySet<string>>(() => new Set(RUNTIME_LOG_LEVELS));
  const [module, setModule] = useState('ALL');
  const [keyword, setKeyword] = useState('');
  const [autoScroll, setAutoScroll] = useState(true);
  const [status, setStatus] = useState<string | null>(null);
  const listRef = useRef<HTMLDivElement>(null);
  // Bumped on every opening and closing: a reply of an earlier opening changes nothing.
  const generation = useRef(0);
  const portRef = useRef(port);
  portRef.current = port;

  useEffect(() => {
    if (!open) return;
    const gen = ++generation.current;
    const current = () => generation.current === gen;
    const p = portRef.current;
    let off: UnlistenFn | null = null;
    p.invoke('get_runtime_logs', { limit: RUNTIME_LOG_LIMIT }).then(
      (list) => {
        if (!current()) return;
        // Entries that came live while the read was under way are kept once.
        setEntries((live) => {
          const ids = new Set(list.map((e) => e.id));
          return appendRuntimeLogs(
            list,
            live.filter((e) => !ids.has(e.id)),
          );
        });
      },
      (e) => current() && setStatus(`读取运行日志失败：${errorText(e)}`),
    );
    p.listen('runtime_log_entry', (event) => {
      if (current()) setEntries((held) => appendRuntimeLogs(held, [event.payload]));
    }).then(
      (unlisten) => {
        if (current()) off = unlisten;
        else unlisten();
      },
      () => {},
    );
    return () => {
      generation.current += 1;
      off?.();
      setEntries([]);
      setStatus(null);
    };
  }, [open]);

  useEscapeLayer(open, onClose, RUNTIME_LOG_LEVEL);

  const shown = useMemo(() => filterRuntimeLogs(entries, { levels, module, keyword }), [entries, levels, module, keyword]);

  useLayoutEffect(() => {
    if (!open || !autoScroll || !listRef.current) return;
    listRef.current.scrollTop = listRef.current.scrollHeight;
  }, [open, autoScroll, shown.length]);

  if (!open) return null;

  // Runs one action of this opening; its outcome is shown only while the opening lasts.
  const act = async (run: () => Promise<string>, failure: string) => {
    const gen = generation.current;
    try {
      const text = await run();
      if (generation.current === gen) setStatus(text);
    } catch (e) {
      if (generation.current === gen) setStatus(`${failure}${errorText(e)}`);
    }
  };
  const copy = () =>
    act(async () => {
      await port.copyText(shown.map(formatRuntimeLogLine).join('\n'));
      return `已复制 ${shown.length} 条日志`;
    }, '复制失败：');
  const exportLogs = () => act(async () => `日志已导出：${await port.invoke('export_runtime_logs')}`, '导出失败：');
  const openDir = () =>
    act(async () => {
      await port.openRuntimeLogDir();
      return '已打开日志目录';
    }, '打开日志目录失败：');
  const clear = () => {
    // What is held now goes; the core's own line about the clearing, pushed meanwhile, stays.
    const before = new Set(entries.map((e) => e.id));
    return act(async () => {
      await port.invoke('clear_runtime_log_view');
      setEntries((held) => held.filter((e) => !before.has(e.id)));
      return '已清空当前查看器，磁盘日志文件仍保留';
    }, '清空失败：');
  };
  const toggleLevel = (level: string) =>
    setLevels((set) => {
      const next = new Set(set);
      if (!next.delete(level)) next.add(level);
      return next;
    });

  const c = THEMES[themeMode];
  const vars = {
    '--log-bg': c.bg,
    '--log-card': c.card,
    '--log-border': c.border,
    '--log-text': c.text,
    '--log-muted': c.muted,
    '--log-hover': c.hover,
  } as React.CSSProperties;
  const footer = status ?? DEFAULT_FOOTER;
  const button = 'rounded-lg border border-[var(--log-border)] bg-[var(--log-card)] px-3 py-1 text-[12px] hover:bg-[var(--log-hover)]';

  return (
    <div
      data-dialog="runtime-log"
      className="fixed inset-0 z-runtime-log flex items-center justify-center bg-black/45"
      style={vars}
      onMouseDown={(e) => e.target === e.currentTarget && onClose()}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label="运行日志"
        className="flex flex-col overflow-hidden rounded-2xl border border-[var(--log-border)] bg-[var(--log-bg)] text-[var(--log-text)] shadow-dialog"
        style={{ width: 'min(1120px, 96vw)', height: 'min(760px, 90vh)' }}
      >
        <div className="flex items-start justify-between px-5 pb-2 pt-4">
          <div>
            <h2 className="text-[17px] font-semibold">运行日志</h2>
            <div className="mt-1 text-[12px] text-[var(--log-muted)]">Quillmoor {appVersion} · 仅记录连接、数据库、录屏和系统事件，不记录每颗采样数据。</div>
          </div>
          <button type="button" aria-label="关闭运行日志" onClick={onClose} className="rounded-lg p-1.5 text-[var(--log-muted)] hover:bg-[var(--log-hover)]">
            <X size={18} />
          </button>
        </div>

        <div className="flex flex-wrap items-center gap-2 px-5 py-1.5">
          {RUNTIME_LOG_LEVELS.map((level) => {
            const on = levels.has(level);
            const colour = levelColour(level);
            return (
              <button
                key={level}
                type="button"
                aria-pressed={on}
                onClick={() => toggleLevel(level)}
                className="rounded-lg border px-3 py-1 font-mono text-[12px]"
                style={on ? { borderColor: colour, color: colour, background: `${colour}1f` } : { borderColor: c.border, color: c.muted }}
              >
                {on ? '✓ ' : ''}
                {level}
              </button>
            );
          })}
          <select
            aria-label="模块"
            value={module}
            onChange={(e) => setModule(e.target.value)}
            className="rounded-lg border border-[var(--log-border)] bg-[var(--log-card)] px-2 py-1 text-[12px] text-[var(--log-text)]"
          >
            {RUNTIME_LOG_MODULES.map((m) => (
              <option key={m} value={m}>
                {m === 'ALL' ? '全部模块' : m}
              </option>
            ))}
          </select>
          <input
            type="search"
            value={keyword}
            placeholder="搜索日志内容"
            onChange={(e) => setKeyword(e.target.value)}
            className="min-w-[220px] flex-1 rounded-lg border border-[var(--log-border)] bg-[var(--log-card)] px-3 py-1 text-[12px] text-[var(--log-text)] outline-none"
          />
        </div>

        <div className="flex flex-wrap items-center gap-2 px-5 pb-2 pt-1">
          <button type="button" className={button} onClick={() => setAutoScroll((v) => !v)}>
            {autoScroll ? '暂停自动滚动' : '恢复自动滚动'}
          </button>
          <button type="button" className={button} onClick={() => void copy()}>
            复制当前日志
          </button>
          <button type="button" className={button} onClick={() => void exportLogs()}>
            导出日志
          </button>
          <button type="button" className={button} onClick={() => void openDir()}>
            打开日志目录
          </button>
          <button type="button" className={`${button} text-[#EF4444]`} onClick={() => void clear()}>
            清空查看器
          </button>
          <span data-log-count className="ml-auto text-[12px] text-[var(--log-muted)]">
            显示 {shown.length} / {entries.length} 条
          </span>
        </div>

        <div ref={listRef} data-log-list className="mx-5 min-h-0 flex-1 overflow-y-auto rounded-xl bg-[#0B0F14] px-3 py-2 font-mono text-[12px] leading-5">
          {shown.length === 0 ? (
            <div className="py-6 text-center text-[#71717A]">暂无符合筛选条件的日志</div>
          ) : (
            shown.map((e) => (
              <div key={e.id} data-log-row className="grid gap-3" style={{ gridTemplateColumns: '12.5em 3.5em 6.5em minmax(0, 1fr)' }}>
                <span className="text-[#9CA3AF]">{e.timestamp}</span>
                <span style={{ color: levelColour(e.level) }}>{e.level}</span>
                <span className="text-[#22D3EE]">{e.module}</span>
                <span className="whitespace-pre-wrap break-words text-[#E5E7EB]">{e.message}</span>
              </div>
            ))
          )}
        </div>

        <div data-log-footer className="px-5 py-3 text-[12px]" style={{ color: footer.includes('失败') ? '#EF4444' : c.muted }}>
          {footer}
        </div>
      </div>
    </div>
  );
}
