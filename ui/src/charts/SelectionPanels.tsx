// Selections drawn over the chart: the pending rectangle with its brackets, menu and fit
// dialog, and the kept selections with their numbered result panels.
import type { RefObject } from 'react';
import { ChartFloat, FLOAT_LAYER } from './ChartFloat';
import { colorWithAlpha, formatResultNumber, snapLineWidth, snapToDevicePixel } from './chartMath';
import { HANDLE_SIZE } from './selectionGeometry';
import type { AnalysisKind, AnalysisSelection, SelectionRange, ThemeMode } from './types';

export interface PendingSelection {
  range: SelectionRange;
  handlesActive: boolean;
  resizing: boolean;
  fitOpen: boolean;
  pressureRate: boolean;
  fromFollow: boolean;
}

export const KIND_LABELS: Record<AnalysisKind, string> = {
  stats: '数据统计',
  integral: '积分',
  fit: '线性拟合',
  pressureRate: '气压变化率',
};

export interface UnitInfo {
  xUnit: string;
  yUnit: string;
  y2Unit: string;
  hasSecondary: boolean;
  /** The unit of a result's series. */
  resultUnit: (sensorId: string) => string;
}

interface Props {
  // The chart element the selection's coordinates are relative to.
  host: RefObject<HTMLElement>;
  theme: ThemeMode;
  pixelRatio: number;
  pending: PendingSelection | null;
  kept: AnalysisSelection[];
  running: AnalysisKind | null;
  swapped: boolean;
  glow: boolean;
  exportingId: string | null;
  canExport: boolean;
  units: UnitInfo;
  onRun: (kind: AnalysisKind) => void;
  onOpenFit: () => void;
  onCancelFit: () => void;
  onClosePending: () => void;
  onToggleMinimized: (id: string) => void;
  onExpand: (id: string) => void;
  onRemove: (id: string) => void;
  onExport: (id: string) => void;
}

const stop = (e: React.SyntheticEvent) => e.stopPropagation();
const n = formatResultNumber;
const withUnit = (text: string, unit: string) => (unit ? `${text} ${unit}` : text);

function Brackets({ range, color, ratio, glow }: { range: SelectionRange; color: string; ratio: number; glow: boolean }) {
  const w = snapLineWidth(2, ratio);
  const shadow = glow ? '0 0 3px rgba(14,165,233,0.45)' : undefined;
  const common = { position: 'absolute' as const, width: HANDLE_SIZE, height: HANDLE_SIZE, borderColor: color, boxShadow: shadow, pointerEvents: 'none' as const };
  return (
    <>
      <div
        data-selection-bracket="topLeft"
        style={{
          ...common,
          left: snapToDevicePixel(range.screenLeft - 1, ratio),
          top: snapToDevicePixel(range.screenTop - 1, ratio),
          borderTopWidth: w,
          borderLeftWidth: w,
          borderStyle: 'solid',
          borderRightWidth: 0,
          borderBottomWidth: 0,
        }}
      />
      <div
        data-selection-bracket="bottomRight"
        style={{
          ...common,
          left: snapToDevicePixel(range.screenRight - HANDLE_SIZE + 1, ratio),
          top: snapToDevicePixel(range.screenBottom - HANDLE_SIZE + 1, ratio),
          borderRightWidth: w,
          borderBottomWidth: w,
          borderStyle: 'solid',
          borderTopWidth: 0,
          borderLeftWidth: 0,
        }}
      />
    </>
  );
}

const rectStyle = (r: SelectionRange, fill: string): React.CSSProperties => ({
  position: 'absolute',
  left: r.screenLeft,
  top: r.screenTop,
  width: Math.max(0, r.screenRight - r.screenLeft),
  height: Math.max(0, r.screenBottom - r.screenTop),
  background: fill,
  borderRadius: 2,
  pointerEvents: 'none',
});

function MenuButton({ children, onClick, accent }: { children: React.ReactNode; onClick: () => void; accent?: boolean }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className={`block w-full rounded px-3 py-1.5 text-left text-xs ${accent ? 'font-semibold text-emerald-300 hover:bg-emerald-500/20' : 'hover:bg-white/10'}`}
    >
      {children}
    </button>
  );
}

