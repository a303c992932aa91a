// A development page (never built into the program): the chart card with a streaming fake
// pH curve and a pressure curve, to look at the chart without devices.
import '../../index.css';
import { StrictMode, useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { ChartCard } from '../ChartCard';
import { ChartView } from '../ChartView';
import { themeVariables } from '../../page/theme';
import type { ChartAnnotation, ChartAxisConfig, ChartPoint, ChartSeries, ThemeMode } from '../types';

const params = new URLSearchParams((window as unknown as { __chartDemoQuery?: string }).__chartDemoQuery ?? location.search);
const theme: ThemeMode = params.get('theme') === 'light' ? 'light' : 'dark';
const seconds = Number(params.get('seconds') ?? 40);

const axes: ChartAxisConfig = { x: { field: 't', label: '时间', unit: 's' }, y: { field: 'value', label: 'pH值', unit: '' } };

function curve(n: number, f: (t: number) => number): ChartPoint[] {
  return Array.from({ length: n }, (_, i) => {
    const t = i / 10;
    const v = f(t);
    return { t, value: v, ph: v };
  });
}

function Demo() {
  const [n, setN] = useState(seconds * 10);
  const [swapped, setSwapped] = useState(false);
  const [reset, setReset] = useState(0);
  const [notes, setNotes] = useState<ChartAnnotation[]>([
    { id: 'ann-demo', sensorId: 'ph-1', sensorIndex: 1, t: 12, ph: 4 + 3 / (1 + Math.exp(-(12 - 20) / 3)), text: '开始滴定', color: '#F59E0B' },
  ]);
  useEffect(() => {
    if (params.get('stream') !== '1') return;
    const id = window.setInterval(() => setN((k) => k + 1), 100);
    return () => window.clearInterval(id);
  }, []);
  const raw = (s: ChartSeries): ChartSeries => ({ ...s, rawPoints: s.points });
  const series: ChartSeries[] = [
    {
      sensorId: 'ph-1',
      sensorIndex: 1,
      label: 'pH 传感器1',
      lineColor: '#22C55E',
      lineWidth: 3,
      sourceType: 'realtime',
      sensorKind: 'ph',
      channelKey: 'ph',
      points: curve(n, (t) => 4 + 3 / (1 + Math.exp(-(t - 20) / 3)) + 0.03 * Math.sin(t * 3)),
    },
    {
      sensorId: 'ph-2',
      sensorIndex: 2,
      label: 'pH 传感器2',
      lineColor: '#0EA5E9',
      lineWidth: 3,
      sourceType: 'realtime',
      sensorKind: 'ph',
      channelKey: 'ph',
      points: curve(n, (t) => 9 - 2.5 / (1 + Math.exp(-(t - 25) / 4))),
    },
  ];
  series.forEach((s, i) => (series[i] = raw(s)));
  (window as unknown as { __chartDemoSeries?: ChartSeries[] }).__chartDemoSeries = series;
  const shown = swapped ? { x: axes.y, y: axes.x } : axes;
  return (
    <div className="flex h-full flex-col bg-th-app p-4" style={themeVariables(theme) as React.CSSProperties}>
      <ChartCard title="实时曲线" onSwapAxes={() => setSwapped((s) => !s)} onResetView={() => setReset((r) => r + 1)}>
        <ChartView
          series={params.get('empty') === '1' ? [] : series}
          axisConfig={shown}
          isAxesSwapped={swapped}
          themeMode={theme}
          keepLatestInView={params.get('stream') === '1'}
          resetVersion={reset}
          annotations={notes}
          onAnnotationsChange={setNotes}
        />
      </ChartCard>
    </div>
  );
}

// Inside the program's page the application's own root is set aside.
const host = document.createElement('div');
host.style.cssText = 'position:fixed;inset:0';
document.getElementById('root')?.style.setProperty('display', 'none');
document.body.appendChild(host);
createRoot(host).render(
  <StrictMode>
    <Demo />
  </StrictMode>,
);
