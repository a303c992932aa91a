// A recording saved in one run of the program opens in the next from what was kept with it
// when it was saved: the chart shows its overview, and every answer equals the one read from
// its rows once the kept summary is gone, as a file from before it would be read.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import { App, waitFor } from '../lib/harness.mjs';
import { waitForStartupLoad } from '../lib/page.mjs';
import { installCallCounter, pageCallsWithReplies, phSensor, pressureSensor, reloadPage, seedExperiment } from '../lib/history_fixtures.mjs';

const sql = (dir, query) => execFileSync('sqlite3', [path.join(dir, 'XNB_data.db'), query], { encoding: 'utf8' }).trim();
const row = (id) => `[data-experiment-row="${id}"]`;

describe('first opening of a saved recording', () => {
  const apps = [];
  after(async () => {
    for (const app of apps) await app.stop();
  });

  // A fresh start in `dir`, a click on the row, and the page's own replies once the overview is drawn.
  async function openFresh(dir, id) {
    const app = await App.start({ dir });
    apps.push(app);
    await app.connect();
    await installCallCounter(app);
    await reloadPage(app);
    await waitForStartupLoad(app);
    await waitFor('the experiment row', () => app.evaluate(`!!document.querySelector('${row(id)}')`));
    await app.evaluate(`document.querySelector('${row(id)}').click()`);
    const drawn = await waitFor(
      'the overview drawn',
      async () => {
        const [lod] = await pageCallsWithReplies(app, 'get_experiment_lod');
        const ended = (await pageCallsWithReplies(app, 'log_frontend_metric')).find(
          (c) => c.args.stage === 'history_heavy_work_end' && c.args.message.includes('"history_overview"'),
        );
        return lod?.replyAt && ended ? lod : null;
      },
      { timeoutMs: 120000 },
    );
    assert.equal(drawn.ok, true);
    const answers = await app.evaluate(`(async () => {
      const invoke = window.__quillmoorBridge.invoke;
      return {
        summary: await invoke('get_experiment_summary', { expId: ${id} }),
        overview: await invoke('get_experiment_lod', { expId: ${id}, maxPoints: 2000 }),
      };
    })()`);
    return { app, answers };
  }

  it('opens from the kept summary with the answers its rows give', async () => {
    const first = await App.start();
    apps.push(first);
    await first.connect();
    await waitForStartupLoad(first);
    const sensors = [phSensor(1, 'A1:B2:C3:D4:E5:11'), pressureSensor(2, 'A1:B2:C3:D4:E5:12')];
    const { id } = await seedExperiment(first, { name: '保存后打开', sensors, rowsPerSensor: 100_000 });
    await first.stop({ keepDir: true });
    apps.pop();
    assert.equal(sql(first.dir, `SELECT COUNT(*) FROM experiment_kept_summaries WHERE exp_id = ${id}`), '1');

    const kept = await openFresh(first.dir, id);
    assert.equal(kept.answers.summary.totalRows, 200_000);
    assert.deepEqual(Object.keys(kept.answers.overview).sort(), ['bp-2::pressure_kpa', 'ph-1::ph']);
    // The overview's budget, not every row.
    const points = kept.answers.overview['ph-1::ph'].time.length;
    assert.ok(points > 500 && points <= 2000, `${points} overview points`);
    await kept.app.screenshot('history-first-opening.png');
    await kept.app.stop({ keepDir: true });
    apps.pop();

    sql(first.dir, `DELETE FROM experiment_kept_summaries WHERE exp_id = ${id}`);
    const walked = await openFresh(first.dir, id);
    assert.deepEqual(kept.answers, walked.answers);
  });
});
