// A sensor renamed on its card while two USB modules record: the name reaches the recording's
// draft while it runs, is written once rather than with every batch of samples, and is still
// in the file after the program is killed mid-recording.
import assert from 'node:assert/strict';
import { after, describe, it } from 'node:test';
import { waitFor } from '../lib/harness.mjs';
import { click, dialogText } from '../lib/page.mjs';
import { BP, ModulePair, PH, answerDialog, sentSamples, sql, startOnUsb, typeInDialog } from '../lib/usb_session.mjs';

const NEW_NAME = '烧杯A酸度';

describe('the running recording keeps a renamed sensor', () => {
  const cleanup = [];
  after(async () => {
    for (const f of cleanup.reverse()) await f();
  });

  it('stores the new name in the draft at once and keeps it through a SIGKILL', async () => {
    const modules = await ModulePair.start();
    cleanup.push(() => modules.stop());
    const app = await startOnUsb(modules.seamEnv());
    cleanup.push(() => app.stop());
    await click(app, 'button[aria-label="开始采集"]');
    const draftId = await waitFor('the recording draft', () => sql(app, "select id from experiments where record_state <> 'completed'"), {
      seen: () => sql(app, 'select id, record_state from experiments'),
    });
    const metaOf = (mac) => sql(app, `select id || '|' || coalesce(display_name, '') from experiment_sensor_meta where exp_id=${draftId} and mac_address='${mac}'`);
    await waitFor('both modules in the draft meta', () => metaOf(PH.mac) && metaOf(BP.mac), {
      seen: () => sql(app, `select mac_address, display_name from experiment_sensor_meta where exp_id=${draftId}`),
    });
    const bpBefore = metaOf(BP.mac);

    const card = await waitFor('the pH card', () =>
      app.evaluate(`[...document.querySelectorAll('[data-sensor-card]')].map((c) => c.getAttribute('data-sensor-card')).find((id) =>
        document.querySelector('[data-sensor-card="' + id + '"]').textContent.includes('pH'))`),
    );
    await click(app, `[data-sensor-card="${card}"] [role=button][title="重命名传感器"]`);
    await waitFor('the rename prompt', async () => (await dialogText(app))?.includes('重命名传感器'), { seen: () => dialogText(app) });
    await typeInDialog(app, NEW_NAME);
    await answerDialog(app, '保存');
    const saved = await waitFor(`"${NEW_NAME}" in the draft meta`, () => metaOf(PH.mac).endsWith(`|${NEW_NAME}`) && metaOf(PH.mac), {
      seen: () => metaOf(PH.mac),
    });
    assert.equal(metaOf(BP.mac).split('|')[1], bpBefore.split('|')[1]);
    await app.screenshot('recording_presentation_renamed.png');

    // More batches arrive; the rows were written once for the rename, not again for them.
    const sent = sentSamples(modules.ph);
    await waitFor('more samples recorded', () => sentSamples(modules.ph) >= sent + 20, { seen: () => sentSamples(modules.ph) - sent });
    assert.equal(metaOf(PH.mac), saved);
    assert.equal(await app.evaluate(`!!document.querySelector('button[aria-label="结束采集"]:not([disabled])')`), true);

    app.proc.kill('SIGKILL');
    assert.deepEqual(await app.exited, { code: null, signal: 'SIGKILL' });
    assert.equal(sql(app, `select record_state <> 'completed' from experiments where id=${draftId}`), '1');
    assert.equal(metaOf(PH.mac), saved);
  });
});
