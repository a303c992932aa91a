// Hover and tooltip: the sample nearest the cursor (sticky to the series already hovered), the
// tooltip built beside it, the redraw that highlights it, and the hover dropped when its series
// leaves or hides.
import { useCallback, useEffect, useRef } from 'react';
import type { ChartCore } from './chartCore';
import { tooltipPlace } from './ChartFloat';
import { chooseHover, findNearestSample, GLOBAL_RADIUS, hoverNumber, STICKY_RADIUS, type HoverTarget, type SearchSeries } from './hoverSearch';
import type { PlotFrame } from './plotFrame';
import { seriesLabel } from './seriesPoints';
import type { PreparedSeries } from './seriesPreparation';

export type ChartHover = ReturnType<typeof useChartHover>;

export function useChartHover(core: ChartCore, display: PreparedSeries[]) {
  const { chartRef, live, outerRef } = core;
  const tooltipRef = useRef<HTMLDivElement>(null);
  const hoverRef = useRef<HoverTarget | null>(null);

  // The library also moves its cursor while it draws; a redraw asked for in there would be
  // lost, so it waits for the current task to end.
  const redrawQueued = useRef<boolean | null>(null);
  const redrawSoon = useCallback(
    (rebuildPaths: boolean) => {
      const queued = redrawQueued.current;
      redrawQueued.current = (queued ?? false) || rebuildPaths;
      if (queued !== null) return;
      queueMicrotask(() => {
        const rebuild = redrawQueued.current;
        redrawQueued.current = null;
        const chart = chartRef.current;
        if (!chart) return;
        chart.redraw(rebuild === true);
      });
    },
    [chartRef],
  );

  const hideTooltip = useCallback(() => {
    if (tooltipRef.current) tooltipRef.current.style.display = 'none';
  }, []);

  // Resets clear the hover without a redraw of their own (they redraw anyway).
  const hideTooltipAndHover = useCallback(() => {
    if (tooltipRef.current) tooltipRef.current.style.display = 'none';
    hoverRef.current = null;
  }, []);

  const clearHover = useCallback(
    (redraw = true) => {
      hideTooltip();
      if (hoverRef.current) {
        hoverRef.current = null;
        if (redraw) redrawSoon(true);
      }
    },
    [hideTooltip, redrawSoon],
  );

  const searchList = useCallback((): SearchSeries[] => {
    const l = live.current;
    return l.display.map((d, i) => ({
      series: d.source,
      color: d.color,
      width: d.width,
      label: seriesLabel(d.source),
      visible: d.source.curveVisible !== false,
      timeOrdered: l.timeOrdered[i],
    }));
  }, [live]);

  const showTooltip = useCallback(
    (target: HoverTarget, f: PlotFrame) => {
      const tip = tooltipRef.current;
      if (!tip) return;
      const l = live.current;
      const dark = l.theme === 'dark';
      const s = l.display[target.displayIndex]?.source;
      const right = !!s && s.yAxisSide === 'right' && !!l.axisConfig.secondaryY && !l.swapped;
      const yAxis = right ? l.axisConfig.secondaryY! : l.axisConfig.y;
      const decimals = (field: string) => (field === 't' ? 2 : 3);
      tip.replaceChildren();
      const head = document.createElement('div');
      head.style.cssText = `font-weight:700;color:${target.color};border-bottom:1px solid ${dark ? '#444' : '#ccc'};padding-bottom:3px;margin-bottom:3px`;
      head.textContent = target.sourceType === 'historyCompare' ? `历史对比：${target.label}` : target.label;
      tip.appendChild(head);
      for (const [axis, v] of [
        [l.axisConfig.x, target.x],
        [yAxis, target.y],
      ] as const) {
        const row = document.createElement('div');
        row.style.cssText = 'display:flex;justify-content:space-between;gap:12px;font-size:11px';
        const name = document.createElement('span');
        name.textContent = axis.label;
        const value = document.createElement('span');
        value.style.cssText = 'font-weight:700;font-family:ui-monospace,monospace';
        value.textContent = hoverNumber(v, decimals(axis.field));
        row.append(name, value);
        tip.appendChild(row);
      }
      // Shown first so it can be measured; placed before the frame is painted.
      tip.style.display = 'block';
      const frame = outerRef.current?.getBoundingClientRect();
      const point = { x: (frame?.left ?? 0) + f.left + target.screenX, y: (frame?.top ?? 0) + f.top + target.screenY };
      const at = tooltipPlace(point, { width: tip.offsetWidth, height: tip.offsetHeight }, window.innerWidth, window.innerHeight);
      tip.style.left = `${at.x}px`;
      tip.style.top = `${at.y}px`;
    },
    [live, outerRef],
  );

  // The cursor at (left, top) inside the plot: hover the nearest sample, or nothing.
  const hoverAt = useCallback(
    (left: number, top: number, f: PlotFrame) => {
      const l = live.current;
      const list = searchList();
      const opts = { swapped: l.swapped, horizontalField: l.axisConfig.x.field };
      const global = findNearestSample(list, left, top, f, { ...opts, radius: GLOBAL_RADIUS });
      const prev = hoverRef.current;
      const sticky = prev ? findNearestSample(list, left, top, f, { ...opts, radius: STICKY_RADIUS, only: prev.displayIndex }) : null;
      const next = chooseHover(global, sticky);
      if (!next) {
        clearHover();
        return;
      }
      hoverRef.current = next;
      showTooltip(next, f);
      if (!prev || prev.displayIndex !== next.displayIndex) redrawSoon(true);
      else if (Math.hypot(prev.screenX - next.screenX, prev.screenY - next.screenY) > 1) redrawSoon(false);
    },
    [live, searchList, clearHover, showTooltip, redrawSoon],
  );

  // The hovered series disappearing or being hidden clears the hover.
  useEffect(() => {
    const h = hoverRef.current;
    if (!h) return;
    const d = display[h.displayIndex];
    if (!d || d.id !== h.seriesId || d.source.curveVisible === false) clearHover();
  });

  return { tooltipRef, hoverRef, clearHover, hideTooltipAndHover, searchList, hoverAt };
}
