// The legend: its rows, where it sits beside the plot, the point-marker menu and the marker
// style of each series (the caller's when it keeps them, else the chart's own).
import { useCallback, useEffect, useState } from 'react';
import type { ChartCore } from './chartCore';
import type { LegendRow, MarkerMenuState } from './ChartLegend';
import { legendMoved, legendPlacement, type LegendPlacement } from './selectionGeometry';
import { seriesLabel } from './seriesPoints';
import type { PreparedSeries } from './seriesPreparation';
import type { PointMarkerStyle } from './types';

export function useChartLegend(
  core: ChartCore,
  display: PreparedSeries[],
  pointMarkerStyles: Record<string, string> | undefined,
  onPointMarkerStyleChange: ((seriesId: string, style: PointMarkerStyle) => void) | undefined,
) {
  const { frame, outerRef } = core;
  const [placement, setPlacement] = useState<LegendPlacement | null>(null);
  const [menu, setMenu] = useState<MarkerMenuState | null>(null);
  const [ownStyles, setOwnStyles] = useState<Record<string, PointMarkerStyle>>({});

  const markerStyleOf = (id: string): PointMarkerStyle => {
    const style = pointMarkerStyles ? pointMarkerStyles[id] : ownStyles[id];
    return style === 'circle' || style === 'triangle' || style === 'square' ? style : 'none';
  };

  const placeLegend = useCallback(() => {
    const f = frame();
    const outer = outerRef.current;
    if (!f || !outer) return;
    const next = legendPlacement(f, outer.clientWidth);
    setPlacement((old) => (legendMoved(old, next) ? next : old));
  }, [frame, outerRef]);

  // Marker menu closes when its series leaves the chart.
  useEffect(() => {
    if (menu && !display.some((d) => d.id === menu.seriesId)) setMenu(null);
  }, [menu, display]);

  const rows: LegendRow[] = display.map((d) => ({ id: d.id, label: seriesLabel(d.source), color: d.color, style: markerStyleOf(d.id) }));
  const chooseStyle = (id: string, style: PointMarkerStyle) => {
    if (onPointMarkerStyleChange) onPointMarkerStyleChange(id, style);
    else
      setOwnStyles((old) => {
        const next = { ...old };
        if (style === 'none') delete next[id];
        else next[id] = style;
        return next;
      });
    setMenu(null);
  };

  return { placement, menu, setMenu, ownStyles, markerStyleOf, placeLegend, rows, chooseStyle };
}
