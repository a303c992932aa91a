import assert from 'node:assert/strict';
import fs from 'node:fs';
import { describe, it } from 'node:test';
import { badInputRoundScript } from '../lib/bad_input.mjs';
import { useApp, waitFor } from '../lib/harness.mjs';
import { waitForStartupLoad } from '../lib/page.mjs';

const pssMiB = (pid) => Number(/^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]) / 1024;

describe('bad input through the bridge', () => {
  const app = useApp();

  it('answers every call, and the core gives back what the payloads took', async () => {
    await waitForStartupLoad(app);
    // The start-up's own work settles first: the figure to come back to is the idle core's.
    let before = pssMiB(app.proc.pid);
    await waitFor('the idle core', async () => {
      await new Promise((r) => setTimeout(r, 1000));
      const now = pssMiB(app.proc.pid);
      const settled = Math.abs(now - before) < 2;
      before = now;
      return settled;
    });

    const round = await app.evaluate(badInputRoundScript({ calls: 150, seed: 35 }));
    assert.equal(round.unanswered, 0, JSON.stringify(round));
    assert.equal(round.ok + round.refused, 150, JSON.stringify(round));
    assert.equal(app.exit, null, `the program ended: ${JSON.stringify(app.exit)}`);

    let now = pssMiB(app.proc.pid);
    await waitFor(
      `the core back within 50 MiB of ${before.toFixed(1)} MiB`,
      () => (now = pssMiB(app.proc.pid)) < before + 50,
      { timeoutMs: 60000, seen: () => `${now.toFixed(1)} MiB` },
    );
    // Still answering; how fast is a figure of bench/bad_input_figures.mjs.
    const dir = await app.invoke('get_runtime_log_dir');
    assert.equal(dir.ok, true, JSON.stringify(dir));
  });
});
