// A module pulled during a USB recording while the other records on: its chart stays, marked,
// while it is away, and once it is back its curve is broken where it sent nothing, live and in
// the stored experiment, while the other module's curve runs unbroken; the same when the other
// module is of its kind and the two curves share a chart; and a module that comes back leaves
// the selection, and with it the toolbar, on the card the teacher chose, its notice naming the
// module as its card does.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { waitFor } from '../lib/harness.mjs';
import { click } from '../lib/page.mjs';
import { ModulePair, PH, PH2, sentSamples, sql, startOnUsb, stopAndSaveAs } from '../lib/usb_session.mjs';

const AWAY_MARK = '（已断开）';

// Every chart in the window with its legend's curves and, per curve, where its colour is drawn
// on the plot: the columns holding it and the widest stretch without it between its first and
// last column (CSS pixels). A line bridging a drop-out leaves no such stretch.
const chartCurves = (app) =>
  app.evaluate(`(() => [...document.querySelectorAll('[data-chart-plot]')].map((plot) => {
    const root = plot.parentElement;
    const canvas = plot.querySelector('canvas');
    const over = plot.querySelector('.u-over');
    if (!canvas || !over) return { curves: [] };
    const ratio = canvas.width / canvas.getBoundingClientRect().width;
    const c = canvas.getBoundingClientRect();
    const o = over.getBoundingClientRect();
    const box = { x: Math.round((o.left - c.left) * ratio), y: Math.round((o.top - c.top) * ratio), w: Math.round(o.width * ratio), h: Math.round(o.height * ratio) };
    const pixels = canvas.getContext('2d').getImageData(box.x, box.y, box.w, box.h).data;
    const rows = [...root.querySelectorAll('[data-chart-legend-root] span[title]')];
    const curves = rows.map((span) => {
      const stroke = span.parentElement.querySelector('svg line').getAttribute('stroke');
      const probe = document.createElement('canvas').getContext('2d');
      probe.fillStyle = stroke;
      probe.fillRect(0, 0, 1, 1);
      const [r, g, b] = probe.getImageData(0, 0, 1, 1).data;
      const drawn = [];
      for (let x = 0; x < box.w; x++) {
        for (let y = 0; y < box.h; y++) {
          const i = (y * box.w + x) * 4;
          if (pixels[i + 3] > 160 && Math.abs(pixels[i] - r) + Math.abs(pixels[i + 1] - g) + Math.abs(pixels[i + 2] - b) < 60) {
            drawn.push(x);
            break;
          }
        }
      }
      let hole = 0;
      for (let k = 1; k < drawn.length; k++) hole = Math.max(hole, drawn[k] - drawn[k - 1] - 1);
      return { label: span.getAttribute('title'), columns: drawn.length, hole: hole / ratio };
    });
    return { curves, width: o.width };
  }))()`);

const curveOf = (charts, name) => charts.flatMap((c) => c.curves).find((k) => k.label.startsWith(name));

