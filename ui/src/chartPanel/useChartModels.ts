// The root's hook around the chart models: the live pairs kept consistent, and tiling switched
// off where it is impossible.

import { useEffect } from 'react';
import type { FusionChartGroup, LiveFusionGroup } from '../chartLayout/chartModelRecords';
import { consistentLiveFusionGroups } from './liveChartModels';
import type { Setter } from '../page/appState';

export function useChartModelConsistency(inputs: {
  sensorFusionGroups: LiveFusionGroup[];
  resolvedSensorFusionGroups: FusionChartGroup[];
  setSensorFusionGroups: Setter<LiveFusionGroup[]>;
  canTileCharts: boolean;
  areChartsTiled: boolean;
  setAreChartsTiled: Setter<boolean>;
}): void {
  const { sensorFusionGroups, resolvedSensorFusionGroups, setSensorFusionGroups, canTileCharts, areChartsTiled, setAreChartsTiled } = inputs;
  useEffect(() => {
    const next = consistentLiveFusionGroups(sensorFusionGroups, resolvedSensorFusionGroups);
    if (next) setSensorFusionGroups(next);
  }, [sensorFusionGroups, resolvedSensorFusionGroups, setSensorFusionGroups]);
  useEffect(() => {
    if (!canTileCharts && areChartsTiled) setAreChartsTiled(false);
  }, [canTileCharts, areChartsTiled, setAreChartsTiled]);
}
