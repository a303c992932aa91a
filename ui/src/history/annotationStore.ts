// The note change handlers the charts call, and the persistence of every change into the
// experiment being recorded or viewed. Each write replaces the experiment's whole list.
//
// A chart hands back the list it shows, which holds compared runs' notes and lacks the notes
// playback hides. Only the experiment's own notes are stored from it, plus its own notes the
// playback filter hid. The current list is read from a reference written in the same call as
// the state, so two quick edits never start from the same stale list.

import type { ChartAnnotation } from '../charts/types';
import { type AnnotationSensor, isCompareAnnotation, routedToChart, toAnnotationInputs } from './annotationMapping';
import type { Setter } from '../page/appState';
import type { Ref } from '../page/ref';
import type { HistoryStoreClient } from './storeRecords';

const PLAYBACK_EPSILON = 1e-9;

export interface AnnotationStorePorts {
  store: HistoryStoreClient;
  isDesktopShell(): boolean;
  isCollecting(): boolean;
  selectedId(): string | null;
  connectedSensorListRef: Ref<readonly AnnotationSensor[]>;
  realtimeAnnotationsRef: Ref<ChartAnnotation[]>;
  historyAnnotationsRef: Ref<ChartAnnotation[]>;
  activeCollectingExperimentIdRef: Ref<string | number | null>;
  // The playback position while the history notes are filtered by it, else null.
  playbackFilterPosition(): number | null;
  setRealtimeAnnotations: Setter<ChartAnnotation[]>;
  setHistoryAnnotations: Setter<ChartAnnotation[]>;
}

type Scope = 'realtime' | 'history';

export function createAnnotationStore(ports: AnnotationStorePorts) {
  function persistAnnotationsForExperiment(id: string | number | null | undefined, list: readonly ChartAnnotation[]): Promise<unknown> {
    if (!ports.isDesktopShell() || id === null || id === undefined || id === '') return Promise.resolve();
    return ports.store('replace_experiment_annotations', {
      expId: Number(id),
      annotations: toAnnotationInputs(list, ports.connectedSensorListRef.current),
    });
  }

  const hiddenByPlayback = (scope: Scope, a: ChartAnnotation) => {
    if (scope !== 'history') return false;
    const position = ports.playbackFilterPosition();
    return position !== null && a.t > position + PLAYBACK_EPSILON;
  };

  // Writes the new list to the reference and the state, then sends it, with no await between.
  function commit(scope: Scope, next: ChartAnnotation[], tag: string): void {
    if (scope === 'realtime') {
      ports.realtimeAnnotationsRef.current = next;
      ports.setRealtimeAnnotations(next);
      const draft = ports.activeCollectingExperimentIdRef.current;
      if (draft === null || draft === undefined) return;
      persistAnnotationsForExperiment(draft, next).catch((error) => console.error(`[replace_experiment_annotations:${tag}]`, error));
      return;
    }
    ports.historyAnnotationsRef.current = next;
    ports.setHistoryAnnotations(next);
    const selected = ports.selectedId();
    if (!selected) return;
    persistAnnotationsForExperiment(selected, next).catch((error) => console.error(`[replace_experiment_annotations:${tag}]`, error));
  }

  const currentOf = (scope: Scope) => (scope === 'realtime' ? ports.realtimeAnnotationsRef.current : ports.historyAnnotationsRef.current);

  // The experiment's own list after a chart handed back `shown` for the notes `covers` selects.
  function merged(scope: Scope, shown: readonly ChartAnnotation[], covers: (a: ChartAnnotation) => boolean) {
    const own = shown.filter((a) => !isCompareAnnotation(a) && covers(a));
    const ownIds = new Set(own.map((a) => a.id));
    const kept = currentOf(scope).filter((a) => !ownIds.has(a.id) && (!covers(a) || hiddenByPlayback(scope, a)));
    return [...kept, ...own];
  }

  function handleRealtimeAnnotationsChange(list: readonly ChartAnnotation[]): void {
    commit(
      'realtime',
      merged('realtime', list, () => true),
      'realtime',
    );
  }

  function handleHistoryAnnotationsChange(list: readonly ChartAnnotation[]): void {
    commit(
      'history',
      merged('history', list, () => true),
      'history',
    );
  }

  function handleActiveAnnotationsChange(list: readonly ChartAnnotation[]): void {
    if (ports.isCollecting()) handleRealtimeAnnotationsChange(list);
    else handleHistoryAnnotationsChange(list);
  }

  // A tiled chart's list covers the notes it was routed: its series' and its sensors' slots'.
  function handleSensorAnnotationsChange(seriesId: string, list: readonly ChartAnnotation[], sensorIndex: number): void {
    const scope: Scope = ports.isCollecting() ? 'realtime' : 'history';
    const next = merged(scope, list, routedToChart([seriesId], [sensorIndex]));
    commit(scope, next, scope === 'realtime' ? 'tiled_realtime' : 'tiled_history');
  }

  function handleSensorGroupAnnotationsChange(seriesIds: readonly string[], list: readonly ChartAnnotation[], sensorIndexes: readonly number[]): void {
    const scope: Scope = ports.isCollecting() ? 'realtime' : 'history';
    const next = merged(scope, list, routedToChart(seriesIds, sensorIndexes));
    commit(scope, next, scope === 'realtime' ? 'grouped_realtime' : 'grouped_history');
  }

  return {
    persistAnnotationsForExperiment,
    handleRealtimeAnnotationsChange,
    handleHistoryAnnotationsChange,
    handleActiveAnnotationsChange,
    handleSensorAnnotationsChange,
    handleSensorGroupAnnotationsChange,
  };
}
