// The left column: the stored experiments, renamed in place, with a context menu and the
// export and delete buttons below.
import { memo, useEffect, useMemo, useRef, useState } from 'react';
import { Check, Download, Folder, Pencil, Trash2, X } from 'lucide-react';
import type { ExperimentListItem } from '../devices/storeClient';
import type { ThemeMode } from '../page/appState';

export interface ExperimentSidebarProps {
  rows: ExperimentListItem[];
  selectedId: string | null;
  onSelect: (row: ExperimentListItem) => void;
  onClearSelection: () => void;
  onRenameRow: (row: ExperimentListItem, name: string) => Promise<boolean>;
  renameDisabled?: boolean;
  onExportRow: (row: ExperimentListItem) => void;
  onDeleteRow: (row: ExperimentListItem) => void;
  onExportSelected: () => void;
  exportingExperimentId?: string | null;
  onDeleteSelected: () => void;
  onDeleteAll: () => void;
  // while collecting the list may not change
  deleteDisabled?: boolean;
  themeMode?: ThemeMode;
}

export const RENAME_MAX_LENGTH = 120;

interface MenuState {
  row: ExperimentListItem;
  x: number;
  y: number;
}

// A press on the bare header, list or footer clears; one on a row or a button does not.
function pressOnBare(event: React.MouseEvent) {
  return !(event.target as Element).closest('button,input,[data-experiment-row]');
}

// What a row may do, one object for the whole list that keeps its identity across renders,
// so a row is drawn again only when its own props change.
interface RowActions {
  select: (row: ExperimentListItem) => void;
  openMenu: (row: ExperimentListItem, x: number, y: number) => void;
  startRename: (row: ExperimentListItem) => void;
  setDraft: (text: string) => void;
  save: (row: ExperimentListItem) => Promise<void>;
  cancel: () => void;
}

interface ExperimentRowProps {
  row: ExperimentListItem;
  selected: boolean;
  renaming: boolean;
  draft: string;
  saving: boolean;
  renameDisabled: boolean;
  activeArrow: string;
  activeTime: string;
  actions: RowActions;
}

// A list of a thousand experiments must not be drawn again on every selection: only the row
// that lost it and the row that took it change. The list is laid out apart from the page, so a
// selection that changes the chart area does not lay the rows out again. The rows are not
// skipped one by one when out of sight (content-visibility): a press on a row then costs the
// browser a walk over every skipped row, before the press reaches the page.
const ExperimentRow = memo(function ExperimentRow(props: ExperimentRowProps) {
  const { row, selected, renaming, draft, saving, renameDisabled, activeArrow, activeTime, actions } = props;
  return (
    <li
      data-experiment-row={row.id}
      aria-selected={selected}
      className={`flex cursor-pointer items-start gap-2 rounded-xl border px-2.5 py-2 ${
        selected ? 'border-th-active-border bg-th-active' : 'border-transparent hover:bg-th-hover'
      }`}
      onClick={() => !renaming && actions.select(row)}
      onContextMenu={(e) => {
        if (renaming) return;
        e.preventDefault();
        e.stopPropagation();
        actions.select(row);
        actions.openMenu(row, e.clientX, e.clientY);
      }}
    >
      <Folder size={15} className="mt-px shrink-0 text-th-muted" />
      {renaming ? (
        <>
          <input
            aria-label="实验名称"
            autoFocus
            maxLength={RENAME_MAX_LENGTH}
            disabled={saving}
            value={draft}
            onChange={(e) => actions.setDraft(e.target.value)}
            onClick={(e) => e.stopPropagation()}
            onKeyDown={(e) => {
              // Enter that ends a Chinese input method's composition is not a save
              if (e.nativeEvent.isComposing) return;
              if (e.key === 'Enter') void actions.save(row);
              else if (e.key === 'Escape') actions.cancel();
            }}
            className="min-w-0 flex-1 rounded-lg border border-th-control-border bg-th-control px-1.5 py-0.5 text-th-primary outline-none"
          />
          <button
            type="button"
            title="保存实验名称"
            disabled={saving || draft.trim() === ''}
            onClick={(e) => {
              e.stopPropagation();
              void actions.save(row);
            }}
            className="shrink-0 text-acq-run disabled:opacity-35"
          >
            <Check size={15} />
          </button>
          <button
            type="button"
            title="取消修改"
            disabled={saving}
            onClick={(e) => {
              e.stopPropagation();
              actions.cancel();
            }}
            className="shrink-0 text-th-muted disabled:opacity-35"
          >
            <X size={15} />
          </button>
        </>
      ) : (
        <>
          <span className="min-w-0 flex-1 break-words leading-snug">
            <span className={selected ? 'text-th-active-text' : 'text-th-primary'}>{row.projectId}</span>
            <span className={selected ? activeArrow : 'text-th-soft'}> → </span>
            <span className={`whitespace-nowrap tabular-nums ${selected ? activeTime : 'text-th-secondary'}`}>{row.label}</span>
          </span>
          <button
            type="button"
            title="修改实验名称"
            disabled={renameDisabled}
            onClick={(e) => {
              e.stopPropagation();
              actions.startRename(row);
            }}
            className="shrink-0 text-th-soft hover:text-th-primary disabled:cursor-not-allowed disabled:opacity-35"
          >
            <Pencil size={14} />
          </button>
        </>
      )}
    </li>
  );
});

