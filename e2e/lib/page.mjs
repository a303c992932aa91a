// Driving the interface like a user: real mouse presses and keys over the DevTools protocol,
// and small queries of what the page shows.
import { sleep, waitFor } from './harness.mjs';

// The centre of the first element matching the selector (and holding the text, when given).
export async function centreOf(app, selector, text) {
  const rect = await app.evaluate(`(() => {
    const els = [...document.querySelectorAll(${JSON.stringify(selector)})];
    const el = els.find((e) => ${JSON.stringify(text ?? null)} === null || e.textContent.includes(${JSON.stringify(text ?? '')}));
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  })()`);
  if (!rect) throw new Error(`nothing matches ${selector}${text ? ` with "${text}"` : ''}`);
  return rect;
}

export async function pressAt(app, { x, y }, { button = 'left' } = {}) {
  const { Input } = app.client;
  await Input.dispatchMouseEvent({ type: 'mouseMoved', x, y });
  await Input.dispatchMouseEvent({ type: 'mousePressed', x, y, button, clickCount: 1 });
  await Input.dispatchMouseEvent({ type: 'mouseReleased', x, y, button, clickCount: 1 });
  await sleep(50);
}

// A real press on the enabled button of `within` whose text is `text`, once it shows.
export async function pressButton(app, within, text) {
  const at = await waitFor(`the button "${text}" in ${within}`, () =>
    app.evaluate(`(() => {
      const b = [...document.querySelectorAll(${JSON.stringify(`${within} button`)})].find((e) => e.textContent.trim() === ${JSON.stringify(text)} && !e.disabled);
      if (!b) return null;
      const r = b.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    })()`),
  );
  await pressAt(app, at);
}

export async function click(app, selector, text, options) {
  await pressAt(app, await waitFor(`${selector} ${text ?? ''}`, () => centreOf(app, selector, text).catch(() => null)), options);
}

export async function typeText(app, text) {
  await app.client.Input.insertText({ text });
}

export async function pressKey(app, key) {
  const codes = { Enter: 13, Escape: 27 };
  const base = { key, code: key, windowsVirtualKeyCode: codes[key], nativeVirtualKeyCode: codes[key] };
  await app.client.Input.dispatchKeyEvent({ type: 'rawKeyDown', ...base, text: key === 'Enter' ? '\r' : undefined });
  await app.client.Input.dispatchKeyEvent({ type: 'keyUp', ...base });
  await sleep(50);
}

export const rowTexts = (app) =>
  app.evaluate(`[...document.querySelectorAll('[data-experiment-row]')].map((li) => li.textContent)`);

export const experimentTitle = (app) => app.evaluate(`document.querySelector('[data-experiment-title]')?.textContent`);

export const dialogText = (app) =>
  app.evaluate(`(() => { const d = document.querySelector('[role=dialog],[role=alertdialog]'); return d ? d.textContent : null; })()`);

// The Bluetooth connect dialog opens by itself while nothing is connected; suites about other
// parts of the page close it as a user would (it then stays closed). One that does not open
// is a failure, not a reason to go on: it would cover the page later.
export async function dismissConnectDialog(app) {
  const selector = '[role=dialog][aria-label="蓝牙配置"] button[aria-label="关闭"]';
  await waitFor('the connect dialog', () => app.evaluate(`!!document.querySelector(${JSON.stringify(selector)})`), {
    timeoutMs: 60000,
    seen: () => app.evaluate(`[...document.querySelectorAll('[role=dialog],[role=alertdialog]')].map((d) => d.getAttribute('aria-label') ?? d.textContent.slice(0, 80))`),
  });
  // The dialog's top stays put as its body grows, so one press on the × closes it.
  await click(app, selector);
  await waitFor('the connect dialog closed', async () => !(await app.evaluate(`!!document.querySelector(${JSON.stringify(selector)})`)));
}

// The sidebar after the start-up load: the demo rows are gone once it has answered.
export async function waitForStartupLoad(app) {
  await waitFor('the start-up load', async () => !(await rowTexts(app)).includes('565 → 2026-04-16 20:55'), { timeoutMs: 60000 });
  await dismissConnectDialog(app);
}

export async function runtimeLogs(app, limit = 2000) {
  const { ok, value, error } = await app.invoke('get_runtime_logs', { limit });
  if (!ok) throw new Error(error);
  return value;
}

// Notes every BLE link state the page hears from now on, with the time it came; answers the
// reader of the list.
export async function recordLinkEvents(app) {
  await app.evaluate(`(async () => {
    const log = (window.__links = []);
    await window.__quillmoorBridge.listen('ble_connection_state', (e) => log.push({ ...e.payload, at: Date.now() }));
  })()`);
  return () => app.evaluate('window.__links');
}

// Loads the page again, so the root mounts afresh and reads the store.
export async function reloadPage(app) {
  await app.evaluate(`delete window.__quillmoorBridge`);
  await app.client.Page.reload();
  await waitFor('the page again', () => app.evaluate('!!window.__quillmoorBridge').catch(() => false));
  await waitForStartupLoad(app);
}
