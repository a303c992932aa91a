// The web engine's render process killed under the page while two USB modules record and the
// window is being recorded, as the system's out-of-memory killer does: the runtime log says
// so, the modules are told to stop, the window recording is saved, the page comes back by
// itself, says what happened, and the interrupted recording is recovered as after a crash.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import { after, describe, it } from 'node:test';
import { promisify } from 'node:util';
import { waitFor } from '../lib/harness.mjs';
import { startBleRecording } from '../lib/ble_recording.mjs';
import { click, dialogText } from '../lib/page.mjs';
import { ModulePair, sentSamples, sql, startOnUsb } from '../lib/usb_session.mjs';

const execFileP = promisify(execFile);

// The web engine's renderer processes under the program: forked by its sandboxed zygote (the
// one without --no-zygote-sandbox), so they carry the zygote's command line and it is their parent.
function renderersUnder(pid) {
  const processes = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const cmdline = fs.readFileSync(`/proc/${name}/cmdline`, 'utf8');
      processes.push({ pid: Number(name), ppid: Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]), cmdline });
    } catch {
      // ended meanwhile
    }
  }
  const zygotes = processes.filter((p) => p.ppid === pid && p.cmdline.includes('--type=zygote') && !p.cmdline.includes('--no-zygote-sandbox'));
  return processes.filter((p) => zygotes.some((z) => z.pid === p.ppid)).map((p) => p.pid);
}

const logOf = (app) => app.logFiles().map((f) => fs.readFileSync(f, 'utf8')).join('');
const cmdOf = (line) => (typeof line === 'string' ? JSON.parse(line).cmd : null);

describe('a page whose render process dies mid-recording', () => {
  const cleanup = [];
  after(async () => {
    for (const f of cleanup.reverse()) await f();
  });

  it('is loaded again, says so, and the recording is recovered with the modules stopped', async () => {
    const modules = await ModulePair.start();
    cleanup.push(() => modules.stop());
    const app = await startOnUsb(modules.seamEnv());
    cleanup.push(() => app.stop());
    await click(app, 'button[aria-label="开始采集"]');
    const stored = () => Number(sql(app, "select count(*) from sensor_data d join experiments e on e.id = d.exp_id where e.record_state <> 'completed'") || 0);
    await waitFor('rows of the draft stored', () => stored() >= 40, { seen: stored });
    await click(app, 'button[aria-label="开始录屏"]');
    await waitFor('the window recording on', () => app.evaluate(`!!document.querySelector('button[aria-label="停止录屏"]')`));

    const renderers = renderersUnder(app.proc.pid);
    assert.ok(renderers.length > 0, 'no renderer process found');
    const from = { ph: modules.ph.received.length, bp: modules.bp.received.length };
    for (const pid of renderers) process.kill(pid, 'SIGKILL');

    await waitFor('the end logged', () => /\[ERROR\]\s+SYSTEM\s+页面渲染进程已结束 status=killed/.test(logOf(app)), { seen: () => logOf(app).slice(-600) });
    for (const which of ['ph', 'bp'])
      await waitFor(`${which} told to stop`, () => modules[which].received.slice(from[which]).map(cmdOf).includes('stop_collecting'), {
        seen: () => modules[which].received.slice(from[which]),
      });
    await waitFor('the modules quiet', async () => {
      const before = [sentSamples(modules.ph), sentSamples(modules.bp)];
      await new Promise((r) => setTimeout(r, 1000));
      return before[0] === sentSamples(modules.ph) && before[1] === sentSamples(modules.bp);
    });

    await app.client.close().catch(() => {});
    await app.connect();
    const alert = '[role=alertdialog][aria-label="界面已重新载入"]';
    const notice = await waitFor('the restart notice', () => app.evaluate(`document.querySelector('${alert}')?.textContent`), {
      timeoutMs: 60000, seen: () => dialogText(app) });
    await app.screenshot('page_crash_notice.png');
    assert.match(notice, /程序界面的渲染进程被系统结束，程序已停止采集、断开传感器并重新载入界面。/);
    assert.match(notice, /已恢复为 1 条“未完成采集”记录/);
    const saved = /正在进行的录屏已保存到：\s*(\S+\.mp4)/.exec(notice)?.[1];
    assert.ok(saved, notice);

    // Recovered as after a crash: no draft left, the rows under a completed experiment.
    assert.equal(sql(app, "select count(*) from experiments where record_state <> 'completed'"), '0');
    const [name, rows] = sql(app, "select e.exp_name, count(d.id) from experiments e join sensor_data d on d.exp_id = e.id group by e.id").split('|');
    assert.match(name, /^未完成采集_/);
    assert.ok(Number(rows) >= 40, rows);
    const { stderr } = await execFileP('ffmpeg', ['-v', 'error', '-i', saved, '-f', 'null', '-']);
    assert.equal(stderr.trim(), '');
    assert.equal(app.exit, null);
  });

  it('tells BLE modules to stop too, and the page comes back', async () => {
    const { app, devices, journal } = await startBleRecording(cleanup);

    const from = journal().length;
    for (const pid of renderersUnder(app.proc.pid)) process.kill(pid, 'SIGKILL');
    for (const d of devices)
      await waitFor(`${d.name} told to stop and disconnected`, () => {
        const ops = journal().slice(from).filter((e) => e.device === d.address);
        const stop = ops.findIndex((e) => e.op === 'write' && String(e.text ?? '').includes('stop_collecting'));
        return stop >= 0 && ops.slice(stop).some((e) => e.op === 'disconnect');
      }, { seen: () => journal().slice(from) });
    await app.client.close().catch(() => {});
    await app.connect();
    const notice = await waitFor('the restart notice', () => app.evaluate(`document.querySelector('[role=alertdialog][aria-label="界面已重新载入"]')?.textContent`), { timeoutMs: 60000 });
    assert.match(notice, /已恢复为 1 条“未完成采集”记录/);
    assert.equal(sql(app, "select count(*) from experiments where record_state <> 'completed'"), '0');
  });
});
