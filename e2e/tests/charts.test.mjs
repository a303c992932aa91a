// The chart card in the program's own web engine, fed by the chart development page (fake pH
// curves), driven with real mouse events over DevTools.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import { repoRoot, useApp, waitFor } from '../lib/harness.mjs';

const demoDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmoor-chart-demo-'));

async function buildDemo() {
  await promisify(execFile)('npx', ['vite', 'build', '--config', 'vite.demo.config.ts', '--logLevel', 'error'], {
    cwd: path.join(repoRoot, 'ui'),
    env: { ...process.env, CHART_DEMO_OUT: demoDir },
  });
  return {
    css: fs.readFileSync(path.join(demoDir, 'quillmoor-ui.css'), 'utf8'),
    js: fs.readFileSync(path.join(demoDir, 'chart-demo.js'), 'utf8'),
  };
}

describe('the chart card', () => {
  const app = useApp();
  let demo;
  before(async () => {
    demo = await buildDemo();
  });
  after(() => fs.rmSync(demoDir, { recursive: true, force: true }));

  // A fresh page showing the demo; every text drawn on a canvas is written down.
  async function show(query) {
    await app.client.Page.reload();
    await waitFor('the reloaded page', () => app.evaluate('document.readyState === "complete" && !!document.getElementById("root")'));
    await app.evaluate(`(() => {
      window.__fillTexts = [];
      const fill = CanvasRenderingContext2D.prototype.fillText;
      CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
        window.__fillTexts.push(String(text));
        return fill.call(this, text, ...rest);
      };
      const style = document.createElement('style');
      style.textContent = ${JSON.stringify(demo.css)};
      document.head.appendChild(style);
      window.__chartDemoQuery = ${JSON.stringify(query)};
    })()`);
    await app.client.Runtime.evaluate({ expression: demo.js });
    // The application's own charts and buttons leave the document, so every query finds the demo's.
    await app.evaluate('document.getElementById("root")?.remove(), true');
    await waitFor('the chart canvas', () => app.evaluate('!!document.querySelector("[data-chart-card] canvas")'));
    await waitFor('the first frame', () => app.evaluate('window.__fillTexts.some((t) => t.startsWith("X: "))'));
  }

  // The texts of the newest frame: each frame starts with the horizontal axis title.
  const lastFrame = (texts) => texts.slice(texts.findLastIndex((t) => t.startsWith('X: ')));
  // The texts drawn on canvases since `action`, once two of the page's frames have passed
  // (the chart draws once per frame; a streaming one draws again on its own) and one that
  // `shows` what the action asks for is drawn: on a busy machine the frames that follow an
  // input may still be drawn from the state before it.
  const drawnTexts = async (action = async () => {}, shows = () => true) => {
    await app.evaluate('window.__fillTexts = []');
    await action();
    await app.evaluate('new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))');
    return waitFor('a frame drawn', async () => {
      const texts = await app.evaluate('window.__fillTexts');
      return texts.some((t) => t.startsWith('X: ')) && shows(lastFrame(texts)) && texts;
    }, { seen: async () => lastFrame(await app.evaluate('window.__fillTexts')) });
  };

  const mouse = (type, x, y, extra = {}) => app.client.Input.dispatchMouseEvent({ type, x, y, ...extra });
  async function rightDrag(x0, x1, y) {
    await mouse('mousePressed', x0, y, { button: 'right', buttons: 2, clickCount: 1 });
    for (let x = x0; x <= x1; x += 40) await mouse('mouseMoved', x, y, { button: 'right', buttons: 2 });
    await mouse('mouseMoved', x1, y, { button: 'right', buttons: 2 });
    await mouse('mouseReleased', x1, y, { button: 'right', buttons: 0, clickCount: 1 });
  }
  // A click on the button showing `text`, once it shows: a menu or a dialog opens a frame or
  // an answer after the input that asks for it.
  const click = (text) =>
    waitFor(`the button "${text}"`, () =>
      app.evaluate(`(() => { const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === ${JSON.stringify(text)}); b?.click(); return !!b; })()`),
    );
  const panelShown = () => app.evaluate('!!document.querySelector("[data-selection-panel]")');
  const plotBox = () =>
    app.evaluate('(() => { const r = document.querySelector("[data-chart-card] .u-over").getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width, height: r.height }; })()');

  it('names its axes and shows the first 15 s of a recording', async () => {
    await show('?stream=1&seconds=5');
    const texts = await drawnTexts();
    assert.ok(texts.includes('X: 时间（s）'), texts.join(' '));
    assert.ok(texts.includes('Y: pH值'));
    assert.ok(texts.includes('15.0') && !texts.includes('15.5'), texts.join(' '));
  });

  it('stops following on a wheel step and follows again on a double click', async () => {
    await show('?stream=1&seconds=5');
    const box = await plotBox();
    const x = box.left + box.width / 2;
    const y = box.top + box.height / 2;
    const zoomed = await drawnTexts(
      () => app.client.Input.dispatchMouseEvent({ type: 'mouseWheel', x, y, deltaX: 0, deltaY: -120 }),
      (frame) => frame.includes('Y: pH值') && !frame.includes('15.0'),
    );
    assert.ok(!lastFrame(zoomed).includes('15.0'), lastFrame(zoomed).join(' '));
    const following = await drawnTexts(
      async () => {
        await mouse('mousePressed', x, y, { button: 'left', buttons: 1, clickCount: 2 });
        await mouse('mouseReleased', x, y, { button: 'left', buttons: 0, clickCount: 2 });
      },
      (frame) => frame.includes('15.0'),
    );
    assert.ok(lastFrame(following).includes('15.0'), lastFrame(following).join(' '));
  });

  it('analyses a right-dragged range with the numbers of the curve itself', async () => {
    await show('');
    const box = await plotBox();
    await rightDrag(box.left + box.width * 0.3, box.left + box.width * 0.6, box.top + box.height / 2);
    assert.ok(await click('数据统计'));
    const panel = await waitFor('the statistics', async () => {
      const text = await app.evaluate('document.querySelector("[data-selection-panel]")?.innerText ?? ""');
      return /x-范围：/.test(text) && text;
    });
    const [, lo, hi] = /x-范围：([\d.-]+) - ([\d.-]+) s/.exec(panel).map(Number);
    const expected = await app.evaluate(`(() => window.__chartDemoSeries.map((s) => {
      const ys = s.points.filter((p) => p.t >= ${lo} && p.t <= ${hi}).map((p) => p.value);
      return { label: s.label, count: ys.length, mean: (ys.reduce((a, b) => a + b, 0) / ys.length).toFixed(3) };
    }))()`);
    for (const e of expected) {
      const block = panel.slice(panel.indexOf(e.label));
      assert.match(block, new RegExp(`样本：${e.count}\\s+平均值：${e.mean}`), panel);
    }

    await rightDrag(box.left + box.width * 0.1, box.left + box.width * 0.25, box.top + box.height / 2);
    assert.ok(await click('线性拟合'));
    assert.ok(await click('应用'));
    const fit = await waitFor('the fit', async () => {
      const text = await app.evaluate('[...document.querySelectorAll("[data-selection-panel]")].map((p) => p.innerText).join("\\n")');
      return /线性拟合 · 选区 2/.test(text) && text;
    });
    assert.match(fit, /线性拟合 · 选区 2/);
    assert.match(fit, /R²：\d\.\d{4}/);
  });

  it('exchanges X and Y, dropping the selections', async () => {
    await show('');
    const box = await plotBox();
    await rightDrag(box.left + box.width * 0.3, box.left + box.width * 0.6, box.top + box.height / 2);
    assert.ok(await click('浏览积分'));
    assert.ok(await waitFor('the integral panel', panelShown));
    const texts = await drawnTexts(
      async () => assert.ok(await click('X/Y')),
      (frame) => frame.includes('X: pH值') && frame.includes('Y: 时间（s）'),
    );
    assert.ok(texts.includes('X: pH值') && texts.includes('Y: 时间（s）'), texts.join(' '));
    // The selections are dropped once the exchanged axes are in place, a render later.
    await waitFor('the selections dropped', async () => !(await panelShown()));
  });

  it('takes the application theme in both modes, kept selection included', async () => {
    const expected = {
      dark: { card: 'rgb(28, 28, 30)', title: 'rgb(244, 244, 245)', button: 'rgb(228, 228, 231)' },
      light: { card: 'rgb(255, 255, 255)', title: 'rgb(17, 24, 39)', button: 'rgb(31, 41, 55)' },
    };
    for (const theme of ['dark', 'light']) {
      await show(`?theme=${theme}`);
      const box = await plotBox();
      await rightDrag(box.left + box.width * 0.3, box.left + box.width * 0.6, box.top + box.height / 2);
      assert.ok(await click('数据统计'));
      await waitFor('the kept selection', panelShown);
      const colours = await app.evaluate(`(() => {
        const card = document.querySelector('[data-chart-card]');
        const button = [...card.querySelectorAll('button')].find((b) => b.textContent.trim() === 'X/Y');
        return { card: getComputedStyle(card).backgroundColor, title: getComputedStyle(card.querySelector('h2')).color, button: getComputedStyle(button).color };
      })()`);
      assert.deepEqual(colours, expected[theme], theme);
      await app.screenshot(`chart-card-${theme}.png`);
    }
  });

  it('draws again at a new pixel ratio and leaves a screenshot that is not blank', async () => {
    await show('');
    const before = await app.evaluate('document.querySelector("[data-chart-card] canvas").width');
    // The library re-reads the ratio only when the viewport size changes with it.
    await app.client.Emulation.setDeviceMetricsOverride({ width: 1600, height: 900, deviceScaleFactor: 2, mobile: false });
    await waitFor('the canvas at twice the ratio', async () => (await app.evaluate('document.querySelector("[data-chart-card] canvas").width')) > before * 1.5);
    await app.client.Emulation.clearDeviceMetricsOverride();
    // Drawn again at the old ratio: a shot taken before the redraw may be blank, so shots are
    // taken until one is not.
    let size = 0;
    await waitFor('a screenshot that is not blank', async () => (size = fs.statSync(await app.screenshot('chart-card.png')).size) > 40000, {
      intervalMs: 500,
      seen: () => `a screenshot of ${size} bytes`,
    });
  });
});
