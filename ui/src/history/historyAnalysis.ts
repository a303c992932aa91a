// Notes as the charts show them (playback filter, compared runs' notes, pressure units) and
// chart selections over stored curves sent to the store's range analysis, one request per
// experiment, all in parallel.

import type { ChartAnnotation, ChartSeries, SelectionAnalysisRequest } from '../charts/types';
import { fromDisplayAnnotation, pressureNoteTest, toDisplayAnnotation } from './pressureSeries';
import type { PressureDisplaySettings } from '../devices/pressureDisplay';
import { seriesKind } from '../devices/sensorKinds';
import type { HistoryStoreClient, RangeAnalysisResult, RangeAnalysisSeriesInput } from './storeRecords';

const PLAYBACK_EPSILON = 1e-9;
export const ENDPOINT_WINDOW_SECONDS = 0.5;

export interface DisplayedAnnotationInputs {
  isCollecting: boolean;
  shouldShowPlaybackHistorySeries: boolean;
  selectedId: string | null;
  playbackPos: number;
  historyAnnotations: readonly ChartAnnotation[];
  realtimeAnnotations: readonly ChartAnnotation[];
  activeCompareHistoryAnnotations: readonly ChartAnnotation[];
  onlineSensorList: ReadonlyArray<{ deviceId: string; name: string }>;
  pressureDisplayHistorySeries: readonly ChartSeries[];
  activeCompareHistorySeries: readonly ChartSeries[];
  activePressureDisplaySettings: PressureDisplaySettings;
}

// The position history notes are cut at, or null when all are shown.
export function annotationPlaybackFilter(
  inputs: Pick<DisplayedAnnotationInputs, 'isCollecting' | 'shouldShowPlaybackHistorySeries' | 'selectedId' | 'playbackPos'>,
): number | null {
  if (inputs.isCollecting) return null;
  if (inputs.shouldShowPlaybackHistorySeries || (!inputs.selectedId && inputs.playbackPos > 0)) return inputs.playbackPos;
  return null;
}

export function displayedAnnotations(inputs: DisplayedAnnotationInputs) {
  const cut = annotationPlaybackFilter(inputs);
  const base = inputs.isCollecting ? inputs.realtimeAnnotations : cut === null ? inputs.historyAnnotations : inputs.historyAnnotations.filter((a) => a.t <= cut + PLAYBACK_EPSILON);
  const isPressureNote = pressureNoteTest(inputs.onlineSensorList, inputs.pressureDisplayHistorySeries, inputs.activeCompareHistorySeries);
  const settings = inputs.activePressureDisplaySettings;
  const displayedActiveChartAnnotations = [...base, ...inputs.activeCompareHistoryAnnotations].map((a) => toDisplayAnnotation(a, isPressureNote, settings));
  const toRawAnnotation = (a: ChartAnnotation) => fromDisplayAnnotation(a, isPressureNote, settings);
  return { displayedActiveChartAnnotations, toRawAnnotation };
}

const emptyResult = (): RangeAnalysisResult => ({ statsResults: [], integralResults: [], fitResults: [], pressureRateResults: [] });

export async function analyzeHistorySelectionSeries(store: HistoryStoreClient, request: SelectionAnalysisRequest, series: readonly ChartSeries[]): Promise<RangeAnalysisResult> {
  const groups = new Map<number, RangeAnalysisSeriesInput[]>();
  for (const s of series) {
    if (typeof s.analysisExperimentId !== 'number' || !Number.isFinite(s.analysisExperimentId) || !s.databaseSensorId) continue;
    if (request.analysis === 'pressureRate' && (seriesKind(s.sensorKind, s.channelKey) !== 'pressure' || s.sourceType === 'historyCompare')) continue;
    const yRange = request.seriesYRanges[s.sensorId];
    const input: RangeAnalysisSeriesInput = {
      resultId: s.sensorId,
      sensorId: s.databaseSensorId,
      channelKey: s.channelKey ?? '',
      label: s.label ?? `传感器${s.sensorIndex}`,
      color: s.lineColor ?? '',
      valueScale: s.valueScale ?? 1,
      valueOffset: s.valueOffset ?? 0,
      ...(yRange ? { selectionYMin: yRange.yMin, selectionYMax: yRange.yMax } : {}),
    };
    const list = groups.get(s.analysisExperimentId);
    if (list) list.push(input);
    else groups.set(s.analysisExperimentId, [input]);
  }
  if (groups.size === 0) return emptyResult();
  const replies = await Promise.all(
    [...groups].map(([expId, inputs]) =>
      store('analyze_experiment_range', {
        expId,
        analysis: request.analysis,
        xMin: request.range.xMin,
        xMax: request.range.xMax,
        yMin: request.range.yMin,
        yMax: request.range.yMax,
        axesSwapped: request.isAxesSwapped,
        endpointWindowSeconds: ENDPOINT_WINDOW_SECONDS,
        series: inputs,
      }),
    ),
  );
  const out = emptyResult();
  for (const r of replies) {
    out.statsResults.push(...(r.statsResults ?? []));
    out.integralResults.push(...(r.integralResults ?? []));
    out.fitResults.push(...(r.fitResults ?? []));
    out.pressureRateResults.push(...(r.pressureRateResults ?? []));
  }
  return out;
}