describe('a module pulled during a recording', () => {
  let modules;
  let app;
  before(async () => {
    modules = await ModulePair.start();
    app = await startOnUsb(modules.seamEnv());
  });
  after(async () => {
    await app?.stop();
    await modules?.stop();
  });

  it('keeps its chart while away and breaks its curve where it sent nothing, live and stored', async () => {
    await click(app, 'button[aria-label="开始采集"]');
    await waitFor('both collecting', () => sentSamples(modules.ph) >= 30 && sentSamples(modules.bp) >= 30, { timeoutMs: 60000 });
    const names = await waitFor('a chart of each module', async () => {
      const charts = await chartCurves(app);
      const labels = charts.flatMap((c) => c.curves.map((k) => k.label));
      return labels.length === 2 && labels;
    }, { timeoutMs: 60000, seen: async () => JSON.stringify(await chartCurves(app)) });
    const phName = names.find((n) => /ph/i.test(n)) ?? names[0];
    const bpName = names.find((n) => n !== phName);

    modules.ph.command('hangup');
    const away = await waitFor('the pH chart marked as away', async () => {
      const charts = await chartCurves(app);
      return curveOf(charts, phName)?.label.includes(AWAY_MARK) && charts;
    }, { timeoutMs: 60000, seen: async () => JSON.stringify(await chartCurves(app)) });
    assert.ok(curveOf(away, bpName), 'the pressure chart stays too');
    // Away long enough that the hole is wide on the chart: the other module's samples go on.
    const bpAt = sentSamples(modules.bp);
    await waitFor('6 s more of the pressure module', () => sentSamples(modules.bp) >= bpAt + 60, { timeoutMs: 60000 });
    await app.screenshot('usb_dropout_away.png');

    const ph = await modules.replace('ph');
    await waitFor('the pH module collecting again', () => sentSamples(ph) >= 40, { timeoutMs: 60000 });
    const live = await waitFor('the pH curve drawn again, unmarked', async () => {
      const charts = await chartCurves(app);
      const k = curveOf(charts, phName);
      return k && !k.label.includes(AWAY_MARK) && k.hole > 0 && charts;
    }, { timeoutMs: 60000, seen: async () => JSON.stringify(await chartCurves(app)) });
    await app.screenshot('usb_dropout_live.png');
    const livePh = curveOf(live, phName);
    const liveBp = curveOf(live, bpName);
    assert.ok(livePh.hole >= 40, `live pH curve: widest stretch without it ${livePh.hole} px (${JSON.stringify(live)})`);
    assert.ok(liveBp.hole < 8, `live pressure curve: widest stretch without it ${liveBp.hole} px (${JSON.stringify(live)})`);

    const saved = await stopAndSaveAs(app, '中途拔出');
    const times = sql(app, `select elapsed_time from sensor_data where exp_id=${saved.id} and mac_address='${PH.mac}' order by elapsed_time`).split('\n').map(Number);
    const widest = Math.max(...times.slice(1).map((t, i) => t - times[i]));
    assert.ok(widest > 4, `the stored pH samples leave a hole: widest step ${widest} s`);

    // The saved experiment is shown from the store: the same break in its curve.
    const stored = await waitFor('the stored curves drawn', async () => {
      const charts = await chartCurves(app);
      const k = curveOf(charts, phName);
      const b = curveOf(charts, bpName);
      return k && b && !k.label.includes(AWAY_MARK) && k.columns > 100 && b.columns > 100 && charts;
    }, { timeoutMs: 60000, seen: async () => JSON.stringify(await chartCurves(app)) });
    await app.screenshot('usb_dropout_stored.png');
    const storedPh = curveOf(stored, phName);
    const storedBp = curveOf(stored, bpName);
    assert.ok(storedPh.hole >= 40, `stored pH curve: widest stretch without it ${storedPh.hole} px (${JSON.stringify(stored)})`);
    assert.ok(storedBp.hole < 8, `stored pressure curve: widest stretch without it ${storedBp.hole} px (${JSON.stringify(stored)})`);
  });
});

describe('a module pulled while another of its kind records in the same chart', () => {
  let modules;
  let app;
  before(async () => {
    modules = await ModulePair.start({}, { second: PH2 });
    app = await startOnUsb(modules.seamEnv());
  });
  after(async () => {
    await app?.stop();
    await modules?.stop();
  });

  it('breaks only its curve where it sent nothing, live and stored', async () => {
    await click(app, 'button[aria-label="开始采集"]');
    await waitFor('both collecting', () => sentSamples(modules.ph) >= 30 && sentSamples(modules.bp) >= 30, { timeoutMs: 60000 });
    // The module that stays sends a level the other's curve never reaches, so neither hides the other.
    modules.bp.command('hold 4');
    await waitFor('both curves in one chart', async () => (await chartCurves(app)).some((c) => c.curves.length === 2), {
      timeoutMs: 60000,
      seen: async () => JSON.stringify(await chartCurves(app)),
    });

    modules.ph.command('hangup');
    const away = await waitFor('the pulled module marked as away', async () => {
      const curve = (await chartCurves(app)).flatMap((c) => c.curves).find((k) => k.label.includes(AWAY_MARK));
      return curve?.label.replace(AWAY_MARK, '').trim();
    }, { timeoutMs: 60000, seen: async () => JSON.stringify(await chartCurves(app)) });
    const staying = (await chartCurves(app)).flatMap((c) => c.curves).find((k) => !k.label.includes(AWAY_MARK)).label;
    const stayingAt = sentSamples(modules.bp);
    await waitFor('6 s more of the module that stays', () => sentSamples(modules.bp) >= stayingAt + 60, { timeoutMs: 60000 });

    const ph = await modules.replace('ph');
    await waitFor('the pulled module collecting again', () => sentSamples(ph) >= 40, { timeoutMs: 60000 });
    const live = await waitFor('its curve drawn again, unmarked', async () => {
      const charts = await chartCurves(app);
      const k = curveOf(charts, away);
      return k && !k.label.includes(AWAY_MARK) && k.columns > 100 && charts;
    }, { timeoutMs: 60000, seen: async () => JSON.stringify(await chartCurves(app)) });
    await app.screenshot('usb_dropout_shared_live.png');
    assert.ok(curveOf(live, away).hole >= 40, `live: the pulled module's curve, widest stretch without it (${JSON.stringify(live)})`);
    assert.ok(curveOf(live, staying).hole < 8, `live: the other curve, widest stretch without it (${JSON.stringify(live)})`);

    await stopAndSaveAs(app, '同类中途拔出');
    const stored = await waitFor('the stored curves drawn', async () => {
      const charts = await chartCurves(app);
      const k = curveOf(charts, away);
      const b = curveOf(charts, staying);
      return k && b && !k.label.includes(AWAY_MARK) && k.columns > 100 && b.columns > 100 && charts;
    }, { timeoutMs: 60000, seen: async () => JSON.stringify(await chartCurves(app)) });
    await app.screenshot('usb_dropout_shared_stored.png');
    assert.ok(curveOf(stored, away).hole >= 40, `stored: the pulled module's curve, widest stretch without it (${JSON.stringify(stored)})`);
    assert.ok(curveOf(stored, staying).hole < 8, `stored: the other curve, widest stretch without it (${JSON.stringify(stored)})`);
  });
});