// Rows are compared in runs of this many, so that a selection in a long list compares the runs
// and the two runs it touches, not every row.
const RUN_LENGTH = 25;

interface RowRunProps extends Omit<ExperimentRowProps, 'row' | 'selected' | 'renaming' | 'draft'> {
  rows: ExperimentListItem[];
  // null unless the row is in this run, so that the other runs keep their props
  selectedId: string | null;
  renamingId: string | null;
  draft: string;
}

// A run draws no element of its own: the rows stay the list's own items.
const RowRun = memo(function RowRun(props: RowRunProps) {
  const { rows, selectedId, renamingId, draft, ...shared } = props;
  return (
    <>
      {rows.map((row) => (
        <ExperimentRow key={row.id} row={row} selected={row.id === selectedId} renaming={row.id === renamingId} draft={row.id === renamingId ? draft : ''} {...shared} />
      ))}
    </>
  );
});

function rowRuns(rows: ExperimentListItem[]) {
  const runs: ExperimentListItem[][] = [];
  const runOf = new Map<string, number>();
  for (let i = 0; i < rows.length; i += RUN_LENGTH) runs.push(rows.slice(i, i + RUN_LENGTH));
  rows.forEach((row, i) => runOf.set(row.id, Math.floor(i / RUN_LENGTH)));
  return { runs, runOf };
}

