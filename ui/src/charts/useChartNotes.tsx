// Notes on the curves: the list shown (the caller's, or the one just edited here), a note added
// at the sample nearest a click in note mode, a label's note edited or deleted on right-click,
// and the two popups that take the text.
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import { AddAnnotationPopup, EditAnnotationPopup, type AddPopup, type EditPopup } from './AnnotationPopups';
import { inPlot, type ChartCore } from './chartCore';
import type { AnnotationHitBox } from './drawingLayers';
import { findNearestSample, hoverNumber, type SearchSeries } from './hoverSearch';
import type { PlotFrame } from './plotFrame';
import { annotationId } from './selectionGeometry';
import type { ChartAnnotation, ThemeMode } from './types';

const ANNOTATION_RADIUS = 48;
const LABEL_TOLERANCE = 5;

type Point = { x: number; y: number };
type PendingNote = AddPopup & { pending: Omit<ChartAnnotation, 'id' | 'text'> };

const sameAnnotations = (a: readonly ChartAnnotation[], b: readonly ChartAnnotation[]) => a.length === b.length && a.every((x, i) => x === b[i]);

export type ChartNotes = ReturnType<typeof useChartNotes>;

export function useChartNotes(core: ChartCore, given: ChartAnnotation[] | undefined, searchList: () => SearchSeries[]) {
  const { chartRef, live } = core;
  const [annotations, setAnnotations] = useState<ChartAnnotation[]>(given ?? []);
  const [addPopup, setAddPopup] = useState<PendingNote | null>(null);
  const [editPopup, setEditPopup] = useState<EditPopup | null>(null);
  const annotationsRef = useRef(annotations);
  annotationsRef.current = annotations;
  // Where the note labels were last drawn, for the right-click that edits one.
  const hitBoxesRef = useRef<AnnotationHitBox[]>([]);

  const closePopups = useCallback(() => {
    setAddPopup(null);
    setEditPopup(null);
  }, []);

  const publishAnnotations = useCallback(
    (list: ChartAnnotation[]) => {
      annotationsRef.current = list;
      setAnnotations(list);
      live.current.props.onAnnotationsChange?.(list);
      chartRef.current?.redraw();
    },
    [live, chartRef],
  );

  // Callers may hand a freshly filtered list at every render: only other notes count.
  useEffect(() => {
    const list = given ?? [];
    if (sameAnnotations(annotationsRef.current, list)) return;
    annotationsRef.current = list;
    setAnnotations(list);
    chartRef.current?.redraw();
  }, [given, chartRef]);

  // A right-click on a note's label opens its editor; true when a label was hit.
  const editNoteAt = useCallback((p: Point, f: PlotFrame): boolean => {
    setAddPopup(null);
    const boxes = hitBoxesRef.current;
    for (let i = boxes.length - 1; i >= 0; i--) {
      const b = boxes[i];
      const x = p.x - f.left;
      const y = p.y - f.top;
      if (x >= b.left - LABEL_TOLERANCE && x <= b.right + LABEL_TOLERANCE && y >= b.top - LABEL_TOLERANCE && y <= b.bottom + LABEL_TOLERANCE) {
        const ann = annotationsRef.current.find((a) => a.id === b.id);
        if (ann) setEditPopup({ id: ann.id, x: p.x, y: p.y, text: ann.text });
        return true;
      }
    }
    return false;
  }, []);

  // A click in note mode asks for a note at the nearest sample, then leaves note mode.
  const addNoteAt = useCallback(
    (p: Point, f: PlotFrame) => {
      const l = live.current;
      closePopups();
      if (inPlot(p, f)) {
        const found = findNearestSample(searchList(), p.x - f.left, p.y - f.top, f, {
          radius: ANNOTATION_RADIUS,
          swapped: l.swapped,
          horizontalField: l.axisConfig.x.field,
        });
        if (found) {
          const t = l.swapped ? found.y : found.x;
          const ph = l.swapped ? found.x : found.y;
          const yAxis =
            found.displayIndex >= 0 && l.display[found.displayIndex]?.source.yAxisSide === 'right' && l.axisConfig.secondaryY && !l.swapped
              ? l.axisConfig.secondaryY
              : l.axisConfig.y;
          const dec = (field: string) => (field === 't' ? 2 : 3);
          setAddPopup({
            x: f.left + found.screenX,
            y: f.top + found.screenY,
            caption: `添加注释（${l.axisConfig.x.label}: ${hoverNumber(found.x, dec(l.axisConfig.x.field))}，${yAxis.label}: ${hoverNumber(found.y, dec(yAxis.field))}）`,
            pending: { sensorId: found.seriesId, sensorIndex: found.seriesIndex, t, ph, color: found.color },
          });
        }
      }
      l.props.onAnnotationModeConsumed?.();
    },
    [live, closePopups, searchList],
  );

  return { annotations, annotationsRef, hitBoxesRef, addPopup, setAddPopup, editPopup, setEditPopup, closePopups, publishAnnotations, editNoteAt, addNoteAt };
}

export function ChartNotePopups({ host, notes, theme }: { host: RefObject<HTMLElement>; notes: ChartNotes; theme: ThemeMode }) {
  const { addPopup, setAddPopup, editPopup, setEditPopup, annotationsRef, publishAnnotations } = notes;
  return (
    <>
      {addPopup && (
        <AddAnnotationPopup
          host={host}
          popup={addPopup}
          theme={theme}
          onCancel={() => setAddPopup(null)}
          onConfirm={(text) => {
            const trimmed = text.trim();
            if (trimmed) publishAnnotations([...annotationsRef.current, { ...addPopup.pending, id: annotationId(), text: trimmed }]);
            setAddPopup(null);
          }}
        />
      )}
      {editPopup && (
        <EditAnnotationPopup
          host={host}
          popup={editPopup}
          theme={theme}
          onCancel={() => setEditPopup(null)}
          onDelete={() => {
            publishAnnotations(annotationsRef.current.filter((a) => a.id !== editPopup.id));
            setEditPopup(null);
          }}
          onSave={(text) => {
            const trimmed = text.trim();
            if (trimmed) publishAnnotations(annotationsRef.current.map((a) => (a.id === editPopup.id ? { ...a, text: trimmed } : a)));
            setEditPopup(null);
          }}
        />
      )}
    </>
  );
}
