// A stored lesson read in parts keeps its curve across the whole plot while the view moves past
// the detail read for it: a quick pan and a quick zoom out after a zoom to a tenth of its span,
// every frame drawn on the way read at the canvas for how much of the plot's width the curve
// leaves out at its ends. The lesson has samples all through the view, so none may be left out.
import assert from 'node:assert/strict';
import { before, describe, it } from 'node:test';
import { useApp, waitFor } from '../lib/harness.mjs';
import { click, waitForStartupLoad } from '../lib/page.mjs';
import { drawnCharts, forgetDrawnFrames, recordDrawnRuns, waitForDrawn } from '../lib/drawn_runs.mjs';
import { clearPageCalls, installCallCounter, pageCallsWithReplies, phSensor, seedExperiment } from '../lib/history_fixtures.mjs';

const plotCentre = (app) =>
  app.evaluate(
    `(() => { const r = document.querySelector('[data-main-chart] .u-over').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2, width: r.width }; })()`,
  );
const wheel = async (app, at, steps, deltaY) => {
  for (let k = 0; k < steps; k++) await app.client.Input.dispatchMouseEvent({ type: 'mouseWheel', x: at.x, y: at.y, deltaX: 0, deltaY });
};

// Once every detail the page asked for has come and the chart began a frame after the last reply.
async function detailDrawn(app) {
  const calls = await waitFor(
    'the details answered',
    async () => {
      const lod = await pageCallsWithReplies(app, 'get_experiment_lod');
      return lod.length > 0 && lod.every((c) => c.replyAt !== null) ? lod : null;
    },
    { timeoutMs: 60000 },
  );
  const last = Math.max(...calls.map((c) => c.replyAt));
  await waitForDrawn(app, 'a frame after the last detail', (seen) => seen[0]?.frameAt > last);
  return calls;
}

describe('a curve read in parts while the view moves', () => {
  const app = useApp();
  let id;
  before(async () => {
    await waitForStartupLoad(app);
    // 300,000 samples at 100 Hz (3,000 s): read as an overview and detail windows.
    ({ id } = await seedExperiment(app, { name: '五十分钟 100 Hz', sensors: [phSensor(1, 'A1:B2:C3:D4:E5:F8')], rowsPerSensor: 300_000 }));
    await installCallCounter(app);
    await recordDrawnRuns(app);
  });

  it('a quick pan and a quick zoom out past the read detail draw the curve to both edges of the plot in every frame', async () => {
    await click(app, `[data-experiment-row="${id}"]`);
    await waitForDrawn(app, 'the overview drawn', (seen) => seen.length === 1);
    const at = await plotCentre(app);
    // 22 wheel steps of 0.9 leave about a tenth of the span in view, and its detail is read.
    await clearPageCalls(app);
    await wheel(app, at, 22, -240);
    const zoomed = await detailDrawn(app);
    assert.ok(
      zoomed.some((c) => c.args.startTime > 0 && c.args.endTime - c.args.startTime < 600),
      JSON.stringify(zoomed.map((c) => c.args)),
    );

    await forgetDrawnFrames(app);
    await clearPageCalls(app);
    // Dragged by half the plot's width in quick steps, then six wheel steps out (the view grows
    // by three quarters), each past what the detail read holds.
    await app.client.Input.dispatchMouseEvent({ type: 'mousePressed', x: at.x, y: at.y, button: 'left', buttons: 1, clickCount: 1 });
    for (let k = 1; k <= 16; k++) {
      await app.client.Input.dispatchMouseEvent({ type: 'mouseMoved', x: at.x + (k * at.width) / 32, y: at.y, button: 'left', buttons: 1 });
    }
    await app.client.Input.dispatchMouseEvent({ type: 'mouseReleased', x: at.x + at.width / 2, y: at.y, button: 'left', buttons: 0, clickCount: 1 });
    await wheel(app, at, 6, 240);
    const moved = await detailDrawn(app);
    assert.ok(moved.length > 0, 'the moved view asks for its own detail');

    const [chart] = await drawnCharts(app);
    assert.ok(chart.reach.length >= 10, `frames drawn while the view moved: ${chart.reach.length}`);
    const short = chart.reach.map((missing, frame) => ({ frame, missing: Math.max(...missing) })).filter((f) => f.missing > 0.01);
    assert.deepEqual(short, [], `frames of ${chart.reach.length} whose curve leaves part of the plot out`);
    await app.screenshot('curve-reach-moved.png');
  });
});
