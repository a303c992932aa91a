// The lab dialogs' chart tables: one x column and one column per drawn series, aligned by index
// as the plotting library wants them; a missing value is null.
import type { BoyleChartEntry } from './boyleLawModel';
import type { PhManualSamplePoint } from '../devices/commands';

export interface LabChartTable {
  xs: number[];
  columns: (number | null)[][];
}

// Curve order comes from the caller (equal volumes by id), so equal x values stay in that order.
export function phManualChartTable(sorted: readonly PhManualSamplePoint[]): LabChartTable {
  const ph = sorted.map((p) => p.phValue);
  return { xs: sorted.map((p) => p.volumeMl), columns: [ph, ph] };
}

// Columns: the fit, then the measured points.
export function boyleChartTable(entries: readonly BoyleChartEntry[]): LabChartTable {
  return {
    xs: entries.map((e) => e.x),
    columns: [entries.map((e) => e.fit ?? null), entries.map((e) => e.pressure ?? null)],
  };
}
