// The lab dialogs' chart: a small uPlot with dots, straight or smooth lines and a hover box that
// the cursor hook fills directly, so hovering never re-renders the dialog.
import { useEffect, useRef } from 'react';
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import { UPlotChart } from '../charts/UPlotChart';
import type { ChartTable } from '../charts/chartTable';
import { themeColours } from '../charts/plotOptions';
import type { LabChartTable } from './labChartData';

export interface LabChartSeries {
  /** Name in the hover box. */
  label: string;
  color: string;
  draw: 'line' | 'smooth' | 'dots';
}

export interface LabChartProps {
  table: LabChartTable;
  series: LabChartSeries[];
  xLabel: string;
  yLabel: string;
  themeMode: 'dark' | 'light';
  hoverHeading(x: number): string;
  hoverValue(value: number): string;
}

function seriesOptions(s: LabChartSeries): uPlot.Series {
  const base = { label: s.label, stroke: s.color, width: 2, spanGaps: true };
  if (s.draw === 'dots') {
    return { ...base, paths: () => null, points: { show: true, size: 9, width: 1, fill: s.color, stroke: s.color } };
  }
  const paths = s.draw === 'smooth' ? uPlot.paths.spline!() : uPlot.paths.linear!();
  return { ...base, paths, points: { show: false } };
}

function toTable(table: LabChartTable): ChartTable {
  return [table.xs, ...table.columns] as unknown as ChartTable;
}

export function LabChart(props: LabChartProps) {
  const { table, series, xLabel, yLabel, themeMode } = props;
  const hostRef = useRef<HTMLDivElement | null>(null);
  const hoverRef = useRef<HTMLDivElement | null>(null);
  const chartRef = useRef<UPlotChart | null>(null);
  const live = useRef(props);
  live.current = props;
  const look = [themeMode, xLabel, yLabel, ...series.map((s) => `${s.label}:${s.color}:${s.draw}`)].join('|');

  useEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    const colours = themeColours(themeMode);
    const axis = (label: string): uPlot.Axis => ({
      label,
      stroke: colours.ticks,
      grid: { stroke: colours.grid, width: 1 },
      ticks: { stroke: colours.grid, width: 1 },
      font: '12px system-ui, "Noto Sans CJK SC", sans-serif',
      labelFont: '13px system-ui, "Noto Sans CJK SC", sans-serif',
    });
    const onCursor = (u: uPlot) => {
      const box = hoverRef.current;
      if (!box) return;
      const idx = u.cursor.idx;
      const xs = u.data[0];
      if (idx == null || idx < 0 || idx >= xs.length) {
        box.style.display = 'none';
        return;
      }
      const lines: string[] = [];
      live.current.series.forEach((s, i) => {
        const v = u.data[i + 1]?.[idx];
        if (typeof v === 'number' && Number.isFinite(v) && !lines.some((l) => l.startsWith(`${s.label}：`))) {
          lines.push(`${s.label}：${live.current.hoverValue(v)}`);
        }
      });
      if (lines.length === 0) {
        box.style.display = 'none';
        return;
      }
      box.replaceChildren();
      const heading = document.createElement('div');
      heading.className = 'font-semibold';
      heading.textContent = live.current.hoverHeading(xs[idx] as number);
      box.appendChild(heading);
      for (const line of lines) {
        const row = document.createElement('div');
        row.textContent = line;
        box.appendChild(row);
      }
      const over = u.over.getBoundingClientRect();
      const origin = host.getBoundingClientRect();
      const left = (u.cursor.left ?? 0) + over.left - origin.left;
      const top = (u.cursor.top ?? 0) + over.top - origin.top;
      const flip = left > host.clientWidth - 180;
      box.style.display = 'block';
      box.style.left = `${flip ? left - 170 : left + 14}px`;
      box.style.top = `${Math.max(4, top - 10)}px`;
    };
    const options: uPlot.Options = {
      width: host.clientWidth || 600,
      height: host.clientHeight || 300,
      legend: { show: false },
      cursor: { drag: { x: false, y: false, setScale: false }, points: { show: false } },
      scales: { x: { time: false } },
      axes: [axis(xLabel), axis(yLabel)],
      series: [{}, ...live.current.series.map(seriesOptions)],
      hooks: { setCursor: [onCursor] },
    };
    const chart = new UPlotChart(host, options, toTable(live.current.table));
    chartRef.current = chart;
    const resize = () => chart.setSize(host.clientWidth || 600, host.clientHeight || 300);
    const observer = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(resize) : null;
    observer?.observe(host);
    return () => {
      observer?.disconnect();
      chart.destroy();
      if (chartRef.current === chart) chartRef.current = null;
    };
    // The look is folded into `look`; data go through pushData below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [look]);

  useEffect(() => {
    chartRef.current?.pushData(toTable(table), true);
  }, [table]);

  return (
    <div className="relative h-full w-full" data-lab-chart="">
      <div ref={hostRef} className="absolute inset-0" />
      <div
        ref={hoverRef}
        data-lab-hover=""
        className="pointer-events-none absolute z-10 rounded-md px-2 py-1 text-[12px] shadow-dialog"
        style={{ display: 'none', background: 'var(--lab-hover-bg)', color: 'var(--lab-hover-text)', border: '1px solid var(--lab-hover-border)', minWidth: 150 }}
      />
    </div>
  );
}