function ResultBody({ sel, units }: { sel: AnalysisSelection; units: UnitInfo }) {
  const r = sel.range;
  const lines: React.ReactNode[] = [];
  lines.push(<div key="x">x-范围：{withUnit(`${n(r.xMin)} - ${n(r.xMax)}`, units.xUnit)}</div>);
  lines.push(
    <div key="y">
      {units.hasSecondary ? '左 Y' : 'y-范围'}：{withUnit(`${n(r.yMin)} - ${n(r.yMax)}`, units.yUnit)}
    </div>,
  );
  if (units.hasSecondary && Number.isFinite(r.secondaryYMin) && Number.isFinite(r.secondaryYMax)) {
    lines.push(<div key="y2">右 Y：{withUnit(`${n(r.secondaryYMin)} - ${n(r.secondaryYMax)}`, units.y2Unit)}</div>);
  }
  if (sel.analysis === 'stats') lines.push(<div key="dx">Δx：{withUnit(n(r.xMax - r.xMin), units.xUnit)}</div>);
  if (sel.analysis === 'fit') lines.push(<div key="model">y = mx + b</div>);
  const block = (key: string, color: string, label: string, rows: React.ReactNode) => (
    <div key={key} className="mt-1.5 pl-2" style={{ borderLeft: `4px solid ${color}` }}>
      <div className="font-bold">{label}</div>
      {rows}
    </div>
  );
  if (sel.analysis === 'stats') {
    for (const s of sel.statsResults.filter((x) => x.count > 0)) {
      const u = units.resultUnit(s.sensorId);
      lines.push(
        block(
          s.sensorId,
          s.color,
          s.label,
          <>
            <div>样本：{s.count}</div>
            <div>平均值：{withUnit(n(s.mean), u)}</div>
            <div>标准差：{withUnit(n(s.stddev), u)}</div>
            <div>
              最小值：{n(s.min)} @ {withUnit(n(s.minX), units.xUnit)}
            </div>
            <div>
              最大值：{n(s.max)} @ {withUnit(n(s.maxX), units.xUnit)}
            </div>
            <div>Δy：{withUnit(n(s.deltaY), u)}</div>
          </>,
        ),
      );
    }
  } else if (sel.analysis === 'integral') {
    for (const s of sel.integralResults.filter((x) => !x.insufficient)) {
      const u = units.resultUnit(s.sensorId);
      const areaUnit = u && units.xUnit ? `${u}·${units.xUnit}` : '';
      lines.push(
        block(
          s.sensorId,
          s.color,
          s.label,
          <>
            <div>面积：{withUnit(n(s.area), areaUnit)}</div>
            <div>样本：{s.count}</div>
          </>,
        ),
      );
    }
  } else if (sel.analysis === 'fit') {
    for (const s of sel.fitResults.filter((x) => !x.insufficient)) {
      lines.push(
        block(
          s.sensorId,
          s.color,
          s.label,
          <>
            <div>m：{n(s.m, 6)}</div>
            <div>b：{n(s.b, 6)}</div>
            <div>R²：{n(s.r2, 4)}</div>
            <div>样本：{s.count}</div>
          </>,
        ),
      );
    }
  } else {
    for (const s of sel.pressureRateResults.filter((x) => !x.insufficient)) {
      const u = units.resultUnit(s.sensorId);
      const rate = u ? `${u}/s` : '每秒';
      lines.push(
        block(
          s.sensorId,
          s.color,
          s.label,
          <>
            <div>
              时间：{n(s.startTime)} - {n(s.endTime)} s
            </div>
            <div>持续：{n(s.duration)} s</div>
            <div>起始压强：{withUnit(n(s.startPressure, 6), u)}</div>
            <div>结束压强：{withUnit(n(s.endPressure, 6), u)}</div>
            <div>ΔP：{withUnit(n(s.deltaPressure, 6), u)}</div>
            <div>端点均值间隔：{n(s.endpointDuration, 4)} s</div>
            <div>
              端点均值变化率：{n(s.averageRate, 6)} {rate}
            </div>
            <div>
              拟合变化率：{n(s.regressionSlope, 6)} {rate}
            </div>
            <div>R²：{n(s.r2, 4)}</div>
            <div>完整样本：{s.count}</div>
          </>,
        ),
      );
    }
  }
  return <div className="mt-1 max-h-[360px] overflow-y-auto">{lines}</div>;
}

