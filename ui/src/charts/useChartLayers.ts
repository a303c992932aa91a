// The drawing layers in the library's hooks: the comparison curves painted once into an
// offscreen canvas and copied under the live ones, then markers, hover, selections and notes
// over them after every draw.
import { useEffect, useRef, type MutableRefObject } from 'react';
import type uPlot from 'uplot';
import type { ChartCore } from './chartCore';
import { drawOverlays, drawStaticLayer, staticLayerKey, type AnnotationHitBox } from './drawingLayers';
import type { HoverTarget } from './hoverSearch';
import type { PreparedSeries } from './seriesPreparation';
import type { AnalysisSelection, ChartAnnotation } from './types';

export interface LayerSources {
  hoverRef: MutableRefObject<HoverTarget | null>;
  keptRef: MutableRefObject<AnalysisSelection[]>;
  annotationsRef: MutableRefObject<ChartAnnotation[]>;
  hitBoxesRef: MutableRefObject<AnnotationHitBox[]>;
  // Every draw lands here last, so that the selections' boxes follow the view.
  afterDraw: () => void;
}

export function useChartLayers(core: ChartCore, staticList: PreparedSeries[], sources: LayerSources, redrawOn: unknown[]) {
  const { chartRef, live } = core;
  const staticCacheRef = useRef<{ canvas: HTMLCanvasElement | null; key: string; version: number; list: PreparedSeries[] | null }>({
    canvas: null,
    key: '',
    version: 0,
    list: null,
  });

  // The comparison layer is redrawn only when its list changes (or the view does).
  const staticIdentity = staticList.map((s) => `${s.id}:${s.points.length}:${s.color}:${s.width}:${s.source.curveVisible}`).join('|');
  const lastStaticIdentity = useRef<string | null>(null);
  if (lastStaticIdentity.current !== staticIdentity) {
    lastStaticIdentity.current = staticIdentity;
    staticCacheRef.current.version++;
  }

  function drawStatic(u: uPlot) {
    const chart = chartRef.current;
    const list = live.current.staticList;
    if (!chart || list.length === 0) return;
    const cache = staticCacheRef.current;
    const f = chart.canvasFrame();
    const k = staticLayerKey({ version: cache.version, canvasWidth: u.ctx.canvas.width, canvasHeight: u.ctx.canvas.height, frame: f, swapped: live.current.swapped });
    if (!cache.canvas) cache.canvas = document.createElement('canvas');
    const off = cache.canvas;
    if (k !== cache.key) {
      off.width = u.ctx.canvas.width;
      off.height = u.ctx.canvas.height;
      const octx = off.getContext('2d');
      if (!octx) return;
      drawStaticLayer(octx, f, list, live.current.swapped, off.width, off.height);
      cache.key = k;
    }
    u.ctx.drawImage(off, 0, 0);
  }

  function drawLayers() {
    const chart = chartRef.current;
    if (!chart) return;
    const l = live.current;
    sources.hitBoxesRef.current = drawOverlays(chart.plot.ctx, chart.canvasFrame(), {
      display: l.display,
      timeOrdered: l.timeOrdered,
      swapped: l.swapped,
      horizontalField: l.axisConfig.x.field,
      theme: l.theme,
      hover: sources.hoverRef.current,
      markerStyle: l.markerStyleOf,
      kept: sources.keptRef.current,
      annotations: sources.annotationsRef.current,
    });
    sources.afterDraw();
  }

  // A new plot instance paints the comparison layer afresh.
  const invalidateStatic = () => {
    staticCacheRef.current.key = '';
  };

  // Kept selections, note lists and marker styles redraw the layers.
  useEffect(() => {
    chartRef.current?.redraw();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, redrawOn);

  return { drawStatic, drawLayers, invalidateStatic };
}
