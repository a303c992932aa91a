// The main chart of the live view inside its card, with the view controls wired to the
// application's swap flag and reset counter.
import { ChartCard } from './ChartCard';
import { ChartView } from './ChartView';
import type { ChartViewProps } from './chartViewProps';
import type { ChartAxisConfig, ChartSeries, ThemeMode } from './types';

export interface LiveMainChartProps {
  title: string;
  series: ChartSeries[];
  axisConfig: ChartAxisConfig;
  isAxesSwapped: boolean;
  onSwapAxes: () => void;
  resetVersion: number;
  onResetView: () => void;
  isCollecting: boolean;
  themeMode: ThemeMode;
  isFocusMode?: boolean;
  chart?: Partial<ChartViewProps>;
}

export function LiveMainChart(props: LiveMainChartProps) {
  return (
    <ChartCard
      title={props.title}
      isFocusMode={props.isFocusMode}
      showViewControls={!props.isFocusMode}
      onSwapAxes={props.onSwapAxes}
      onResetView={props.onResetView}
    >
      <ChartView
        {...props.chart}
        series={props.series}
        axisConfig={props.axisConfig}
        isAxesSwapped={props.isAxesSwapped}
        resetVersion={props.resetVersion}
        keepLatestInView={props.isCollecting}
        themeMode={props.themeMode}
      />
    </ChartCard>
  );
}
