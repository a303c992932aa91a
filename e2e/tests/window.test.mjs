import assert from 'node:assert/strict';
import fs from 'node:fs';
import { describe, it } from 'node:test';
import { useApp, waitFor } from '../lib/harness.mjs';

describe('the main window', () => {
  const app = useApp();

  it('is titled Quillmoor and opens at 1720 x 980', async () => {
    const id = await app.windowId();
    assert.equal((await app.x('xdotool', 'getwindowname', id)).trim(), 'Quillmoor');
    assert.deepEqual(await app.windowGeometry(id), { width: 1720, height: 980 });
  });

  it('leaves a screenshot with the test output', async () => {
    // The bridge answers while the first render is still being built: wait for the page itself.
    await waitFor('the page drawn', () => app.evaluate(`!!document.querySelector('[data-app-frame]')`));
    const file = await app.screenshot('main-window.png');
    const png = fs.readFileSync(file);
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    // width and height from the IHDR chunk: the page fills the window
    assert.equal(png.readUInt32BE(16), 1720);
    assert.ok(png.readUInt32BE(20) > 900);
  });

  it('cannot be made smaller than 1280 x 640', async () => {
    const id = await app.windowId();
    const hints = await app.x('xprop', '-id', id, 'WM_NORMAL_HINTS');
    assert.match(hints, /program specified minimum size: 1280 by 640/);

    // The asked size is refused: the window ends at its minimum or above, however long the
    // window manager and the toolkit take to settle it.
    await app.x('xdotool', 'windowsize', '--sync', id, 1000, 600).catch(() => {});
    let shrunk;
    await waitFor('the window held at its minimum size', async () => {
      shrunk = await app.windowGeometry(id);
      return shrunk.width >= 1280 && shrunk.height >= 640;
    }, { seen: () => shrunk });

    await app.x('xdotool', 'windowsize', '--sync', id, 1500, 900).catch(() => {});
    await waitFor('the window to grow', async () => {
      const g = await app.windowGeometry(id);
      return g.width === 1500 && g.height === 900;
    });
  });

  it('shows the index page from the embedded scheme', async () => {
    const page = await app.evaluate(`({
      href: location.href,
      title: document.title,
      lang: document.documentElement.lang,
      root: !!document.getElementById('root'),
      script: document.querySelector('script[type=module]')?.getAttribute('src'),
      background: getComputedStyle(document.body).backgroundColor,
      guard: performance.__quillmoorPerformanceMeasureGuardInstalled === true,
    })`);
    assert.equal(page.href, 'quillmoor://app/index.html');
    assert.equal(page.title, '无标题实验 · Corvantis');
    assert.equal(page.lang, 'en');
    assert.ok(page.root);
    assert.match(page.script, /^\.\/assets\/index-[\w-]+\.js$/);
    assert.equal(page.background, 'rgb(18, 18, 18)');
    assert.ok(page.guard);
    const logo = await app.evaluate(`new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve([img.naturalWidth, img.naturalHeight]);
      img.onerror = () => resolve('failed');
      img.src = document.querySelector('link[rel=icon]').href;
    })`);
    assert.deepEqual(logo, [1254, 1254]);
  });

  it('shows no browser menu of its own on a right click', async () => {
    const id = await app.windowId();
    const windows = async () => (await app.x('xdotool', 'search', '--onlyvisible', '--class', 'quillmoor')).trim().split('\n').filter(Boolean);
    const before = await windows();
    await app.evaluate(`window.__rightClicks = 0; addEventListener('contextmenu', () => (window.__rightClicks += 1), true); true`);
    // A bare part of the top panel, where the app has no menu of its own.
    await app.x('xdotool', 'mousemove', '--window', id, '860', '12', 'click', '3');
    await waitFor('the page to see the right click', () => app.evaluate('window.__rightClicks > 0'));
    // A menu would be up by the time the page has drawn twice more.
    await app.evaluate('new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))');
    assert.deepEqual(await windows(), before);
    await app.x('xdotool', 'key', 'Escape');
  });

  it('is back on the app when sent to about:blank', async () => {
    await app.evaluate(`window.__before = true; location.href = 'about:blank'; true`);
    // A fresh document on the app's own page, not the one that was sent away.
    await waitFor('the app again', () =>
      app.evaluate(`!window.__before && location.href === 'quillmoor://app/index.html' && !!window.__quillmoorBridge`).catch(() => false),
    );
  });

  it('ends the process when it is closed', async () => {
    const id = await app.windowId();
    await app.x('xdotool', 'windowactivate', '--sync', id);
    await app.x('xdotool', 'key', '--clearmodifiers', 'alt+F4');
    const exit = await app.waitForExit(60000);
    assert.deepEqual(exit, { code: 0, signal: null });
  });
});
