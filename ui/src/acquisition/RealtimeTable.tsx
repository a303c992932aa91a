// The newest released samples of the selected sensor, newest first, in the display unit.
import { realtimeTableRows, type TableSeries } from './liveBuffers';

export interface TableAxis {
  field: 't' | 'value';
  label: string;
  unit: string;
}

export interface RealtimeTableProps {
  sensors: TableSeries[];
  selectedSensorId: string | null;
  onSelectedSensorChange(sensorId: string): void;
  compact?: boolean;
  axisConfig: { x: TableAxis; y: TableAxis };
  reportHz: number;
}

const axisTitle = (a: TableAxis, index: number) => `${a.label}${a.unit ? ` (${a.unit})` : ''}${index}`;

export function RealtimeTable({ sensors, selectedSensorId, onSelectedSensorChange, compact = false, axisConfig, reportHz }: RealtimeTableProps) {
  const selected = sensors.find((s) => s.sensorId === selectedSensorId) ?? sensors[0] ?? null;
  const rows = realtimeTableRows(selected, reportHz);
  const index = selected?.sensorIndex ?? 1;
  const digits = String(rows.length).length;
  const first = Math.max(40, 10 * digits + 18);
  const numberWidth = compact ? Math.max(36, first - 4) : first;
  const columns = `${numberWidth}px ${compact ? 'minmax(52px,0.82fr) minmax(58px,1fr)' : 'minmax(72px,0.9fr) minmax(78px,1fr)'}`;
  const cell = (row: (typeof rows)[number], axis: TableAxis) => (axis.field === 't' ? row.time : row.value);
  const colour = selected?.lineColor ?? 'var(--text-primary)';
  return (
    <section
      data-panel="table"
      className="flex h-full min-h-0 flex-col overflow-hidden rounded-[20px] border"
      style={{ background: 'var(--table-bg)', borderColor: 'var(--border-color)' }}
    >
      <div className="flex items-center gap-2 px-4 py-3">
        {sensors.map((s) => {
          const on = s === selected;
          return (
            <button
              key={s.sensorId}
              type="button"
              title={s.displayName}
              aria-label={`查看${s.displayName}`}
              aria-pressed={on}
              onClick={() => onSelectedSensorChange(s.sensorId)}
              style={{
                width: 16,
                height: 16,
                borderRadius: 8,
                background: s.lineColor,
                opacity: on ? 1 : 0.72,
                boxShadow: on ? `0 0 0 2px var(--surface-bg), 0 0 0 4px ${s.lineColor}` : '0 0 0 2px rgba(161,161,170,0.35)',
              }}
            />
          );
        })}
        <span className="ml-auto text-[12px]" style={{ color: 'var(--text-muted)' }}>
          {rows.length}/{selected?.points.length ?? 0} 行
        </span>
      </div>
      <div className="grid px-3 py-2 text-[12px] font-semibold" style={{ gridTemplateColumns: columns, background: 'var(--table-header-bg)', color: 'var(--table-header-text)' }}>
        <span>#</span>
        <span style={{ color: colour }}>{axisTitle(axisConfig.x, index)}</span>
        <span style={{ color: colour }}>{axisTitle(axisConfig.y, index)}</span>
      </div>
      <div className="min-h-0 flex-1 overflow-auto">
        {rows.length === 0 ? (
          <div className="p-4 text-center text-[13px]" style={{ color: 'var(--text-muted)' }}>
            当前没有可显示的数据
          </div>
        ) : (
          rows.map((r, i) => (
            <div
              key={r.key}
              className="grid px-3 py-1 text-[12px] tabular-nums"
              style={{ gridTemplateColumns: columns, background: i % 2 === 0 ? 'var(--table-row-odd-bg)' : 'var(--table-row-even-bg)', color: 'var(--table-row-text)' }}
            >
              <span>{r.number}</span>
              <span>{cell(r, axisConfig.x)}</span>
              <span>{cell(r, axisConfig.y)}</span>
            </div>
          ))
        )}
      </div>
    </section>
  );
}