export function SelectionPanels(props: Props) {
  const { theme, pixelRatio: ratio, pending, kept, running, units } = props;
  const dark = theme === 'dark';
  const bracket = dark ? 'rgba(244,244,245,0.80)' : 'rgba(24,24,27,0.85)';
  const panelBg = dark ? 'rgba(9,9,11,0.95)' : 'rgba(255,255,255,0.98)';
  const text = dark ? '#F4F4F5' : '#18181b';
  const visibleKept = kept.filter((k) => k.range.visible);
  const showPendingMenu = pending && pending.range.visible && !pending.resizing && !pending.fitOpen;
  const anyExport = props.exportingId !== null;

  return (
    <>
      {visibleKept.map((k) => (
        <div key={`fill-${k.id}`} style={{ ...rectStyle(k.range, colorWithAlpha(k.accentColor, dark ? 0.08 : 0.07)), zIndex: 10 }} />
      ))}
      {pending?.range.visible && (
        <div data-pending-selection="true" style={{ ...rectStyle(pending.range, dark ? 'rgba(125,211,252,0.08)' : 'rgba(14,116,144,0.07)'), zIndex: 11 }} />
      )}
      <div style={{ position: 'absolute', inset: 0, zIndex: 12, pointerEvents: 'none' }}>
        {visibleKept.map((k) => (
          <Brackets key={`br-${k.id}`} range={k.range} color={colorWithAlpha(k.accentColor, 0.88)} ratio={ratio} glow={false} />
        ))}
      </div>
      <div style={{ position: 'absolute', inset: 0, zIndex: 13, pointerEvents: 'none' }}>
        {pending?.range.visible && <Brackets range={pending.range} color={bracket} ratio={ratio} glow={props.glow} />}
      </div>
      {showPendingMenu && (
        <ChartFloat
          host={props.host}
          left={pending.range.menuLeft}
          top={pending.range.menuTop}
          layer={FLOAT_LAYER.pendingMenu}
          role="menu"
          onMouseDown={stop}
          onWheel={stop}
          className="rounded-lg border p-1 font-sans shadow-lg"
          style={{ minWidth: 148, background: panelBg, color: text, borderColor: dark ? 'rgba(82,82,91,0.88)' : '#cbd5e1' }}
        >
          {running ? (
            <div className="px-3 py-2 text-xs">正在使用完整原始数据计算…</div>
          ) : (
            <>
              {pending.pressureRate && !props.swapped && (
                <MenuButton accent onClick={() => props.onRun('pressureRate')}>
                  气压变化率
                </MenuButton>
              )}
              <MenuButton onClick={() => props.onRun('stats')}>数据统计</MenuButton>
              <MenuButton onClick={() => props.onRun('integral')}>浏览积分</MenuButton>
              <MenuButton onClick={props.onOpenFit}>线性拟合</MenuButton>
              <MenuButton onClick={props.onClosePending}>关闭</MenuButton>
            </>
          )}
        </ChartFloat>
      )}
      {visibleKept.map((k) => (
        <ChartFloat
          key={`panel-${k.id}`}
          host={props.host}
          left={k.range.menuLeft}
          top={k.range.menuTop}
          layer={FLOAT_LAYER.resultPanel}
          stackGroup="result-panels"
          data-selection-panel={k.id}
          onMouseDown={stop}
          onWheel={stop}
          className="rounded-lg border p-2 font-sans text-xs shadow-lg"
          style={{ minWidth: 210, maxWidth: 320, width: 'max-content', background: panelBg, color: text, borderColor: colorWithAlpha(k.accentColor, 0.72) }}
        >
          <div className="flex items-center gap-2">
            <button type="button" className="flex-1 text-left font-semibold" style={{ color: k.accentColor }} onClick={() => props.onExpand(k.id)}>
              {KIND_LABELS[k.analysis]} · 选区 {k.sequence}
            </button>
            <button type="button" className="rounded px-1.5 hover:bg-white/10" onClick={() => props.onToggleMinimized(k.id)}>
              {k.minimized ? '展开' : '－'}
            </button>
            <button type="button" aria-label="关闭选区" className="rounded px-1.5 hover:bg-white/10" onClick={() => props.onRemove(k.id)}>
              ×
            </button>
          </div>
          {!k.minimized && <ResultBody sel={k} units={units} />}
          {!k.minimized && k.analysis === 'pressureRate' && props.canExport && k.pressureRateResults.some((r) => !r.insufficient) && (
            <button
              type="button"
              disabled={anyExport}
              onClick={() => props.onExport(k.id)}
              className="mt-2 w-full rounded border px-2 py-1 font-semibold disabled:opacity-50"
              style={{ borderColor: k.accentColor, color: k.accentColor }}
            >
              {props.exportingId === k.id ? '导出中...' : '导出结果'}
            </button>
          )}
        </ChartFloat>
      ))}
      {pending?.fitOpen && (
        <ChartFloat
          host={props.host}
          left={pending.range.menuLeft}
          top={pending.range.menuTop}
          layer={FLOAT_LAYER.fitDialog}
          role="dialog"
          aria-label="曲线拟合"
          onMouseDown={stop}
          onWheel={stop}
          className="rounded-lg border p-3 font-sans text-xs shadow-lg"
          style={{ width: 220, background: panelBg, color: text, borderColor: dark ? 'rgba(82,82,91,0.88)' : '#cbd5e1' }}
        >
          <div className="mb-2 flex items-center justify-between">
            <span className="font-semibold">曲线拟合</span>
            <button type="button" aria-label="关闭拟合" onClick={props.onCancelFit}>
              ×
            </button>
          </div>
          <div>模型：</div>
          <label className="my-1 flex items-center gap-1.5">
            <input type="radio" name="fit-model" value="linear" checked readOnly />
            线性 y = mx + b
          </label>
          <div className="mt-2 flex justify-end gap-2">
            <button type="button" className="rounded border px-2 py-1" onClick={props.onCancelFit}>
              取消
            </button>
            <button type="button" className="rounded border px-2 py-1 font-semibold" onClick={() => props.onRun('fit')}>
              应用
            </button>
          </div>
        </ChartFloat>
      )}
    </>
  );
}
