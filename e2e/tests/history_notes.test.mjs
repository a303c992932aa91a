// Stored notes on a tiled history chart (an experiment with two sensor kinds), changed with the
// mouse in the program's window: drawn inside the plot, edited and deleted, and still so after
// the experiment is chosen again.
import assert from 'node:assert/strict';
import { before, describe, it } from 'node:test';
import { sleep, useApp, waitFor } from '../lib/harness.mjs';
import { click, pressAt, pressKey, typeText, waitForStartupLoad } from '../lib/page.mjs';
import { phSensor, pressureSensor, seedExperiment } from '../lib/history_fixtures.mjs';

const PH_MAC = 'A1:B2:C3:D4:E5:11';
const BP_MAC = 'A1:B2:C3:D4:E5:12';

describe('stored notes on a tiled history chart', () => {
  const app = useApp();
  let expId;
  before(async () => {
    await waitForStartupLoad(app);
    ({ id: expId } = await seedExperiment(app, { name: '注释实验', sensors: [phSensor(1, PH_MAC), pressureSensor(2, BP_MAC)], rowsPerSensor: 400, dt: 0.05 }));
    await seedExperiment(app, { name: '另一实验', sensors: [phSensor(1, PH_MAC)], rowsPerSensor: 50, dt: 0.05 });
    // Near the top of the pH curve's range, where a label drawn up and right would leave the plot.
    const ok = await app.invoke('replace_experiment_annotations', {
      expId,
      annotations: [
        { sensorIndex: 1, macAddress: PH_MAC, elapsedTime: 5, phValue: 14.86, text: '变色', color: '#EF4444' },
        { sensorIndex: 2, macAddress: BP_MAC, elapsedTime: 10, phValue: 12.28, text: '加压', color: '#EAB308' },
      ],
    });
    assert.equal(ok.ok, true, JSON.stringify(ok));
    await app.client.Page.reload();
    await waitFor('the page again', () => app.evaluate('!!window.__quillmoorBridge').catch(() => false));
    await waitForStartupLoad(app);
  });

  const choose = async () => {
    await click(app, '[data-experiment-row]', '注释实验');
    await waitFor('two tiled history charts', async () => (await app.evaluate(`Number(document.querySelector('[data-chart-grid]')?.dataset.chartCount ?? 0)`)) === 2, { timeoutMs: 60000 });
  };

  // Where a note's text was last drawn, in page pixels, with the plot box of its chart.
  const labelOf = (text) =>
    app.evaluate(`(() => {
      const hit = [...(window.__labels ?? [])].reverse().find((l) => l.text === ${JSON.stringify(text)} && l.canvas.isConnected);
      if (!hit) return null;
      const c = hit.canvas.getBoundingClientRect();
      const ratio = hit.canvas.width / c.width;
      const over = hit.canvas.closest('[data-chart-plot]').querySelector('.u-over').getBoundingClientRect();
      return { x: c.left + hit.x / ratio, y: c.top + hit.y / ratio, plot: { left: over.left, top: over.top, right: over.right, bottom: over.bottom } };
    })()`);
  // Where a note's dot (its point on the curve) was last drawn, in page pixels.
  const dotOf = (text) =>
    app.evaluate(`(() => {
      const all = window.__labels ?? [];
      for (let i = all.length - 1; i >= 0; i -= 1) {
        if (all[i].text !== ${JSON.stringify(text)} || !all[i].canvas.isConnected) continue;
        const dot = all.slice(i + 1).find((l) => l.dot && l.canvas === all[i].canvas);
        if (!dot) return null;
        const c = dot.canvas.getBoundingClientRect();
        const ratio = dot.canvas.width / c.width;
        return { x: c.left + dot.x / ratio, y: c.top + dot.y / ratio };
      }
      return null;
    })()`);
  const stored = async () => (await app.invoke('get_experiment_annotations', { expId })).value.map((a) => a.text).sort();

  // The page is reloaded by the hook above: install the recorder again on the new document.
  const installRecorder = () =>
    app.evaluate(`(() => {
      if (window.__labels) return true;
      window.__labels = [];
      const fill = CanvasRenderingContext2D.prototype.fillText;
      CanvasRenderingContext2D.prototype.fillText = function (text, x, y, ...rest) {
        window.__labels.push({ text: String(text), x, y, canvas: this.canvas });
        if (window.__labels.length > 4000) window.__labels.splice(0, 2000);
        return fill.call(this, text, x, y, ...rest);
      };
      // A note's dot is the arc drawn right after its text.
      const arc = CanvasRenderingContext2D.prototype.arc;
      CanvasRenderingContext2D.prototype.arc = function (x, y, ...rest) {
        window.__labels.push({ dot: true, x, y, canvas: this.canvas });
        return arc.call(this, x, y, ...rest);
      };
      return true;
    })()`);

  it('draws each note\'s text inside its plot', async () => {
    await installRecorder();
    await choose();
    for (const text of ['变色', '加压']) {
      const label = await waitFor(`the label "${text}"`, () => labelOf(text));
      const { plot } = label;
      assert.ok(label.x > plot.left && label.x < plot.right && label.y > plot.top && label.y < plot.bottom, `${text}: ${JSON.stringify(label)}`);
    }
    await app.screenshot('history_notes_labels.png');
  });

  it('edits one stored note and deletes the other; both stay so after choosing the experiment again', async () => {
    const edit = await labelOf('变色');
    await pressAt(app, edit, { button: 'right' });
    await waitFor('the edit popup', () => app.evaluate(`document.body.textContent.includes('编辑/删除注释')`));
    assert.equal(await app.evaluate(`document.activeElement?.tagName`), 'INPUT');
    await app.evaluate(`document.activeElement.select()`);
    await typeText(app, '变红');
    await click(app, '[aria-label="编辑/删除注释"] button', '保存');
    await waitFor('the edit stored', async () => (await stored()).join() === ['加压', '变红'].sort().join());

    const del = await waitFor('the other label', () => labelOf('加压'));
    await pressAt(app, del, { button: 'right' });
    await waitFor('the edit popup', () => app.evaluate(`document.body.textContent.includes('编辑/删除注释')`));
    await click(app, '[aria-label="编辑/删除注释"] button', '删除');
    await waitFor('the deletion stored', async () => (await stored()).join() === '变红');

    // Chosen again, after another one: read back from the store as it now is.
    await click(app, '[data-experiment-row]', '另一实验');
    await waitFor('the other experiment', async () => (await app.evaluate(`document.querySelector('[data-experiment-title]')?.textContent ?? ''`)).includes('另一实验'));
    await app.evaluate(`window.__labels = []`);
    await choose();
    await waitFor('the edited label drawn', () => labelOf('变红'));
    await sleep(300);
    assert.equal(await labelOf('加压'), null);
    await app.screenshot('history_notes_after.png');
  });

  it('gives the focus to the text field of a note placed with 标注, so typing goes into it', async () => {
    await click(app, 'button[title="标注"]');
    await waitFor('annotation mode', () => app.evaluate(`document.querySelector('button[title="标注"]')?.getAttribute('aria-pressed') === 'true'`));
    // The edited note sits on the pH curve: pressing a little right of its dot places a new one.
    const dot = await waitFor('the dot of "变红"', () => dotOf('变红'));
    await pressAt(app, { x: dot.x + 6, y: dot.y });
    const focus = () => app.evaluate(`({ popup: !!document.querySelector('[aria-label="添加注释"] input'), focused: document.activeElement?.outerHTML.slice(0, 80) ?? null })`);
    await waitFor('the new note\'s popup', async () => (await focus()).popup);
    const seen = await focus();
    assert.match(seen.focused ?? '', /输入实验现象/, JSON.stringify(seen));
    await typeText(app, '沉淀');
    await pressKey(app, 'Enter');
    await waitFor('the typed note stored', async () => (await stored()).includes('沉淀'));
  });
});
