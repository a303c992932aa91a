// What the charts show of the loaded history at the playback position: the fallback curve,
// the full curves in the display units of pressure, and the curves cut at the position.

import type { ChartPoint, ChartSeries } from '../charts/types';
import { ensureSeriesPyramid, playbackSlice, playbackTailPoint, playbackVisiblePrefix } from './playbackCuts';
import { seriesRawPoints } from './historySeriesBuilder';
import { applyPressureDisplayToSeries } from './pressureSeries';
import type { PressureDisplaySettings } from '../devices/pressureDisplay';

export interface HistoryDisplayInputs {
  historyPoints: ChartPoint[];
  historySeries: readonly ChartSeries[];
  historyPressureDisplaySettings: PressureDisplaySettings;
  playbackPos: number;
  isCollecting: boolean;
}

export function displayedHistoryPoints(inputs: Pick<HistoryDisplayInputs, 'historyPoints' | 'playbackPos' | 'isCollecting'>): ChartPoint[] {
  return inputs.isCollecting ? [] : playbackSlice(inputs.historyPoints, inputs.playbackPos).points;
}

export function pressureDisplayHistorySeries(series: readonly ChartSeries[], settings: PressureDisplaySettings): ChartSeries[] {
  return series.map((s) => ensureSeriesPyramid(applyPressureDisplayToSeries(s, settings)));
}

export function displayedHistorySeries(series: readonly ChartSeries[], position: number): ChartSeries[] {
  const out: ChartSeries[] = [];
  for (const s of series) {
    const raw = seriesRawPoints(s);
    const tail = playbackTailPoint(raw, position);
    const prefix = playbackVisiblePrefix(raw, position);
    const cut: ChartSeries = s.lodSource
      ? { ...s, rawPoints: prefix, lodVisibleEndTime: position, liveTailPoint: tail }
      : { ...s, points: playbackVisiblePrefix(s.points, position), rawPoints: prefix, lodVisibleEndTime: position, liveTailPoint: tail };
    const hasPoint = cut.lodSource ? prefix.length > 0 || !!tail : cut.points.length > 0 || prefix.length > 0;
    if (hasPoint) out.push(cut);
  }
  return out;
}
