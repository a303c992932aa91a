// The views of a lab dialog's point list: the dialog frame wired to it (notice, Escape while a
// row is edited, the footer), the sensor picker, and the table of recorded points.
import type { CSSProperties, ReactNode } from 'react';
import { LabDialogFrame, labButtonStyle, labColours } from './LabDialogFrame';
import { fixedOrDash } from './toolNumbers';
import type { LabPoint, LabPointList } from './useLabPointList';

type AnyList = LabPointList<LabPoint>;

export function LabPointDialogFrame(props: {
  list: AnyList;
  dialogId: string;
  prefix: string;
  themeMode: 'dark' | 'light';
  title: string;
  facts: string[];
  onExport(): void;
  onClose(): void;
  children: ReactNode;
}) {
  const { list, prefix: P } = props;
  const hasPoints = list.points.length > 0;
  return (
    <LabDialogFrame
      dialogId={props.dialogId}
      prefix={P}
      themeMode={props.themeMode}
      title={props.title}
      facts={props.facts}
      notice={list.notice}
      escapeCloses={list.editingId === null}
      onClose={props.onClose}
      footer={
        <>
          <button type="button" style={labButtonStyle(P, 'danger')} disabled={!hasPoints || !!list.busy} onClick={() => void list.clearAll()}>
            清空数据
          </button>
          <button type="button" style={labButtonStyle(P)} disabled={!hasPoints} onClick={props.onExport}>
            导出结果
          </button>
          <button type="button" style={labButtonStyle(P, 'primary')} onClick={props.onClose}>
            完成
          </button>
        </>
      }
    >
      {props.children}
    </LabDialogFrame>
  );
}

// The sensor a lab dialog measures with, among the connected ones of its kind.
export function LabSensorPicker(props: { list: AnyList; label: string; sensors: readonly { sensorId: string; sensorName: string }[]; prefix: string }) {
  const c = labColours(props.prefix);
  return (
    <label className="mb-3 block text-[13px]" style={{ color: c.muted }}>
      {props.label}
      <select
        className="mt-1 block w-full rounded-[10px] px-3 py-2 text-[14px]"
        style={labInputStyle(props.prefix)}
        value={props.list.selectedId ?? ''}
        onChange={(e) => props.list.setSelectedId(e.target.value || null)}
      >
        {props.sensors.length === 0 && <option value="">--</option>}
        {props.sensors.map((s) => (
          <option key={s.sensorId} value={s.sensorId}>
            {s.sensorName}
          </option>
        ))}
      </select>
    </label>
  );
}

export function labInputStyle(prefix: string): CSSProperties {
  const c = labColours(prefix);
  return { background: c.input, border: `1px solid ${c.border}`, color: c.text };
}

// 实验数据: one row a recorded point, its number, its volume (changed in place), the tool's own
// cells, and the edit and delete actions.
export function LabPointTable<Point extends LabPoint>(props: {
  list: LabPointList<Point>;
  prefix: string;
  // Between 体积 V and 操作.
  headings: string[];
  cells(point: Point): ReactNode;
}) {
  const { list, prefix: P } = props;
  const c = labColours(P);
  const input = labInputStyle(P);
  return (
    <section className="flex min-h-[220px] flex-[2] flex-col rounded-[14px] p-4" style={{ background: c.surface, border: `1px solid ${c.border}` }}>
      <div className="mb-2 flex items-center justify-between">
        <h3 className="text-[15px] font-semibold">实验数据</h3>
        <button type="button" style={labButtonStyle(P)} disabled={list.loading} onClick={list.refresh}>
          刷新
        </button>
      </div>
      <div className="min-h-0 flex-1 overflow-auto">
        <table className="w-full text-left text-[13px]">
          <thead style={{ color: c.muted }}>
            <tr>
              {['序号', '体积 V', ...props.headings, '操作'].map((h) => (
                <th key={h} className="sticky top-0 px-2 py-1 font-medium" style={{ background: c.surface }}>
                  {h}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {list.points.map((p, i) => {
              const editing = list.editingId === p.id;
              return (
                <tr key={p.id} style={{ borderTop: `1px solid ${c.border}` }} data-point={p.id}>
                  <td className="px-2 py-1">{i + 1}</td>
                  <td className="px-2 py-1">
                    {editing ? (
                      <input
                        aria-label="修改体积"
                        className="w-24 rounded-[8px] px-2 py-0.5"
                        style={input}
                        autoFocus
                        value={list.editText}
                        onChange={(e) => list.setEditText(e.target.value)}
                        onKeyDown={(e) => {
                          if (e.key === 'Enter' && !e.nativeEvent.isComposing) void list.saveEdit(p);
                          else if (e.key === 'Escape') {
                            // Leaves editing only; the dialog stays open.
                            e.preventDefault();
                            list.cancelEdit();
                          }
                        }}
                      />
                    ) : (
                      `${fixedOrDash(p.volumeMl, 3)} mL`
                    )}
                  </td>
                  {props.cells(p)}
                  <td className="space-x-2 whitespace-nowrap px-2 py-1">
                    {editing ? (
                      <>
                        <button type="button" disabled={!!list.busy} onClick={() => void list.saveEdit(p)} style={{ color: '#10B981' }}>
                          保存
                        </button>
                        <button type="button" onClick={list.cancelEdit} style={{ color: c.muted }}>
                          取消
                        </button>
                      </>
                    ) : (
                      <>
                        <button type="button" disabled={!!list.busy} onClick={() => list.startEdit(p)}>
                          修改体积
                        </button>
                        <button type="button" disabled={!!list.busy} onClick={() => void list.remove(p)} style={{ color: '#F87171' }}>
                          删除
                        </button>
                      </>
                    )}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
    </section>
  );
}
