// The sensor cards tell the truth before any recording: idle readings move them, a module
// that hangs up is shown disconnected rather than frozen at its last number, and at three
// cards each value stays inside its card; through a paused recording every card stays live.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { App, repoRoot, sleep, waitFor } from '../lib/harness.mjs';
import { click } from '../lib/page.mjs';
import { SimModule } from '../lib/sim_module.mjs';
import { BP, helloOf, startOnUsb } from '../lib/usb_session.mjs';

const cards = (app) =>
  app.evaluate(`[...document.querySelectorAll('[data-sensor-card]')].map((card) => {
    const value = card.querySelector('[data-sensor-value]');
    const box = (e) => { const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom }; };
    return { text: card.innerText, value: value.textContent, card: box(card), valueBox: box(value), opacity: Number(getComputedStyle(value).opacity) };
  })`);
const values = async (app) => (await cards(app)).map((c) => c.value);

describe('sensor cards', () => {
  describe('three demo modules before any recording', () => {
    let app;
    before(async () => {
      app = await App.start({ env: { QUILLMOOR_BLE: `sim:${path.join(repoRoot, 'examples', 'classroom.json')}` } });
      await app.connect();
    });
    after(() => app?.stop());

    it('moves every card with the idle readings and keeps each value inside its card', async () => {
      const dialog = '[role=dialog][aria-label="蓝牙配置"]';
      await waitFor('the three modules ticked', () =>
        app.evaluate(`[...document.querySelectorAll('${dialog} input[type=checkbox]')].filter((c) => c.checked).length === 3`),
      );
      await click(app, `${dialog} button`, '确认接入 (3)');
      await waitFor('three cards', async () => (await values(app)).length === 3, { timeoutMs: 60000 });
      // Each card shows its module's reading (relative pressure 1.6 kPa, temperature 21.8 °C, pH 6.8,
      // drifting slowly), none left at zero, and the readings keep coming.
      const expected = [1.6, 21.8, 6.8];
      const first = await waitFor('every module\'s reading on its card', async () => {
        const v = (await values(app)).map(Number);
        return expected.every((e) => v.some((x) => Math.abs(x - e) < 1)) && v;
      }, { timeoutMs: 60000 });
      await waitFor('a card moving', async () => (await values(app)).some((t, i) => Number(t) !== first[i]), { timeoutMs: 60000 });
      assert.equal(await app.evaluate(`!!document.querySelector('button[title="正在采集"]')`), false, 'nothing is recording');

      await app.screenshot('cards_three.png');
      const chart = await app.evaluate(`(() => { const r = document.querySelector('[data-panel="sensors"]').getBoundingClientRect(); return { left: r.left, right: r.right }; })()`);
      for (const c of await cards(app)) {
        const inside = c.valueBox.left >= c.card.left && c.valueBox.right <= c.card.right && c.valueBox.top >= c.card.top && c.valueBox.bottom <= c.card.bottom;
        assert.ok(inside, `"${c.value}" at ${JSON.stringify(c.valueBox)} outside its card ${JSON.stringify(c.card)}`);
        assert.ok(c.card.right <= chart.right + 0.5 && c.card.left >= chart.left - 0.5, `card ${JSON.stringify(c.card)} outside the sensor panel ${JSON.stringify(chart)}`);
      }
    });
  });

  describe('three demo modules through a paused recording', () => {
    let app;
    before(async () => {
      app = await App.start({ env: { QUILLMOOR_BLE: `sim:${path.join(repoRoot, 'examples', 'classroom.json')}` } });
      await app.connect();
    });
    after(() => app?.stop());

    const byKind = async () => {
      const out = {};
      for (const c of await cards(app)) {
        const kind = c.text.includes('气压') ? 'pressure' : c.text.includes('温度') ? 'temperature' : 'ph';
        out[kind] = Number(c.value);
      }
      return out;
    };

    it('keeps every card on its module\'s reading through a 30 s pause, with no jump at the resume', { timeout: 300000 }, async () => {
      const dialog = '[role=dialog][aria-label="蓝牙配置"]';
      await waitFor('the three modules ticked', () =>
        app.evaluate(`[...document.querySelectorAll('${dialog} input[type=checkbox]')].filter((c) => c.checked).length === 3`),
      );
      await click(app, `${dialog} button`, '确认接入 (3)');
      await waitFor('three cards and the start enabled', async () => (await values(app)).length === 3 && app.evaluate(`document.querySelector('button[aria-label="开始采集"]')?.disabled === false`), {
        timeoutMs: 60000,
      });
      await click(app, 'button[aria-label="开始采集"]');
      await waitFor('the recording running', () => app.evaluate(`document.querySelector('button[aria-label="暂停记录"]')?.disabled === false`), { timeoutMs: 60000 });
      const running = await byKind();
      await waitFor('the pressure card moving while recording', async () => (await byKind()).pressure !== running.pressure, { timeoutMs: 60000 });

      await click(app, 'button[aria-label="暂停记录"]');
      await waitFor('the recording paused', () => app.evaluate(`!!document.querySelector('button[aria-label="继续记录"]')`));
      const pausedAt = Date.now();
      const atPause = await byKind();
      // The cards read every half second through the pause: each one's distinct values.
      const seen = { pressure: new Set([atPause.pressure]), temperature: new Set([atPause.temperature]), ph: new Set([atPause.ph]) };
      while (Date.now() - pausedAt < 30000 || Object.values(seen).some((v) => v.size < 2)) {
        assert.ok(Date.now() - pausedAt < 120000, `cards still at their value of the pause after 2 min: ${JSON.stringify(Object.fromEntries(Object.entries(seen).map(([k, v]) => [k, [...v]])))}`);
        const now = await byKind();
        for (const k of Object.keys(seen)) seen[k].add(now[k]);
        await sleep(500);
      }
      await app.screenshot('cards_paused.png');
      // The pressure module moves 0.01 kPa a second: its card took many readings in the pause.
      assert.ok(seen.pressure.size >= 10, `pressure card values in the pause: ${[...seen.pressure]}`);

      const beforeResume = (await byKind()).pressure;
      await click(app, 'button[aria-label="继续记录"]');
      await waitFor('the recording running again', () => app.evaluate(`!!document.querySelector('button[aria-label="暂停记录"]')`));
      const afterResume = await waitFor('the pressure card moving after the resume', async () => {
        const v = (await byKind()).pressure;
        return v !== beforeResume && v;
      }, { timeoutMs: 60000 });
      assert.ok(Math.abs(afterResume - beforeResume) <= 0.05, `the pressure card went from ${beforeResume} to ${afterResume} kPa at the resume`);
    });
  });

  describe('a USB pressure module', () => {
    let sim;
    let app;
    before(async () => {
      sim = await SimModule.start({ hello: helloOf(BP.id, BP.name, BP.kind), firmware: BP.kind });
      app = await startOnUsb(sim.seamEnv());
    });
    after(async () => {
      await app?.stop();
      await sim?.stop();
    });

    it('reads before any recording and shows the card disconnected once the module hangs up', async () => {
      const first = await waitFor('a pressure reading on the card', async () => {
        const v = await values(app);
        return v.length === 1 && Number(v[0]) > 0 && v;
      }, { timeoutMs: 60000 });
      await waitFor('the card moving', async () => (await values(app))[0] !== first[0], { timeoutMs: 60000 });
      assert.ok(!(await cards(app))[0].text.includes('已断开'));

      sim.command('hangup');
      const [card] = await waitFor('the card shown disconnected', async () => {
        const c = await cards(app);
        return c.length === 1 && c[0].text.includes('已断开') && c;
      }, { timeoutMs: 60000 });
      assert.ok(card.opacity < 0.6, `the last value is dimmed (opacity ${card.opacity})`);
      await app.screenshot('cards_disconnected.png');
    });
  });
});
