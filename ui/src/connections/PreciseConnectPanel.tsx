// The "按 MAC 后四位精准连接" panel: rows of four one-digit cells to name the wanted modules,
// the live list while a search runs, and the managed targets with their reconnect and delete
// buttons afterwards.
import { useEffect, useMemo, useRef, useState } from 'react';
import { Plus, RefreshCw, Trash2, X } from 'lucide-react';
import { partialMacSuffix } from '../devices/sensorIdentity';
import { cellText, MAX_PRECISE_TARGETS, parseSuffixRows, targetStatusText, targetStatusTone } from './preciseTargets';
import type { PreciseTarget } from '../page/appState';

export type PreciseConnectPanelMode = 'edit' | 'searching' | 'manage';

export interface PreciseConnectPanelProps {
  open: boolean;
  mode?: PreciseConnectPanelMode;
  targets: PreciseTarget[];
  discoveryActive: boolean;
  readOnly: boolean;
  themeMode: 'light' | 'dark';
  onClose: () => void;
  onConfirm: (suffixes: string[]) => void;
  onStopSearch: () => void;
  onExitPreciseMode: () => void;
  exitPreciseDisabled: boolean;
  onReconnectTarget: (suffix: string) => boolean | Promise<boolean>;
  onDeleteTarget: (suffix: string) => boolean | Promise<boolean>;
}

interface Row {
  cells: string[];
  source: string | null;
}

const emptyRow = (): Row => ({ cells: ['', '', '', ''], source: null });
const rowOf = (suffix: string): Row => ({ cells: suffix.split('').slice(0, 4), source: suffix });

const PALETTE = {
  light: {
    overlay: 'rgba(15,23,42,0.38)',
    panel: '#ffffff',
    header: '#0f766e',
    card: '#f8fafc',
    border: '#e2e8f0',
    text: '#0f172a',
    muted: '#64748b',
    button: '#f1f5f9',
    primary: '#0d9488',
    primaryText: '#ffffff',
  },
  dark: {
    overlay: 'rgba(0,0,0,0.55)',
    panel: '#111827',
    header: '#115e59',
    card: '#1f2937',
    border: '#374151',
    text: '#f1f5f9',
    muted: '#94a3b8',
    button: '#1f2937',
    primary: '#14b8a6',
    primaryText: '#042f2e',
  },
};

const toneColour = { ok: '#16a34a', bad: '#dc2626', muted: 'var(--pc-muted)' };

