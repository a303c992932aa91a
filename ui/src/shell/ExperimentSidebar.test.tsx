// @vitest-environment jsdom
// A selection draws again only the rows it changes, and the rows still act through the
// handlers of the latest render.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/react';

// Each drawn row draws one folder icon: counting them counts the rows drawn.
const drawn = vi.hoisted(() => ({ rows: 0 }));
vi.mock('lucide-react', async (original) => {
  const icons = await original<typeof import('lucide-react')>();
  return {
    ...icons,
    Folder: (props: Record<string, unknown>) => {
      drawn.rows += 1;
      return <svg data-icon="folder" className={String(props.className ?? '')} />;
    },
  };
});

import { ExperimentSidebar, type ExperimentSidebarProps } from './ExperimentSidebar';

const rows = Array.from({ length: 50 }, (_, i) => ({ id: String(i + 1), projectId: `实验 ${i + 1}`, label: '2026-04-17  08:00' }));

// Fresh handler closures on every render, as the root gives them.
function props(selectedId: string | null, onSelect: ExperimentSidebarProps['onSelect']): ExperimentSidebarProps {
  return {
    rows,
    selectedId,
    onSelect,
    onClearSelection: () => {},
    onRenameRow: async () => true,
    onExportRow: () => {},
    onDeleteRow: () => {},
    onExportSelected: () => {},
    onDeleteSelected: () => {},
    onDeleteAll: () => {},
  };
}

afterEach(cleanup);

describe('ExperimentSidebar', () => {
  it('draws again only the rows whose selection changed', () => {
    const view = render(<ExperimentSidebar {...props(null, () => {})} />);
    expect(drawn.rows).toBe(50);
    // The rows are the list's own items: a press below the last one is on the bare list.
    expect(view.getByRole('list', { name: '实验列表' }).children).toHaveLength(50);
    const steps: [string | null, number][] = [
      ['3', 1],
      ['7', 2],
      ['7', 0],
      ['42', 2],
      ['41', 2],
      [null, 1],
    ];
    for (const [selected, changed] of steps) {
      drawn.rows = 0;
      view.rerender(<ExperimentSidebar {...props(selected, () => {})} />);
      expect(drawn.rows, `selecting ${selected}`).toBe(changed);
    }
  });

  it('a click reaches the handler of the latest render', () => {
    const first = vi.fn();
    const latest = vi.fn();
    const view = render(<ExperimentSidebar {...props(null, first)} />);
    view.rerender(<ExperimentSidebar {...props('2', latest)} />);
    fireEvent.click(view.container.querySelector('[data-experiment-row="9"]')!);
    expect(first).not.toHaveBeenCalled();
    expect(latest).toHaveBeenCalledWith(rows[8]);
  });
});
