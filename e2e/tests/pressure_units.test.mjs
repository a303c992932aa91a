// The pressure display unit in the program's window: "atm" chosen in "压强显示设置" is what the
// pressure card and the chart's axis show, live and in the recording made with it.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { sleep, waitFor } from '../lib/harness.mjs';
import { SimModule, usbPortsEnv } from '../lib/sim_module.mjs';
import { click, dialogText, experimentTitle, pressAt, pressButton, typeText } from '../lib/page.mjs';
import { answerDialog, BP, helloOf, sql, startOnUsb, stopAndSaveAs, typeInDialog } from '../lib/usb_session.mjs';

describe('the pressure display unit', () => {
  let app;
  let sim;
  before(async () => {
    sim = await SimModule.start({ hello: helloOf(BP.id, BP.name, BP.kind), firmware: 'pressure' });
    app = await startOnUsb(usbPortsEnv([sim.path]));
    await waitFor('the pressure card', () => app.evaluate(`document.querySelectorAll('[data-sensor-card]').length === 1`), { timeoutMs: 60000 });
  });
  after(async () => {
    await app?.stop();
    await sim?.stop();
  });

  const cardTitle = () => app.evaluate(`document.querySelector('[data-sensor-card] [data-sensor-value]')?.closest('[title]')?.getAttribute('title') ?? ''`);
  const cardValue = () => app.evaluate(`Number(document.querySelector('[data-sensor-card] [data-sensor-value]')?.textContent)`);
  // The vertical axis title of the chart's latest drawing (a still history chart draws once).
  const yAxisTitle = async () => {
    await app.evaluate(`(() => { if (window.__axisHook) return; window.__axisHook = true; const f = CanvasRenderingContext2D.prototype.fillText; CanvasRenderingContext2D.prototype.fillText = function (t, ...r) { const s = String(t); if (s.startsWith('Y: ')) window.__lastAxisTitle = s; return f.call(this, t, ...r); }; })()`);
    return waitFor('a drawn vertical axis title', () => app.evaluate('window.__lastAxisTitle ?? null'));
  };

  async function chooseUnit(unit) {
    // With an experiment selected the button is greyed until its history has been read: a press
    // before that opens nothing.
    await pressButton(app, '[data-device-row]', '压强设置');
    await waitFor('the settings dialog', () => app.evaluate(`document.body.textContent.includes('压强显示设置')`));
    // exactly the unit's button ("Pa" is also inside "kPa" and "hPa")
    await pressAt(app, await waitFor(`the ${unit} button`, () => app.evaluate(`(() => {
      const b = [...document.querySelectorAll('[role=dialog] button')].find((e) => e.textContent.trim() === ${JSON.stringify(unit)});
      const r = b?.getBoundingClientRect();
      return r ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : null;
    })()`)));
    await click(app, 'button', '应用');
    await waitFor('the dialog closed', async () => !(await app.evaluate(`document.body.textContent.includes('原始采样始终保存为相对压强')`)));
  }

  it('shows "atm" on the card and the axis live, and keeps it while recording and in the saved history', async () => {
    assert.match(await yAxisTitle(), /kPa/);
    await chooseUnit('atm');
    await waitFor('atm on the card', async () => (await cardTitle()).includes('atm'));
    // 1.0–2.0 kPa of relative pressure is about 0.01–0.02 atm
    await waitFor('a value in atm', async () => Math.abs(await cardValue()) < 0.1);
    await waitFor('atm on the axis', async () => /atm/.test(await yAxisTitle()));
    await app.screenshot('pressure_atm_live.png');

    await click(app, 'button[aria-label="开始采集"]');
    await waitFor('collecting', () => sim.lines.some((l) => l.startsWith('{"sent"')), { timeoutMs: 60000 });
    await sleep(1500);
    assert.match(await cardTitle(), /atm/);
    assert.match(await yAxisTitle(), /atm/);
    await stopAndSaveAs(app, '大气压单位');
    await waitFor('atm on the history axis', async () => /atm/.test(await yAxisTitle()), { timeoutMs: 60000 });
    await app.screenshot('pressure_atm_history.png');
  });

  // The unit stored with an experiment, as the history loader reads it.
  const storedUnits = async (expId) => (await app.invoke('get_experiment_sensor_meta', { expId })).value.map((m) => m.pressureDisplayUnit);

  it('with the recorded experiment selected, a new unit is stored with it and its history is drawn in it; the next recording keeps atm', async () => {
    const saved = (await app.invoke('get_all_experiments')).value.find((e) => e.name === '大气压单位');
    assert.deepEqual(await storedUnits(saved.id), ['atm']);
    // Back to live with a press on the bare list, then the recording chosen from it, as a teacher
    // opens an earlier lesson's recording.
    const title = () => app.evaluate(`document.querySelector('[data-experiment-title]')?.textContent ?? ''`);
    const bare = await app.evaluate(`(() => { const r = document.querySelector('[data-experiment-row]').parentElement.getBoundingClientRect(); return { x: r.left + 20, y: r.bottom - 20 }; })()`);
    await pressAt(app, bare);
    await waitFor('no experiment selected', async () => (await title()).includes('未选中'));
    await click(app, '[data-experiment-row]', '大气压单位');
    await waitFor('the experiment selected', async () => (await title()).includes('大气压单位'));
    for (const unit of ['kPa', 'atm']) {
      await chooseUnit(unit);
      await waitFor(`${unit} stored with the experiment`, async () => (await storedUnits(saved.id)).join() === unit);
      await waitFor(`the history read again in ${unit}`, async () => (await yAxisTitle()).includes(unit));
      await waitFor(`${unit} on the card`, async () => (await cardTitle()).includes(unit));
    }

    // A second recording, after the first, back in the live view: live in atm, and saved in atm.
    await pressAt(app, bare);
    await waitFor('the live view again', async () => (await title()).includes('未选中'));
    await click(app, 'button[aria-label="开始采集"]');
    const sentBefore = sim.lines.filter((l) => l.startsWith('{"sent"')).length;
    await waitFor('collecting again', () => sim.lines.filter((l) => l.startsWith('{"sent"')).length > sentBefore + 2, { timeoutMs: 60000 });
    await waitFor('atm on the live axis', async () => (await yAxisTitle()).includes('atm'));
    assert.match(await cardTitle(), /atm/);
    await waitFor('a live value in atm', async () => Math.abs(await cardValue()) < 0.1);
    const second = await stopAndSaveAs(app, '第二次大气压');
    assert.deepEqual(await storedUnits(second.id), ['atm']);
    await waitFor('atm on the second history axis', async () => (await yAxisTitle()).includes('atm'), { timeoutMs: 60000 });
  });

  // Opens a new note's field on the curve through "标注": the press walks down the plot at a
  // fraction of its width until it lands close enough to a sample. The field's caption names
  // the sample's value as drawn.
  async function openNoteOnCurve(across = 0.08) {
    const box = await app.evaluate(`(() => { const r = document.querySelector('[data-chart-card] .u-over').getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; })()`);
    const field = () => app.evaluate(`!!document.querySelector('[aria-label="添加注释"] input')`);
    let opened = false;
    for (let y = box.y + 4; y < box.y + box.h && !opened; y += 20) {
      await click(app, '[data-chart-card] button[title="标注"]');
      await pressAt(app, { x: box.x + box.w * across, y });
      opened = await field();
    }
    assert.ok(opened, 'the note field opened');
    return app.evaluate(`document.querySelector('[aria-label="添加注释"]').textContent`);
  }

  it('a note placed on the pressure curve shown in Pa during a recording lies on the curve once saved', async () => {
    const bare = await app.evaluate(`(() => { const r = document.querySelector('[data-experiment-row]').parentElement.getBoundingClientRect(); return { x: r.left + 20, y: r.bottom - 20 }; })()`);
    await pressAt(app, bare);
    await waitFor('the live view', async () => (await experimentTitle(app))?.includes('未选中'));
    await chooseUnit('Pa');
    await waitFor('Pa on the axis', async () => /[(（]Pa[)）]/.test(await yAxisTitle()));
    await click(app, 'button[title="新建实验"]');
    await waitFor('the name prompt', async () => (await dialogText(app))?.includes('请输入实验名称'));
    await typeInDialog(app, '帕斯卡注释');
    await answerDialog(app, '创建');
    await waitFor('the new experiment shown', async () => (await experimentTitle(app))?.includes('帕斯卡注释'));
    await click(app, 'button[aria-label="开始采集"]');
    const sentBefore = sim.lines.filter((l) => l.startsWith('{"sent"')).length;
    await waitFor('two seconds recorded', () => sim.lines.filter((l) => l.startsWith('{"sent"')).length > sentBefore + 20, { timeoutMs: 60000 });

    const caption = await openNoteOnCurve();
    await click(app, '[aria-label="添加注释"] input');
    await typeText(app, '加压');
    await click(app, '[aria-label="添加注释"] button', '确认');
    await waitFor('the note placed', async () => !(await app.evaluate(`!!document.querySelector('[aria-label="添加注释"]')`)));

    await click(app, 'button[aria-label="结束采集"]');
    const saved = await waitFor('the recording saved into the new experiment', async () => {
      const r = await app.invoke('get_all_experiments');
      const row = r.ok && r.value.find((e) => e.name === '帕斯卡注释');
      return row && Number(sql(app, `select count(*) from sensor_data where exp_id=${row.id}`)) > 0 && row;
    }, { timeoutMs: 60000, seen: async () => ({ dialog: await dialogText(app), rows: sql(app, 'select e.id, e.exp_name, e.record_state, count(d.id) from experiments e left join sensor_data d on d.exp_id = e.id group by e.id') }) });
    const [note] = (await app.invoke('get_experiment_annotations', { expId: Number(saved.id) })).value;
    // Stored as the samples are, in kPa of relative pressure: inside the recorded curve's range.
    const [min, max] = sql(app, `select min(value), max(value) from sensor_data where exp_id=${saved.id}`).split('|').map(Number);
    assert.ok(note && note.phValue >= min - 0.2 && note.phValue <= max + 0.2, `note at ${note?.phValue} (${caption}), curve ${min}..${max} kPa`);
    // The saved recording, shown at once, is drawn in Pa as it was recorded: a sample's value
    // at the note's place reads in the thousands, not as kPa.
    const drawn = await openNoteOnCurve(0.5);
    const value = Number(/相对压强: ([-\d.]+)/.exec(drawn)?.[1]);
    assert.ok(value > 500 && value < 2500, drawn);
    await click(app, '[aria-label="添加注释"] button', '取消');
    await app.screenshot('pressure_note_pa_saved.png');
  });
});
