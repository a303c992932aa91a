// The page frame: notices on top, the top panel, the main grid of sidebar, sensor panel and
// charts (with the realtime table when it is on), and the playback bar. The focus layout
// drops the sidebar, the experiment bar and the playback bar to give the charts the room.
import type { ReactNode } from 'react';
import { TopPanel, type TopPanelProps } from './TopPanel';
import type { ThemeVariables } from '../page/theme';

export interface AppLayoutProps {
  themeVariables: ThemeVariables;
  isFocusMode: boolean;
  showRealtimeTable: boolean;
  statusOverlays: ReactNode;
  topPanelProps: TopPanelProps;
  sidebar: ReactNode;
  realtimeTable: ReactNode;
  compactRealtimeTable: ReactNode;
  sensorContent: ReactNode;
  chartContent: ReactNode;
  bottomControls: ReactNode;
}

// A press inside these cells never clears the experiment selection.
const Cell = ({ name, children, className = '' }: { name: string; children: ReactNode; className?: string }) => (
  <div data-selection-protected="true" data-grid-cell={name} className={`min-h-0 min-w-0 ${className}`}>
    {children}
  </div>
);

// From about 1,720 px of width up the side columns have their full widths; on a narrower window
// (a 1366 px laptop) they give up some of it with the chart, so nothing needs a sideways scroll.
export function gridColumns(isFocusMode: boolean, showRealtimeTable: boolean): string {
  if (!isFocusMode) return 'clamp(200px, 13.1vw, 225px) clamp(320px, 25.3vw, 435px) minmax(0, 1fr)';
  const sensors = 'clamp(330px, 24.5vw, 420px)';
  return showRealtimeTable ? `${sensors} minmax(0, 1fr) clamp(240px, 9.1vw, 320px)` : `${sensors} minmax(0, 1fr)`;
}

export function AppLayout(props: AppLayoutProps) {
  const { isFocusMode, showRealtimeTable } = props;
  return (
    <div data-app-frame style={props.themeVariables as React.CSSProperties} className="h-full overflow-auto bg-th-app font-sans text-app text-th-primary">
      {props.statusOverlays}
      <div className={`flex h-full flex-col p-4 md:p-6 ${isFocusMode ? 'min-w-[1240px] gap-4 md:gap-5' : 'min-w-[1240px] gap-1'}`}>
        <TopPanel {...props.topPanelProps} />
        <div
          data-main-grid
          className={`grid min-h-0 flex-1 items-stretch gap-5 ${isFocusMode ? '' : 'mt-4'}`}
          style={{ gridTemplateColumns: gridColumns(isFocusMode, showRealtimeTable) }}
        >
          {!isFocusMode && (
            <Cell name="sidebar" className={showRealtimeTable ? 'grid grid-rows-2 gap-5' : 'flex flex-col'}>
              {props.sidebar}
              {showRealtimeTable && props.realtimeTable}
            </Cell>
          )}
          <Cell name="sensors">{props.sensorContent}</Cell>
          <Cell name="charts">{props.chartContent}</Cell>
          {isFocusMode && showRealtimeTable && <Cell name="table">{props.compactRealtimeTable}</Cell>}
        </div>
        {!isFocusMode && props.bottomControls}
      </div>
    </div>
  );
}
