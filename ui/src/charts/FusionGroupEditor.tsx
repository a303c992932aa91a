// The dialog "融合管理": pairs sensors of different kinds into fusion groups, drawn as one chart
// with a shared time axis and a left and right value axis.
import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { axisText } from './axisText';
import { autoPair, chooseLeft, chooseRight, filterInitialGroups, nextFreePair, usedByOtherGroups, validateGroup } from './fusionGroups';
import type { SensorFusionCandidate, SensorFusionGroup, ThemeMode } from './types';

export interface FusionGroupEditorProps {
  open: boolean;
  themeMode: ThemeMode;
  candidates: SensorFusionCandidate[];
  initialGroups: SensorFusionGroup[];
  onClose: () => void;
  onConfirm: (groups: SensorFusionGroup[]) => void;
}

const palette = (dark: boolean) =>
  dark
    ? {
        panel: '#232326',
        border: 'rgba(255,255,255,0.14)',
        muted: '#A1A1AA',
        text: '#F4F4F5',
        select: '#18181B',
        errCard: 'rgba(248,113,113,0.42)',
        errBox: 'rgba(248,113,113,0.35)',
        errBg: 'rgba(127,29,29,0.18)',
        errText: '#FCA5A5',
        okBox: 'rgba(52,211,153,0.30)',
        okBg: 'rgba(6,78,59,0.18)',
        okText: '#6EE7B7',
        delBorder: 'rgba(248,113,113,0.35)',
        delText: '#FCA5A5',
        applyBorder: 'rgba(52,211,153,0.46)',
        applyBg: 'rgba(6,95,70,0.55)',
        applyText: '#A7F3D0',
      }
    : {
        panel: '#FFFFFF',
        border: '#D8DDE3',
        muted: '#64748B',
        text: '#1F2937',
        select: '#FFFFFF',
        errCard: '#FCA5A5',
        errBox: '#FCA5A5',
        errBg: '#FEF2F2',
        errText: '#B42318',
        okBox: '#A7F3D0',
        okBg: '#ECFDF5',
        okText: '#047857',
        delBorder: '#FECACA',
        delText: '#DC2626',
        applyBorder: '#6EE7B7',
        applyBg: '#ECFDF5',
        applyText: '#047857',
      };

function CombineIcon({ size = 20 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" aria-hidden="true">
      <circle cx="9" cy="12" r="6" />
      <circle cx="15" cy="12" r="6" />
    </svg>
  );
}

