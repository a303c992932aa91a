// A chart's menu, result panel or note editor, drawn in the page's top layer at a point of its
// chart and moved just enough to lie whole inside the window: a small tiled chart's own clipping
// never cuts it, and none of its buttons ends up out of reach.
import { useEffect, useLayoutEffect, useReducer, useState, type CSSProperties, type HTMLAttributes, type ReactNode, type RefObject } from 'react';
import { createPortal } from 'react-dom';

// Their layers in the theme's one order of layers, back to front, all below the app's dialogs.
// A menu opens above every result panel: it is what the user just asked for, and under a panel
// its clicks would land on the panel.
export const FLOAT_LAYER = { resultPanel: 'z-chart-panel', fitDialog: 'z-chart-fit', pendingMenu: 'z-chart-menu', notePopup: 'z-chart-note' } as const;

// Kept free along the window's edges, so a popup never touches the frame.
export const FLOAT_MARGIN = 8;

export interface FloatBox {
  x: number;
  y: number;
  width: number;
  height: number;
}

// The popup's top-left corner: the wanted one, moved back inside the window by the least amount.
// A popup larger than the window keeps its top-left corner in view, where its title and first
// buttons are.
export function placeInView(box: FloatBox, viewWidth: number, viewHeight: number, margin = FLOAT_MARGIN): { x: number; y: number } {
  const clamp = (v: number, size: number, room: number) => Math.max(margin, Math.min(v, room - margin - size));
  return { x: clamp(box.x, box.width, viewWidth), y: clamp(box.y, box.height, viewHeight) };
}

// The hover tooltip beside its sample (right of it and a little above), on its left side when
// the window ends first, and moved back inside the window as any popup: never cut off by the
// chart's cell or the window's edge.
export const TOOLTIP_OFFSET = { x: 18, y: -24 };
export function tooltipPlace(point: { x: number; y: number }, size: { width: number; height: number }, viewWidth: number, viewHeight: number): { x: number; y: number } {
  let x = point.x + TOOLTIP_OFFSET.x;
  if (x + size.width > viewWidth - FLOAT_MARGIN) x = point.x - TOOLTIP_OFFSET.x - size.width;
  return placeInView({ x, y: point.y + TOOLTIP_OFFSET.y, ...size }, viewWidth, viewHeight);
}

const MOVED = 'quillmoor-chart-float-moved';
const STACK_GAP = 6;

type Rect = { left: number; top: number; right: number; bottom: number };
const overlaps = (a: Rect, b: Rect) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

// Below every earlier popup of its group that it would cover, so result panels of selections
// ending at one place stand one under the other instead of piling up.
export function stackBelow(box: FloatBox, earlier: readonly Rect[], gap = STACK_GAP): FloatBox {
  let y = box.y;
  for (const r of earlier) {
    if (overlaps({ left: box.x, top: y, right: box.x + box.width, bottom: y + box.height }, r)) y = r.bottom + gap;
  }
  return { ...box, y };
}

export interface ChartFloatProps extends Omit<HTMLAttributes<HTMLDivElement>, 'style'> {
  // The chart element the coordinates below are relative to.
  host: RefObject<HTMLElement>;
  left: number;
  top: number;
  // Where the point lies on the popup: its top-left corner, or the middle of its top edge.
  align?: 'start' | 'centre';
  // a class of the theme's layers (FLOAT_LAYER)
  layer: string;
  // Popups of one group keep clear of each other (see stackBelow).
  stackGroup?: string;
  style?: CSSProperties;
  children: ReactNode;
}

export function ChartFloat({ host, left, top, align = 'start', layer, stackGroup, style, className, children, ...rest }: ChartFloatProps) {
  const [element, setElement] = useState<HTMLDivElement | null>(null);
  const [at, setAt] = useState<{ x: number; y: number } | null>(null);
  const [moves, moved] = useReducer((n: number) => n + 1, 0);

  // Measured after every render (content and chart may both have moved), placed before paint;
  // the state changes only when the place does, so this settles in one more render. Unplaced it
  // is transparent rather than hidden, so a field inside can take the focus at once. No list of
  // what it reads: the popup's size and the chart's place change without telling React.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    const chart = host.current;
    if (!element || !chart) return;
    const frame = chart.getBoundingClientRect();
    const width = element.offsetWidth;
    const height = element.offsetHeight;
    const x = frame.left + left - (align === 'centre' ? width / 2 : 0);
    let box: FloatBox = { x, y: frame.top + top, width, height };
    if (stackGroup) {
      const earlier = [...document.querySelectorAll<HTMLElement>(`[data-float-group="${stackGroup}"]`)]
        .filter((other) => other !== element && other.style.opacity !== '0' && other.compareDocumentPosition(element) & Node.DOCUMENT_POSITION_FOLLOWING)
        .map((other) => other.getBoundingClientRect());
      box = stackBelow(box, earlier);
    }
    const next = placeInView(box, window.innerWidth, window.innerHeight);
    if (!at || at.x !== next.x || at.y !== next.y) setAt(next);
  });

  // The popups after this one in its group place themselves around where it now stands.
  useEffect(() => {
    if (at && stackGroup) window.dispatchEvent(new Event(MOVED));
  }, [at, stackGroup]);

  // The chart moves under a fixed popup when the page scrolls or the window changes size.
  useEffect(() => {
    window.addEventListener('scroll', moved, true);
    window.addEventListener('resize', moved);
    window.addEventListener(MOVED, moved);
    return () => {
      window.removeEventListener('scroll', moved, true);
      window.removeEventListener('resize', moved);
      window.removeEventListener(MOVED, moved);
    };
  }, []);
  void moves;

  return createPortal(
    <div
      ref={setElement}
      data-chart-float="true"
      data-float-group={stackGroup}
      {...rest}
      className={`${layer} ${className ?? ''}`}
      style={{ ...style, position: 'fixed', left: at?.x ?? 0, top: at?.y ?? 0, opacity: at ? 1 : 0 }}
    >
      {children}
    </div>,
    document.body,
  );
}
