// Drawn over the chart area: the history loading note and the panel that picks experiments
// for comparison.
export type HistoryLoadPhase = 'idle' | 'metadata' | string;

export interface HistoryOverlayRow {
  id: number;
  projectId: string;
}

export interface HistoryOverlaysProps {
  isCollecting: boolean;
  selectedId: number | null;
  // the experiment open in the window, a new one still without samples included
  openExperimentId: number | null;
  historyLoadPhase: HistoryLoadPhase;
  isHistoryCompareEnabled: boolean;
  isHistoryComparePanelOpen: boolean;
  rows: HistoryOverlayRow[];
  compareExperimentIds: ReadonlySet<number>;
  closeHistoryCompare: () => void;
  getCompareUnavailableReason: (id: number) => string | null | undefined;
  getCompareStatusLabel: (id: number) => string;
  handleToggleCompareExperiment: (id: number) => void;
}

export function HistoryOverlays(props: HistoryOverlaysProps) {
  const showLoading = !props.isCollecting && props.selectedId !== null && props.historyLoadPhase !== 'idle';
  const showCompare = props.isHistoryCompareEnabled && props.isHistoryComparePanelOpen;
  // The open experiment is what the others are compared with, not one of them (unless it was
  // ticked before it was opened, so it can be taken out again).
  const rows = props.rows.filter((row) => row.id !== props.openExperimentId || props.compareExperimentIds.has(row.id));
  return (
    <>
      {showLoading && (
        <div
          className="pointer-events-none absolute left-4 top-2 z-chart-status rounded-lg border border-th-control-border bg-th-table px-2.5 py-1 text-[11px] text-th-muted"
          role="status"
        >
          {props.historyLoadPhase === 'metadata' ? '正在读取实验记录…' : '正在准备历史曲线…'}
        </div>
      )}
      {showCompare && (
        <div className="absolute right-4 top-2 z-chart-overlay w-[280px] rounded-xl border border-th-control-border bg-th-surface p-3 text-xs text-th-primary shadow-menu">
          <div className="mb-2 flex items-center justify-between">
            <span className="font-semibold">历史实验</span>
            <button type="button" className="rounded-lg border border-th-control-border px-2 py-0.5" onClick={props.closeHistoryCompare}>
              关闭对比
            </button>
          </div>
          {rows.length === 0 ? (
            <div className="text-th-muted">{props.rows.length === 0 ? '暂无历史实验' : '暂无其他历史实验'}</div>
          ) : (
            <ul className="max-h-[220px] overflow-y-auto">
              {rows.map((row) => {
                const ticked = props.compareExperimentIds.has(row.id);
                const disabled = !!props.getCompareUnavailableReason(row.id) && !ticked;
                return (
                  <li key={row.id}>
                    <label
                      className={`flex items-start gap-2 rounded-lg px-2 py-1.5 ${disabled ? 'cursor-not-allowed text-th-muted' : 'cursor-pointer'}`}
                      style={ticked ? { background: 'rgba(20,184,166,0.14)' } : undefined}
                    >
                      <input type="checkbox" className="mt-0.5" checked={ticked} disabled={disabled} onChange={() => props.handleToggleCompareExperiment(row.id)} />
                      <span className="min-w-0">
                        <span className="block truncate">{row.projectId}</span>
                        <span className="block text-[11px] text-th-muted">{props.getCompareStatusLabel(row.id)}</span>
                      </span>
                    </label>
                  </li>
                );
              })}
            </ul>
          )}
        </div>
      )}
    </>
  );
}
