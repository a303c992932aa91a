// The pointer on the plot, one place that decides what each press, move and wheel turn means:
// right button drags a selection or edits a note's label, left button pans, resizes the pending
// selection by a handle or places a note in note mode, the wheel zooms, a double click follows
// again. The cursor's shape and the library's cursor hook (hover) are decided here too.
import { useCallback, useEffect, useRef } from 'react';
import type uPlot from 'uplot';
import { inPlot, type ChartCore } from './chartCore';
import type { ChartHover } from './useChartHover';
import type { ChartNavigation } from './useChartNavigation';
import type { ChartNotes } from './useChartNotes';
import type { ChartSelections } from './useChartSelections';

export function useChartPointer(
  core: ChartCore,
  hover: Pick<ChartHover, 'clearHover' | 'hoverAt'>,
  nav: Pick<ChartNavigation, 'panBy' | 'zoomAt' | 'returnToFollow'>,
  selections: Pick<ChartSelections, 'dragRef' | 'resizeRef' | 'startDrag' | 'dragTo' | 'finishDrag' | 'handleAt' | 'startResize' | 'resizeTo' | 'endResize'>,
  notes: Pick<ChartNotes, 'editNoteAt' | 'addNoteAt' | 'closePopups' | 'setEditPopup'>,
  annotationMode: boolean,
) {
  const { plotRef, chartRef, live, frame } = core;
  const { dragRef, resizeRef } = selections;
  const panRef = useRef<{ x: number; y: number } | null>(null);

  const setCursor = useCallback(
    (c?: string) => {
      const el = plotRef.current;
      if (!el) return;
      el.style.cursor = c ?? (panRef.current ? 'grabbing' : live.current.annotationMode ? 'cell' : 'crosshair');
    },
    [plotRef, live],
  );
  useEffect(() => setCursor(), [annotationMode, setCursor]);

  // The library's cursor hook: no hover while a gesture runs or over a resize handle.
  function onCursor(u: uPlot) {
    const f = frame();
    const left = u.cursor.left;
    const top = u.cursor.top;
    if (!f || left == null || top == null || left < 0 || top < 0) {
      hover.clearHover();
      return;
    }
    if (panRef.current || resizeRef.current || dragRef.current) return;
    if (selections.handleAt({ x: left + f.left, y: top + f.top })) {
      setCursor('nwse-resize');
      hover.clearHover();
      return;
    }
    hover.hoverAt(left, top, f);
  }

  useEffect(() => {
    const el = plotRef.current;
    if (!el) return;
    const pos = (e: MouseEvent) => {
      const r = el.getBoundingClientRect();
      return { x: e.clientX - r.left, y: e.clientY - r.top };
    };

    const onDown = (e: MouseEvent) => {
      const f = frame();
      if (!f) return;
      const p = pos(e);
      if (e.button === 2) {
        e.preventDefault();
        e.stopPropagation();
        if (notes.editNoteAt(p, f)) return;
        if (!inPlot(p, f)) return;
        if (!selections.startDrag(p, f)) return;
        notes.setEditPopup(null);
        hover.clearHover();
        return;
      }
      if (e.button !== 0) return;
      const handle = selections.handleAt(p);
      if (handle) {
        e.stopPropagation();
        notes.closePopups();
        selections.startResize(handle);
        hover.clearHover();
        return;
      }
      if (live.current.annotationMode) {
        e.stopPropagation();
        // The press's own focus change would come after the new note's field took the focus.
        e.preventDefault();
        notes.addNoteAt(p, f);
        return;
      }
      if (!inPlot(p, f)) return;
      notes.closePopups();
      panRef.current = p;
      setCursor('grabbing');
    };

    const onPlotMove = (e: MouseEvent) => {
      if (panRef.current || resizeRef.current || dragRef.current) return;
      const p = pos(e);
      if (selections.handleAt(p)) {
        setCursor('nwse-resize');
        hover.clearHover();
      } else setCursor();
    };

    const onWindowMove = (e: MouseEvent) => {
      const chart = chartRef.current;
      const f = frame();
      if (!chart || !f) return;
      const p = pos(e);
      if (dragRef.current) {
        if (!(e.buttons & 2)) {
          selections.finishDrag(false);
          return;
        }
        selections.dragTo(p, f);
        return;
      }
      if (resizeRef.current) {
        if (!(e.buttons & 1)) {
          selections.endResize();
          return;
        }
        selections.resizeTo(p, f);
        return;
      }
      if (panRef.current) {
        if (!(e.buttons & 1)) {
          endPan();
          return;
        }
        const dx = p.x - panRef.current.x;
        const dy = p.y - panRef.current.y;
        panRef.current = p;
        nav.panBy(dx, dy, f);
      }
    };

    const endPan = () => {
      if (!panRef.current) return;
      panRef.current = null;
      setCursor();
    };

    const onUp = (e: MouseEvent) => {
      if (e.button === 2 && dragRef.current) selections.finishDrag(false);
      if (e.button === 0) {
        endPan();
        selections.endResize();
      }
    };
    const onBlur = () => {
      selections.finishDrag(true);
      endPan();
      selections.endResize();
    };

    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const chart = chartRef.current;
      const f = frame();
      if (!chart || !f) return;
      const p = pos(e);
      if (!inPlot(p, f)) return;
      nav.zoomAt(p, e.deltaY, e.ctrlKey, f);
    };

    const onDouble = () => nav.returnToFollow();
    const onContext = (e: MouseEvent) => e.preventDefault();

    el.addEventListener('mousedown', onDown, true);
    el.addEventListener('mousemove', onPlotMove, true);
    el.addEventListener('wheel', onWheel, { passive: false });
    el.addEventListener('dblclick', onDouble);
    el.addEventListener('contextmenu', onContext);
    window.addEventListener('mousemove', onWindowMove);
    window.addEventListener('mouseup', onUp);
    window.addEventListener('blur', onBlur);
    return () => {
      el.removeEventListener('mousedown', onDown, true);
      el.removeEventListener('mousemove', onPlotMove, true);
      el.removeEventListener('wheel', onWheel);
      el.removeEventListener('dblclick', onDouble);
      el.removeEventListener('contextmenu', onContext);
      window.removeEventListener('mousemove', onWindowMove);
      window.removeEventListener('mouseup', onUp);
      window.removeEventListener('blur', onBlur);
    };
    // Handlers read current values through refs.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return { onCursor };
}