export function ExperimentSidebar(props: ExperimentSidebarProps) {
  const { rows, selectedId, renameDisabled = false, exportingExperimentId = null, deleteDisabled = false } = props;
  // The selected row's brown arrow and time are made for the light surface; on the dark one
  // they would vanish, so they follow the row's own text there.
  const darkRows = props.themeMode === 'dark';
  const activeArrow = darkRows ? 'text-th-active-text opacity-60' : 'text-sidebar-active-arrow';
  const activeTime = darkRows ? 'text-th-active-text opacity-80' : 'text-sidebar-active-time';
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [renamingId, setRenamingId] = useState<string | null>(null);
  const [draft, setDraft] = useState('');
  const [saving, setSaving] = useState(false);
  const savingRef = useRef(false);
  const exporting = exportingExperimentId !== null;
  const { runs, runOf } = useMemo(() => rowRuns(rows), [rows]);
  const selectedRun = selectedId === null ? -1 : (runOf.get(selectedId) ?? -1);
  const renamingRun = renamingId === null ? -1 : (runOf.get(renamingId) ?? -1);

  // The menu closes on any press or right click anywhere.
  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    const timer = setTimeout(() => {
      document.addEventListener('click', close);
      document.addEventListener('contextmenu', close);
    });
    return () => {
      clearTimeout(timer);
      document.removeEventListener('click', close);
      document.removeEventListener('contextmenu', close);
    };
  }, [menu]);

  // A row that disappears takes its rename field with it.
  useEffect(() => {
    if (renamingId !== null && !rows.some((r) => r.id === renamingId)) {
      setRenamingId(null);
      savingRef.current = false;
      setSaving(false);
    }
  }, [rows, renamingId]);

  const startRename = (row: ExperimentListItem) => {
    setMenu(null);
    if (renameDisabled || savingRef.current) return;
    setRenamingId(row.id);
    setDraft(row.projectId);
  };

  const save = async (row: ExperimentListItem) => {
    if (savingRef.current) return;
    const trimmed = draft.trim();
    if (trimmed === '') return;
    if (trimmed === row.projectId) {
      setRenamingId(null);
      return;
    }
    savingRef.current = true;
    setSaving(true);
    try {
      if (await props.onRenameRow(row, trimmed)) setRenamingId(null);
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  const cancel = () => {
    if (!savingRef.current) setRenamingId(null);
  };

  const latest = useRef({ onSelect: props.onSelect, startRename, save, cancel });
  latest.current = { onSelect: props.onSelect, startRename, save, cancel };
  const rowActions = useRef<RowActions>({
    select: (row) => latest.current.onSelect(row),
    openMenu: (row, x, y) => setMenu({ row, x, y }),
    startRename: (row) => latest.current.startRename(row),
    setDraft: (text) => setDraft(text),
    save: (row) => latest.current.save(row),
    cancel: () => latest.current.cancel(),
  }).current;

  return (
    <aside data-sidebar-root="true" className="flex h-full min-h-0 flex-col overflow-hidden rounded-panel border border-th-border bg-th-surface shadow-panel">
      <header
        className="border-b border-th-divider px-5 py-4 text-[12px] font-semibold uppercase tracking-widest text-th-muted"
        onMouseDown={(e) => pressOnBare(e) && props.onClearSelection()}
      >
        实验记录
      </header>
      <ul className="min-h-0 flex-1 space-y-1 overflow-y-auto p-2 [contain:strict]" aria-label="实验列表" onMouseDown={(e) => pressOnBare(e) && props.onClearSelection()}>
        {runs.map((run, i) => (
          <RowRun
            key={i}
            rows={run}
            selectedId={i === selectedRun ? selectedId : null}
            renamingId={i === renamingRun ? renamingId : null}
            draft={i === renamingRun ? draft : ''}
            saving={saving}
            renameDisabled={renameDisabled}
            activeArrow={activeArrow}
            activeTime={activeTime}
            actions={rowActions}
          />
        ))}
      </ul>
      <footer className="space-y-2 border-t border-th-divider p-3" onMouseDown={(e) => pressOnBare(e) && props.onClearSelection()}>
        <div className="grid grid-cols-2 gap-2">
          <button
            type="button"
            disabled={selectedId === null || exporting}
            onClick={props.onExportSelected}
            className="flex h-9 items-center justify-center gap-1.5 rounded-xl border border-th-strong-border bg-th-strong text-th-strong-text hover:bg-th-strong-hover disabled:cursor-not-allowed disabled:opacity-40"
          >
            <Download size={15} />
            {exporting ? '导出中...' : '导出实验'}
          </button>
          <button
            type="button"
            disabled={selectedId === null || deleteDisabled}
            onClick={props.onDeleteSelected}
            className="flex h-9 items-center justify-center gap-1.5 rounded-xl border border-th-danger-border bg-th-danger text-th-danger-text hover:bg-th-danger-hover disabled:cursor-not-allowed disabled:opacity-40"
          >
            <Trash2 size={15} />
            删除实验
          </button>
        </div>
        <button
          type="button"
          disabled={deleteDisabled}
          onClick={props.onDeleteAll}
          className="flex h-9 w-full items-center justify-center gap-1.5 rounded-xl border border-th-danger-border bg-th-danger-hover text-th-danger-text disabled:cursor-not-allowed disabled:opacity-40"
        >
          <Trash2 size={15} />
          删除所有实验记录
        </button>
      </footer>
      {menu && (
        <div role="menu" style={{ left: menu.x, top: menu.y }} className="fixed z-menu min-w-[180px] rounded-xl border border-th-divider bg-th-surface p-1 shadow-menu">
          <button
            type="button"
            role="menuitem"
            disabled={exporting}
            onClick={() => {
              setMenu(null);
              props.onExportRow(menu.row);
            }}
            className="flex w-full items-center gap-2 rounded-lg px-3 py-2 text-left text-th-primary hover:bg-th-control-hover disabled:opacity-40"
          >
            <Download size={15} />
            {exporting ? '正在导出...' : '另存为 CSV'}
          </button>
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              setMenu(null);
              props.onDeleteRow(menu.row);
            }}
            className="flex w-full items-center gap-2 rounded-lg px-3 py-2 text-left text-th-danger-text hover:bg-th-control-hover"
          >
            <Trash2 size={15} />
            删除实验
          </button>
        </div>
      )}
    </aside>
  );
}
