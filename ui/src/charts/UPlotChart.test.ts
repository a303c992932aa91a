import { describe, expect, it, vi } from 'vitest';

// The library's redraw takes (rebuildPaths, recalcAxes); a redraw queued after a new size that
// does not ask for the axes again leaves the tick spacing of the old size.
const calls: Array<[string, ...unknown[]]> = [];
vi.mock('uplot', () => ({
  default: class {
    setSize(size: unknown) {
      calls.push(['setSize', size]);
    }
    syncRect() {}
    redraw(rebuildPaths: boolean, recalcAxes: boolean) {
      calls.push(['redraw', rebuildPaths, recalcAxes]);
    }
  },
}));

const { UPlotChart } = await import('./UPlotChart');

describe('the chart wrapper', () => {
  it('asks for the axes again on a redraw before a new size is committed, and only then', async () => {
    const chart = new UPlotChart({} as HTMLElement, {} as never, [[]] as never);
    chart.redraw();
    chart.setSize(460.7, 251.2);
    chart.redraw();
    chart.redraw(true);
    await Promise.resolve();
    chart.redraw();
    expect(calls).toEqual([
      ['redraw', false, false],
      ['setSize', { width: 460, height: 251 }],
      ['redraw', false, true],
      ['redraw', true, true],
      ['redraw', false, false],
    ]);
  });
});
