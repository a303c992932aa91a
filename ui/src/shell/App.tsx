// The application root; its screens arrive with the interface's own work. Until the layout
// lands, the live main chart's card fills the window so the chart can be seen.
import { useState } from 'react';
import { LiveMainChart } from '../charts/LiveMainChart';
import type { ChartAxisConfig } from '../charts/types';

const liveAxes: ChartAxisConfig = { x: { field: 't', label: '时间', unit: 's' }, y: { field: 'value', label: 'pH值', unit: '' } };

// The dark theme's panel colours, until the theme service sets them on the page frame.
const darkPanel = {
  '--surface-bg': '#1C1C1E',
  '--border-color': 'rgba(63,63,70,0.9)',
  '--divider-color': 'rgba(39,39,42,0.9)',
  '--text-primary': '#F4F4F5',
  '--control-bg': 'rgba(39,39,42,0.68)',
  '--control-border': '#3F3F46',
  '--control-text': '#E4E4E7',
} as React.CSSProperties;

export function App() {
  const [axesSwapped, setAxesSwapped] = useState(false);
  const [chartResetVersion, setChartResetVersion] = useState(0);
  return (
    <div className="flex h-full w-full flex-col p-4" style={darkPanel}>
      <LiveMainChart
        title="实时采集"
        series={[]}
        axisConfig={axesSwapped ? { x: liveAxes.y, y: liveAxes.x } : liveAxes}
        isAxesSwapped={axesSwapped}
        onSwapAxes={() => setAxesSwapped((s) => !s)}
        resetVersion={chartResetVersion}
        onResetView={() => setChartResetVersion((v) => v + 1)}
        isCollecting={false}
        themeMode="dark"
      />
    </div>
  );
}
