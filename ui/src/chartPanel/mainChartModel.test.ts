import { describe, expect, it } from 'vitest';
import { makePoint } from '../charts/chartPoint';
import type { ChartSeries } from '../charts/types';
import { mainChartModel } from './mainChartModel';
import { hs } from '../history/testing/chartModelFixtures';

describe('main chart', () => {
  const h = hs('history-1', 'pressure', 'pressure_kpa', 'kPa', '');
  const base = {
    chartSeries: [],
    displayedSensorSeries: [],
    displayedHistorySeries: [{ ...h, points: [] }],
    pressureDisplayHistorySeries: [h],
    activeCompareHistorySeries: [],
    displayedPoints: [makePoint(0, 0)],
    isCollecting: false,
    selectedId: '1',
    hasRealtimeChartSource: false,
    playbackPlaying: false,
    playbackPos: 0,
  };

  it('shows full curves until playback starts, cut ones after; compare-only view draws overlays only', () => {
    expect(mainChartModel(base)).toMatchObject({ shouldShowPlaybackHistorySeries: false, baseMainChartSeries: [h], mainChartPoints: [], mainChartSupportsPressureRate: true });
    expect(mainChartModel({ ...base, playbackPos: 1 }).baseMainChartSeries[0].points).toEqual([]);
    const overlay: ChartSeries = { sensorId: 'compare-1-a', sensorIndex: 1, points: [], sensorKind: 'ph' };
    const compareOnly = mainChartModel({ ...base, selectedId: null, activeCompareHistorySeries: [overlay] });
    expect([compareOnly.baseMainChartSeries, compareOnly.mainChartRangeSourceSeries, compareOnly.mainChartSupportsPressureRate]).toEqual([[], [overlay], false]);
    expect(mainChartModel({ ...base, selectedId: null, pressureDisplayHistorySeries: [] }).mainChartPoints).toEqual(base.displayedPoints);
  });
});
