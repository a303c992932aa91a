// A cabled module that says hello but answers no command, as a teacher meets it when switching
// "USB 有线" on: the alert names it as its card does with one plain sentence, and the command
// that went unanswered is in the runtime log, not in the window.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { waitFor } from '../lib/harness.mjs';
import { click, dialogText, runtimeLogs } from '../lib/page.mjs';
import { SimModule } from '../lib/sim_module.mjs';
import { PH, answerDialog, helloOf, startProgram } from '../lib/usb_session.mjs';

describe('a USB module that answers no command', () => {
  let sim;
  let app;
  before(async () => {
    // A hello and nothing more: no firmware behind it to acknowledge the set-up commands.
    sim = await SimModule.start({ hello: helloOf(PH.id, PH.name, PH.kind) });
    app = await startProgram(sim.seamEnv());
  });
  after(async () => {
    await app?.stop();
    await sim?.stop();
  });

  it('says in plain words that the module did not answer, the command going to the runtime log', async () => {
    await click(app, 'button[aria-label="设置"],button[title="设置"]');
    await click(app, '[data-settings-entry="usb"] [role=switch]');
    const text = await waitFor('the failure alert', async () => {
      const t = await dialogText(app);
      return t?.includes('USB连接失败') && t;
    }, { timeoutMs: 60000 });
    await app.screenshot('usb_connect_failure.png');
    assert.ok(text.includes('pH 传感器1：传感器没有应答，请检查连接或重启传感器后重试。'), text);
    assert.doesNotMatch(text, /ACK|timeout|set_|usb-|PHMeter_USB/);
    await answerDialog(app, '确定');
    const logs = JSON.stringify(await runtimeLogs(app));
    assert.match(logs, /usb_config_after_connect_failed/);
    assert.match(logs, /ACK\/ERROR timeout/);
  });
});
