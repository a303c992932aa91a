// The chart's legend: one row per curve with a button that opens its key-point style menu.
import { useEffect, useRef } from 'react';
import { markerMenuPlacement, type LegendPlacement } from './selectionGeometry';
import type { PointMarkerStyle, ThemeMode } from './types';

export interface LegendRow {
  id: string;
  label: string;
  color: string;
  style: PointMarkerStyle;
}

export const MARKER_STYLE_LABELS: Array<[PointMarkerStyle, string]> = [
  ['none', '不显示关键点'],
  ['circle', '实心圆'],
  ['triangle', '实心三角'],
  ['square', '实心正方形'],
];

export function MarkerSwatch({ color, style, compact = false }: { color: string; style: PointMarkerStyle; compact?: boolean }) {
  return (
    <svg width={compact ? 28 : 46} height={compact ? 11 : 18} viewBox="0 0 46 18" aria-hidden="true">
      <line x1={3} y1={9} x2={43} y2={9} stroke={color} strokeWidth={2} strokeLinecap="round" />
      {style === 'circle' && <circle cx={23} cy={9} r={3.2} fill={color} />}
      {style === 'triangle' && <polygon points="23,5.5 26.5,12.5 19.5,12.5" fill={color} />}
      {style === 'square' && <rect x={19.7} y={5.7} width={6.6} height={6.6} rx={0.5} fill={color} />}
    </svg>
  );
}

export interface MarkerMenuState {
  seriesId: string;
  left: number;
  top: number;
}

interface Props {
  rows: LegendRow[];
  placement: LegendPlacement | null;
  theme: ThemeMode;
  menu: MarkerMenuState | null;
  componentRef: React.RefObject<HTMLDivElement>;
  onOpenMenu: (menu: MarkerMenuState | null) => void;
  onChoose: (seriesId: string, style: PointMarkerStyle) => void;
}

const stop = (e: React.SyntheticEvent) => e.stopPropagation();

export function ChartLegend({ rows, placement, theme, menu, componentRef, onOpenMenu, onChoose }: Props) {
  const menuRef = useRef<HTMLDivElement>(null);
  const legendRef = useRef<HTMLDivElement>(null);
  const dark = theme === 'dark';

  useEffect(() => {
    if (!menu) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (menuRef.current?.contains(t) || legendRef.current?.contains(t)) return;
      onOpenMenu(null);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onOpenMenu(null);
    };
    window.addEventListener('mousedown', onDown, true);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('mousedown', onDown, true);
      window.removeEventListener('keydown', onKey);
    };
  }, [menu, onOpenMenu]);

  if (!placement || rows.length === 0) return null;
  const colours = dark
    ? { border: 'rgba(82,82,91,0.88)', bg: 'rgba(24,24,27,0.90)', text: '#F4F4F5' }
    : { border: 'rgba(148,163,184,0.72)', bg: 'rgba(255,255,255,0.92)', text: '#334155' };
  const menuRow = menu ? rows.find((r) => r.id === menu.seriesId) : undefined;
  const compact = placement.compact;

  const toggle = (row: LegendRow, button: HTMLButtonElement) => {
    if (menu?.seriesId === row.id) return onOpenMenu(null);
    const host = componentRef.current?.getBoundingClientRect();
    const b = button.getBoundingClientRect();
    const rel = { left: b.left - (host?.left ?? 0), top: b.top - (host?.top ?? 0), bottom: b.bottom - (host?.top ?? 0) };
    const at = markerMenuPlacement(rel, { width: host?.width ?? 0, height: host?.height ?? 0 });
    onOpenMenu({ seriesId: row.id, ...at });
  };

  return (
    <>
      <div
        ref={legendRef}
        data-chart-legend-root="true"
        onMouseDown={stop}
        onWheel={stop}
        className={`absolute z-chart-legend overflow-y-auto border ${compact ? 'rounded-md px-1.5 py-0.5 text-[11px]' : 'rounded-lg px-2 py-1.5 text-xs'}`}
        style={{
          top: placement.top,
          right: placement.right,
          maxHeight: placement.maxHeight,
          minWidth: compact ? 0 : 120,
          maxWidth: 240,
          borderColor: colours.border,
          background: colours.bg,
          color: colours.text,
        }}
      >
        {rows.map((row) => (
          <div key={row.id} className={`flex items-center ${compact ? 'gap-1' : 'gap-1.5 py-0.5'}`}>
            <button
              type="button"
              title="选择真实数据关键点样式"
              aria-label={`${row.label}关键点样式`}
              onClick={(e) => toggle(row, e.currentTarget)}
              className="flex shrink-0 items-center justify-center rounded"
              style={compact ? { width: 30, height: 16 } : { width: 50, height: 22 }}
            >
              <MarkerSwatch color={row.color} style={row.style} compact={compact} />
            </button>
            <span className="truncate" style={{ maxWidth: 168 }} title={row.label}>
              {row.label}
            </span>
          </div>
        ))}
      </div>
      {menu && menuRow && (
        <div
          ref={menuRef}
          role="menu"
          onMouseDown={stop}
          onWheel={stop}
          className="absolute z-chart-menu rounded-lg border py-1 text-xs shadow-lg"
          style={{ left: menu.left, top: menu.top, width: 176, borderColor: colours.border, background: colours.bg, color: colours.text }}
        >
          {MARKER_STYLE_LABELS.map(([style, text]) => (
            <button
              key={style}
              type="button"
              role="menuitem"
              onClick={() => onChoose(menuRow.id, style)}
              className="flex w-full items-center gap-2 px-2 py-1 text-left hover:bg-white/10"
              style={{ fontWeight: menuRow.style === style ? 700 : 400 }}
            >
              <MarkerSwatch color={menuRow.color} style={style} />
              {text}
            </button>
          ))}
        </div>
      )}
    </>
  );
}
