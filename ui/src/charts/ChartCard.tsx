// The rounded panel around the chart area: its title and the view controls.
import type { ReactNode } from 'react';

export interface ChartCardProps {
  title: string;
  isFocusMode?: boolean;
  showViewControls?: boolean;
  viewControlsLeading?: ReactNode;
  onSwapAxes?: () => void;
  axisSwapDisabled?: boolean;
  onResetView?: () => void;
  children?: ReactNode;
}

const controlButton =
  'inline-flex items-center gap-1 rounded-2xl border px-3 py-1 text-xs transition-transform active:scale-95 border-th-control-border bg-th-control text-th-control-text hover:bg-th-control-hover';

function CounterClockwiseIcon() {
  return (
    <svg width={13} height={13} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2.2} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d="M3 12a9 9 0 1 0 3-6.7" />
      <polyline points="3 3 3 9 9 9" />
    </svg>
  );
}

export function ChartCard({
  title,
  isFocusMode = false,
  showViewControls = true,
  viewControlsLeading,
  onSwapAxes,
  axisSwapDisabled = false,
  onResetView,
  children,
}: ChartCardProps) {
  return (
    <section className="flex min-h-0 flex-1 flex-col overflow-hidden rounded-panel border border-th-border bg-th-surface shadow-panel" data-chart-card="true">
      {!isFocusMode && (
        <header className="flex items-center justify-between border-b border-th-divider px-5 py-1.5">
          <h2 className="text-xs font-semibold text-th-primary">{title}</h2>
          {showViewControls && (
            <div className="flex items-center gap-2">
              {viewControlsLeading}
              <button
                type="button"
                className={`${controlButton} ${axisSwapDisabled ? 'cursor-not-allowed opacity-40' : ''}`}
                disabled={axisSwapDisabled}
                title={axisSwapDisabled ? '融合图使用共享时间轴和左右双 Y 轴，不支持 X/Y 交换' : '交换 X/Y 轴'}
                onClick={onSwapAxes}
              >
                X/Y
              </button>
              <button type="button" className={controlButton} onClick={onResetView}>
                <CounterClockwiseIcon />
                重置视图
              </button>
            </div>
          )}
        </header>
      )}
      <div className={`relative min-h-0 flex-1 px-3 pb-4 ${isFocusMode ? 'pt-0' : 'pt-1'}`}>{children}</div>
    </section>
  );
}