export function FusionGroupEditor({ open, themeMode, candidates, initialGroups, onClose, onConfirm }: FusionGroupEditorProps) {
  const [groups, setGroups] = useState<SensorFusionGroup[]>([]);
  const counter = useRef(0);
  const newId = () => `fusion-group-${Date.now()}-${++counter.current}`;

  // Compared by content: a parent that rebuilds the same lists on every render must not wipe
  // the edits in progress.
  const inputsKey = JSON.stringify([
    candidates.map((c) => [c.sensorId, c.sensorIndex, c.kind, c.xAxis.field, c.xAxis.unit]),
    initialGroups.map((g) => [g.id, g.leftSensorId, g.rightSensorId]),
  ]);
  const latest = useRef({ initialGroups, candidates });
  latest.current = { initialGroups, candidates };
  useEffect(() => {
    if (open) setGroups(filterInitialGroups(latest.current.initialGroups, latest.current.candidates));
  }, [open, inputsKey]);

  if (!open || typeof document === 'undefined') return null;
  const c = palette(themeMode === 'dark');
  const validations = groups.map((g) => validateGroup(g, groups, candidates));
  const allValid = validations.every((v) => v.valid);
  const freePair = nextFreePair(groups, candidates);
  const byId = new Map(candidates.map((x) => [x.sensorId, x]));
  const axesLine = (id: string) => {
    const s = byId.get(id);
    return s ? `X：${axisText(s.xAxis)}\u3000Y：${axisText(s.yAxis)}` : null;
  };
  const button = 'inline-flex items-center gap-1.5 rounded-xl border px-3 py-1.5 text-xs disabled:cursor-not-allowed disabled:opacity-40';

  return createPortal(
    <div
      className="fixed inset-0 z-fusion-editor flex items-center justify-center"
      style={{ background: 'rgba(0,0,0,0.45)', backdropFilter: 'blur(2px)' }}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        role="dialog"
        aria-label="融合管理"
        className="flex w-[92vw] max-w-[820px] flex-col overflow-hidden rounded-[28px] border"
        style={{ maxHeight: '88vh', background: c.panel, borderColor: c.border, color: c.text }}
      >
        <header className="flex items-start gap-3 border-b px-6 py-4" style={{ borderColor: c.border }}>
          <CombineIcon size={22} />
          <div className="flex-1">
            <h2 className="text-base font-semibold">融合管理</h2>
            <p className="mt-1 text-xs" style={{ color: c.muted }}>
              每个融合组选择两台不同类型传感器，共用一个 X 轴，左、右 Y 轴保持各自量程和单位。每台传感器只能加入一个组。
            </p>
          </div>
          <button type="button" aria-label="关闭" onClick={onClose} className="flex h-8 w-8 items-center justify-center rounded-full border" style={{ borderColor: c.border }}>
            ×
          </button>
        </header>
        <div className="flex flex-wrap items-center gap-2 px-6 py-3 text-xs">
          <button
            type="button"
            className={button}
            style={{ borderColor: c.border }}
            disabled={!freePair}
            onClick={() => freePair && setGroups([...groups, { id: newId(), leftSensorId: freePair[0].sensorId, rightSensorId: freePair[1].sensorId }])}
          >
            ＋ 新增融合组
          </button>
          <button type="button" className={button} style={{ borderColor: c.border }} onClick={() => setGroups(autoPair(candidates, newId))}>
            ✦ 自动配对
          </button>
          <button type="button" className={button} style={{ borderColor: c.border }} disabled={groups.length === 0} onClick={() => setGroups([])}>
            清空分组
          </button>
          <span style={{ color: c.muted }}>已配置 {groups.length} 组</span>
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto px-6 pb-4">
          {groups.length === 0 ? (
            <div className="flex flex-col items-center gap-2 rounded-2xl border border-dashed px-4 py-10 text-center text-xs" style={{ borderColor: c.border, color: c.muted }}>
              <CombineIcon size={28} />
              <div className="text-sm">尚未配置融合组</div>
              <div>点击“新增融合组”手动配对，或使用“自动配对”生成建议分组。</div>
            </div>
          ) : (
            groups.map((g, at) => {
              const v = validations[at];
              const others = usedByOtherGroups(groups, at);
              return (
                <div key={g.id} className="mb-3 rounded-2xl border p-4" style={{ borderColor: v.valid ? c.border : c.errCard }} data-fusion-group={at + 1}>
                  <div className="mb-3 flex items-center justify-between">
                    <span className="text-sm font-semibold">融合组 {at + 1}</span>
                    <button
                      type="button"
                      className="rounded-lg border px-2 py-0.5 text-xs"
                      style={{ borderColor: c.delBorder, color: c.delText }}
                      onClick={() => setGroups(groups.filter((_, i) => i !== at))}
                    >
                      🗑 删除
                    </button>
                  </div>
                  <div className="grid grid-cols-2 gap-3 text-xs">
                    {(['left', 'right'] as const).map((side) => {
                      const value = side === 'left' ? g.leftSensorId : g.rightSensorId;
                      const line = value ? axesLine(value) : null;
                      return (
                        <label key={side} className="flex flex-col gap-1">
                          <span style={{ color: c.muted }}>{side === 'left' ? '左侧 Y 轴' : '右侧 Y 轴'}</span>
                          <select
                            aria-label={`融合组 ${at + 1} ${side === 'left' ? '左侧 Y 轴' : '右侧 Y 轴'}`}
                            value={value}
                            className="rounded-lg border px-2 py-1.5"
                            style={{ background: c.select, borderColor: c.border, color: c.text }}
                            onChange={(e) => setGroups(side === 'left' ? chooseLeft(groups, at, e.target.value, candidates) : chooseRight(groups, at, e.target.value))}
                          >
                            <option value="">请选择</option>
                            {candidates.map((cand) => (
                              <option key={cand.sensorId} value={cand.sensorId} disabled={others.has(cand.sensorId) || (side === 'right' && cand.sensorId === g.leftSensorId)}>
                                {cand.label}
                              </option>
                            ))}
                          </select>
                          {line && <span style={{ color: c.muted }}>{line}</span>}
                        </label>
                      );
                    })}
                  </div>
                  <div
                    className="mt-3 rounded-lg border px-2.5 py-1.5 text-xs"
                    style={v.valid ? { borderColor: c.okBox, background: c.okBg, color: c.okText } : { borderColor: c.errBox, background: c.errBg, color: c.errText }}
                  >
                    {v.text}
                  </div>
                </div>
              );
            })
          )}
        </div>
        <footer className="flex justify-end gap-2 border-t px-6 py-3" style={{ borderColor: c.border }}>
          <button type="button" className={button} style={{ borderColor: c.border }} onClick={onClose}>
            取消
          </button>
          <button
            type="button"
            className={button}
            style={{ borderColor: c.applyBorder, background: c.applyBg, color: c.applyText }}
            disabled={!allValid}
            onClick={() => onConfirm(groups)}
          >
            应用分组
          </button>
        </footer>
      </div>
    </div>,
    document.body,
  );
}