describe('a module pulled and back while another card is selected', () => {
  let modules;
  let app;
  before(async () => {
    modules = await ModulePair.start();
    app = await startOnUsb(modules.seamEnv());
    // Every notice the window shows, in order (each stays for 3.2 s).
    await app.evaluate(`(() => {
      window.__notices = [];
      new MutationObserver(() => {
        const n = document.querySelector('[data-notice-tone]')?.textContent;
        if (n && window.__notices[window.__notices.length - 1] !== n) window.__notices.push(n);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    })()`);
  });
  after(async () => {
    await app?.stop();
    await modules?.stop();
  });

  const deviceRow = () => app.evaluate(`document.querySelector('[data-device-row]')?.innerText ?? ''`);
  const toolbar = () => app.evaluate(`[...document.querySelectorAll('[data-device-row] button')].map((b) => b.textContent.trim())`);
  const cardOf = (kind) => app.evaluate(`[...document.querySelectorAll('[data-sensor-card]')].find((c) => c.innerText.includes(${JSON.stringify(kind)}))?.innerText ?? ''`);

  it('keeps the pressure card selected and its actions in the toolbar, and names the pH module as its card does', async () => {
    await click(app, '[data-sensor-card] [role=button]', '气压');
    await waitFor('the pressure card selected', async () => (await deviceRow()).includes('当前选中设备: 气压传感器2'));
    const actions = ['压强设置', '波义耳', '变化率'];
    assert.deepEqual((await toolbar()).filter((t) => actions.includes(t)), actions);
    await click(app, 'button[aria-label="开始采集"]');
    await waitFor('both collecting', () => sentSamples(modules.ph) >= 30 && sentSamples(modules.bp) >= 30, { timeoutMs: 60000 });

    modules.ph.command('hangup');
    await waitFor('the pH card shown disconnected', async () => (await cardOf('pH')).includes('已断开'), { timeoutMs: 60000 });
    const ph = await modules.replace('ph');
    await waitFor('the pH module collecting again', () => sentSamples(ph) >= 40, { timeoutMs: 60000 });
    await waitFor('the pH card connected again', async () => !(await cardOf('pH')).includes('已断开'), { timeoutMs: 60000 });
    await app.screenshot('usb_dropout_selection_kept.png');
    const row = await deviceRow();
    assert.match(row, /当前选中设备: 气压传感器2/);
    assert.deepEqual((await toolbar()).filter((t) => actions.includes(t)), actions, `the toolbar: ${await toolbar()}`);

    const notices = await app.evaluate('window.__notices');
    assert.ok(notices.includes('pH 传感器1 USB 有线已断开'), `the notices: ${JSON.stringify(notices)}`);
    assert.ok(!notices.some((n) => n.includes(PH.name) || /Input\/output|read /.test(n)), `the notices: ${JSON.stringify(notices)}`);
  });
});