export function PreciseConnectPanel(props: PreciseConnectPanelProps) {
  const { open, mode = 'edit', targets, readOnly } = props;
  const [rows, setRows] = useState<Row[]>([emptyRow()]);
  const [busyRow, setBusyRow] = useState<{ index: number; action: 'reconnect' | 'delete' } | null>(null);
  const cellRefs = useRef<(HTMLInputElement | null)[][]>([]);
  const targetBySuffix = useMemo(() => new Map(targets.map((t) => [t.suffix, t])), [targets]);

  useEffect(() => {
    if (!open || mode === 'searching') return;
    const next = mode === 'manage' ? (targets.length ? targets.map((t) => rowOf(t.suffix)) : [emptyRow()]) : [emptyRow()];
    setRows(next);
    if (readOnly) return;
    const first =
      mode === 'manage'
        ? Math.max(
            0,
            next.findIndex((r) => targetBySuffix.get(r.source ?? '')?.status !== 'connected'),
          )
        : 0;
    requestAnimationFrame(() => cellRefs.current[first]?.[0]?.focus());
  }, [open, mode, readOnly, targets, targetBySuffix]);

  if (!open) return null;
  const palette = PALETTE[props.themeMode];
  const style = Object.fromEntries(Object.entries(palette).map(([k, v]) => [`--pc-${k}`, v])) as React.CSSProperties;

  const rowTarget = (r: Row) => (r.source ? targetBySuffix.get(r.source) : undefined);
  const rowLocked = (r: Row) => readOnly || rowTarget(r)?.status === 'connected';
  const unchanged = (r: Row) => r.source !== null && r.cells.join('') === r.source;
  const anyInput = rows.some((r) => r.cells.join(''));
  const parsed = parseSuffixRows(rows.map((r) => r.cells));
  const differs = rows.some((r) => {
    const text = r.cells.join('');
    if (text.length !== 4) return false;
    const t = rowTarget(r);
    return !t || t.status !== 'connected' || !unchanged(r);
  });
  const confirmDisabled = readOnly || parsed.error !== null || !parsed.suffixes.length || (mode === 'manage' && !differs);

  const focusCell = (row: number, cell: number) => {
    if (cell < 0 || cell > 3) return;
    cellRefs.current[row]?.[cell]?.focus();
  };
  const writeRow = (row: number, from: number, text: string, clear = false) => {
    setRows((rs) =>
      rs.map((r, i) => {
        if (i !== row) return r;
        const cells = [...r.cells];
        if (clear) cells[from] = '';
        else for (let k = 0; k < text.length && from + k < 4; k++) cells[from + k] = text[k];
        return { ...r, cells };
      }),
    );
  };
  const onCellChange = (row: number, cell: number, value: string) => {
    if (rowLocked(rows[row])) return;
    const text = cellText(value.length > 1 && rows[row].cells[cell] && value.startsWith(rows[row].cells[cell]) ? value.slice(1) : value);
    if (!text) return writeRow(row, cell, '', true);
    writeRow(row, cell, text);
    focusCell(row, Math.min(3, cell + text.length));
  };
  const onCellPaste = (row: number, cell: number, event: React.ClipboardEvent<HTMLInputElement>) => {
    event.preventDefault();
    if (rowLocked(rows[row])) return;
    const suffix = partialMacSuffix(event.clipboardData.getData('text'));
    if (!suffix) return;
    const from = suffix.length === 4 ? 0 : cell;
    writeRow(row, from, suffix);
    focusCell(row, Math.min(3, from + suffix.length));
  };
  const onCellKey = (row: number, cell: number, event: React.KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'ArrowLeft') {
      event.preventDefault();
      focusCell(row, cell - 1);
    } else if (event.key === 'ArrowRight') {
      event.preventDefault();
      focusCell(row, cell + 1);
    } else if (event.key === 'Backspace' && !rows[row].cells[cell]) {
      event.preventDefault();
      if (cell > 0 && !rowLocked(rows[row])) {
        writeRow(row, cell - 1, '', true);
        focusCell(row, cell - 1);
      }
    }
  };
  const removeRow = async (index: number) => {
    const r = rows[index];
    if (mode === 'manage' && r.source && targetBySuffix.has(r.source)) {
      setBusyRow({ index, action: 'delete' });
      try {
        await props.onDeleteTarget(r.source);
      } finally {
        setBusyRow(null);
      }
      return;
    }
    setRows((rs) => {
      const left = rs.filter((_, i) => i !== index);
      return left.length ? left : [emptyRow()];
    });
  };
  const reconnectRow = async (index: number) => {
    const r = rows[index];
    if (!r.source) return;
    setBusyRow({ index, action: 'reconnect' });
    try {
      await props.onReconnectTarget(r.source);
    } finally {
      setBusyRow(null);
    }
  };

  const searching = mode === 'searching';
  const width = mode === 'edit' ? 500 : 620;
  const button = 'rounded-xl border px-3.5 py-2 text-[13px] disabled:cursor-not-allowed disabled:opacity-40';
  const plainButton = { background: 'var(--pc-button)', borderColor: 'var(--pc-border)', color: 'var(--pc-text)' };
  return (
    <div
      className="fixed inset-0 z-dialog flex items-center justify-center p-4"
      style={{ ...style, background: 'var(--pc-overlay)' }}
      onMouseDown={(e) => {
        e.stopPropagation();
        if (e.target === e.currentTarget) props.onClose();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={searching ? '精准连接搜索' : '按 MAC 后四位精准连接'}
        className="overflow-hidden rounded-dialog border shadow-dialog"
        style={{ width, maxWidth: '100%', background: 'var(--pc-panel)', borderColor: 'var(--pc-border)', color: 'var(--pc-text)' }}
      >
        <div className="flex items-center px-5 py-3 text-white" style={{ background: 'var(--pc-header)' }}>
          <h2 className="flex-1 text-[15px] font-semibold">{searching ? '精准连接搜索' : '按 MAC 后四位精准连接'}</h2>
          <button type="button" aria-label="关闭精准连接弹窗" className="rounded-full p-1 hover:bg-white/20" onClick={props.onClose}>
            <X size={18} />
          </button>
        </div>
        {searching ? (
          <div className="px-5 py-4">
            <div className="flex items-center justify-between text-[13px]">
              <span>正在按 MAC 后四位搜索并逐台握手</span>
              <span style={{ color: 'var(--pc-muted)' }}>{props.discoveryActive ? '搜索中' : '正在完成已匹配设备的握手'}</span>
            </div>
            <ul className="mt-3 space-y-2">
              {targets.map((t) => (
                <li
                  key={t.suffix}
                  className="flex items-center justify-between rounded-xl border px-3 py-2"
                  style={{ background: 'var(--pc-card)', borderColor: 'var(--pc-border)' }}
                >
                  <span className="font-mono tracking-[0.3em]">{t.suffix}</span>
                  <span className="text-[12px]" style={{ color: toneColour[targetStatusTone(t)] }}>
                    {targetStatusText(t)}
                  </span>
                </li>
              ))}
            </ul>
            <p className="mt-3 text-[12px]" style={{ color: 'var(--pc-muted)' }}>
              找到目标后会立即握手并接入；未找到的目标不会阻塞已经匹配成功的传感器。
            </p>
            <div className="mt-4 flex justify-end gap-2">
              <button type="button" className={button} style={plainButton} disabled={props.exitPreciseDisabled} onClick={props.onExitPreciseMode}>
                退出精准模式
              </button>
              {props.discoveryActive && (
                <button type="button" className={button} style={plainButton} onClick={props.onStopSearch}>
                  停止搜索
                </button>
              )}
              <button type="button" className={button} style={plainButton} onClick={props.onClose}>
                关闭
              </button>
            </div>
          </div>
        ) : (
          <div className="px-5 py-4">
            <div className="flex items-center justify-between">
              <h3 className="text-[13px] font-medium">{mode === 'manage' ? '精准连接目标' : '目标传感器 MAC 后四位'}</h3>
              <button
                type="button"
                className="flex items-center gap-1 rounded-lg border px-2.5 py-1 text-[12px] disabled:opacity-40"
                style={plainButton}
                disabled={readOnly || rows.length >= MAX_PRECISE_TARGETS}
                onClick={() => setRows((rs) => (rs.length >= MAX_PRECISE_TARGETS ? rs : [...rs, emptyRow()]))}
              >
                <Plus size={14} />
                添加
              </button>
            </div>
            <ol className="mt-3 space-y-2">
              {rows.map((r, i) => {
                const t = rowTarget(r);
                const showStatus = mode === 'manage' && r.source !== null;
                const status = showStatus ? (unchanged(r) && t ? targetStatusText(t) : '待连接') : null;
                const tone = showStatus && unchanged(r) && t ? toneColour[targetStatusTone(t)] : 'var(--pc-muted)';
                const canReconnect = mode === 'manage' && !!t && unchanged(r);
                const reconnectDisabled = readOnly || !t || ['connected', 'waiting', 'resolved', 'connecting'].includes(t.status) || (busyRow !== null && busyRow.index === i);
                const canDelete = mode === 'manage' || i > 0;
                return (
                  <li key={i} className="flex items-center gap-3 rounded-xl border px-3 py-2" style={{ background: 'var(--pc-card)', borderColor: 'var(--pc-border)' }}>
                    <span className="w-5 text-[12px]" style={{ color: 'var(--pc-muted)' }}>
                      {i + 1}
                    </span>
                    <div className="flex gap-1.5">
                      {r.cells.map((c, k) => (
                        <input
                          key={k}
                          ref={(el) => {
                            (cellRefs.current[i] ??= [])[k] = el;
                          }}
                          aria-label={`第 ${i + 1} 个 MAC 后四位第 ${k + 1} 位`}
                          value={c}
                          readOnly={rowLocked(r)}
                          inputMode="text"
                          autoComplete="off"
                          spellCheck={false}
                          className="h-9 w-9 rounded-lg border text-center font-mono text-[16px] uppercase outline-none focus:ring-2 focus:ring-teal-400"
                          style={{ background: 'var(--pc-panel)', borderColor: 'var(--pc-border)', color: 'var(--pc-text)' }}
                          onChange={(e) => onCellChange(i, k, e.target.value)}
                          onPaste={(e) => onCellPaste(i, k, e)}
                          onKeyDown={(e) => onCellKey(i, k, e)}
                        />
                      ))}
                    </div>
                    <span className="min-w-0 flex-1 truncate text-[12px]" style={{ color: tone }}>
                      {status}
                    </span>
                    {canReconnect && (
                      <button
                        type="button"
                        aria-label={`重连第 ${i + 1} 个 MAC 后四位`}
                        title={t?.status === 'connected' ? '设备已连接' : '重连该设备'}
                        className="rounded-lg p-1.5 disabled:opacity-35"
                        disabled={reconnectDisabled}
                        onClick={() => void reconnectRow(i)}
                      >
                        <RefreshCw size={15} className={busyRow?.index === i && busyRow.action === 'reconnect' ? 'animate-spin-steps' : ''} />
                      </button>
                    )}
                    {canDelete && (
                      <button
                        type="button"
                        aria-label={`删除第 ${i + 1} 个 MAC 后四位`}
                        className="rounded-lg p-1.5 disabled:opacity-35"
                        disabled={readOnly || (busyRow !== null && busyRow.index === i)}
                        onClick={() => void removeRow(i)}
                      >
                        <Trash2 size={15} />
                      </button>
                    )}
                  </li>
                );
              })}
            </ol>
            {readOnly ? (
              <p className="mt-3 text-[12px]" style={{ color: 'var(--pc-muted)' }}>
                采集中仅可查看精准连接状态。请停止采集后再添加、修改、删除或重新连接设备。
              </p>
            ) : (
              mode === 'manage' && (
                <p className="mt-3 text-[12px]" style={{ color: 'var(--pc-muted)' }}>
                  已连接目标为只读；设备掉线后会显示未连接，可点击重连图标单独重连；也可删除目标或添加新的 MAC 后四位，最多同时保留 4 个目标。
                </p>
              )
            )}
            {anyInput && parsed.error ? (
              <p className="mt-2 text-[12px] text-red-600">{parsed.error}</p>
            ) : (
              mode === 'edit' &&
              parsed.suffixes.length > 0 && (
                <p className="mt-2 text-[12px]" style={{ color: 'var(--pc-muted)' }}>
                  已识别后四位：{parsed.suffixes.join('，')}
                </p>
              )
            )}
            <div className="mt-4 flex justify-end gap-2">
              {mode === 'manage' && (
                <button type="button" className={button} style={plainButton} disabled={props.exitPreciseDisabled} onClick={props.onExitPreciseMode}>
                  退出精准模式
                </button>
              )}
              <button type="button" className={button} style={plainButton} onClick={props.onClose}>
                {mode === 'manage' ? '关闭' : '取消'}
              </button>
              <button
                type="button"
                className={`${button} border-transparent font-medium`}
                style={{ background: 'var(--pc-primary)', color: 'var(--pc-primaryText)' }}
                disabled={confirmDisabled}
                onClick={() => props.onConfirm(parsed.suffixes)}
              >
                {mode === 'manage' ? '连接未接入设备' : '确认连接'}
              </button>
            </div>
          </div>
        )}
      </div>
    </div>
  );
}
