import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import { promisify } from 'node:util';
import { App, outputDir, sleep, useApp, waitFor } from '../lib/harness.mjs';
import { click, dismissConnectDialog } from '../lib/page.mjs';

const execFileP = promisify(execFile);

async function probe(file) {
  const { stdout } = await execFileP('ffprobe', ['-v', 'error', '-print_format', 'json', '-show_streams', '-show_format',
    '-show_frames', '-select_streams', 'v', file], { maxBuffer: 64 * 1024 * 1024 });
  const info = JSON.parse(stdout);
  return {
    streams: info.streams,
    duration: Number(info.format.duration),
    pts: info.frames.map((f) => Number(f.pts_time ?? f.best_effort_timestamp_time)),
  };
}

// RGB bytes of a picture file, decoded by ffmpeg.
async function rgbOf(file) {
  const { stdout } = await execFileP('ffmpeg', ['-v', 'error', '-i', file, '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'],
    { encoding: 'buffer', maxBuffer: 64 * 1024 * 1024 });
  return stdout;
}

// The window's pixels as the X server holds them now, RGB rows.
async function windowPixels(app, id) {
  const { stdout } = await execFileP('ffmpeg', ['-v', 'error', '-f', 'x11grab', '-window_id', id, '-i', app.display, '-frames:v', '1',
    '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { encoding: 'buffer', maxBuffer: 64 * 1024 * 1024 });
  return stdout;
}
const pixelAt = (buf, width, x, y) => [...buf.subarray((y * width + x) * 3, (y * width + x) * 3 + 3)];
const close = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 8);

const workFolders = (app) =>
  fs.existsSync(path.join(app.dir, 'recordings'))
    ? fs.readdirSync(path.join(app.dir, 'recordings')).filter((n) => n.startsWith('.recording_work_'))
    : [];

// `minSeconds` is well below the time recorded: on a loaded machine the encoder falls behind,
// and its queue keeps the oldest frames, so the file may end a few hundred milliseconds early.
function assertPlayable(info, { width, height, minSeconds }) {
  assert.equal(info.streams.length, 1);
  assert.equal(info.streams[0].codec_name, 'h264');
  assert.equal(info.streams[0].pix_fmt, 'yuv420p');
  assert.equal(info.streams[0].width, width);
  assert.equal(info.streams[0].height, height);
  assert.ok(info.duration >= minSeconds, `duration ${info.duration}`);
  for (let i = 1; i < info.pts.length; i++) assert.ok(info.pts[i] > info.pts[i - 1], `pts at ${i}`);
}

describe('window capture', () => {
  const app = useApp();

  it('saves a screenshot of the window as xwininfo sees it, with the pixels the page shows', async () => {
    await dismissConnectDialog(app);
    // The dialog's scan keeps running after it closes; without an adapter it reports every 200 ms.
    await app.invoke('stop_ble_scan');
    const id = await app.windowId();
    const { width, height } = await app.windowGeometry(id);
    // Marks of known colours at known places, so the comparison means something.
    const marks = [[40, 30, [230, 40, 40]], [900, 500, [40, 200, 60]], [1600, 900, [50, 80, 240]]];
    await app.evaluate(`(() => { for (const [x, y, [r, g, b]] of ${JSON.stringify(marks)}) {
      const d = document.createElement('div'); d.className = 'capture-mark';
      d.style.cssText = 'position:fixed;left:' + (x - 20) + 'px;top:' + (y - 20) + 'px;width:40px;height:40px;z-index:99;' +
        'background:rgb(' + r + ',' + g + ',' + b + ')';
      document.body.appendChild(d); } })()`);
    // The window shows them once the web engine has handed its frame over, on a busy machine
    // some time after the page drew them.
    await waitFor('the marks in the window', async () => {
      const pixels = await windowPixels(app, id);
      return marks.every(([x, y, colour]) => close(pixelAt(pixels, width, x, y), colour));
    });
    const shot = await app.invoke('save_app_screenshot');
    assert.ok(shot.ok, shot.error);
    assert.equal(path.dirname(shot.value), path.join(app.dir, 'screenshots'));
    assert.match(path.basename(shot.value), /^截图_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.png$/);
    const png = fs.readFileSync(shot.value);
    fs.mkdirSync(outputDir, { recursive: true });
    fs.copyFileSync(shot.value, path.join(outputDir, 'capture-screenshot.png'));
    assert.equal(png.readUInt32BE(16), width);
    assert.equal(png.readUInt32BE(20), height);
    assert.equal(png[25], 2); // colour type RGB
    assert.equal(png[24], 8); // 8 bits per channel

    // The page's own picture of itself, pixel for pixel at a few points.
    const page = await app.screenshot('capture-page.png');
    const [ours, theirs] = [await rgbOf(shot.value), await rgbOf(page)];
    for (const [x, y, colour] of [...marks, [10, height - 10, null], [width - 10, 10, null]]) {
      const [a, b] = [pixelAt(ours, width, x, y), pixelAt(theirs, width, x, y)];
      assert.ok(close(a, b), `pixel (${x}, ${y}): ${a} against ${b}`);
      if (colour) assert.ok(close(a, colour), `pixel (${x}, ${y}): ${a}, expected ${colour}`);
    }
    await app.evaluate("document.querySelectorAll('.capture-mark').forEach((d) => d.remove())");
  });

  it('records the window for 3 s into one MP4', async () => {
    assert.equal((await app.invoke('stop_window_recording')).error, '当前没有正在进行的录屏');
    const started = await app.invoke('start_window_recording');
    assert.ok(started.ok, started.error);
    assert.deepEqual(Object.keys(started.value), ['recordingId', 'path', 'fps']);
    assert.equal(started.value.fps, 20);
    assert.equal((await app.invoke('start_window_recording')).error, '已有录屏正在进行，请先停止当前录屏');
    // Something moves while it records.
    await app.evaluate(`(() => { const d = document.createElement('div'); d.id = 'mover';
      d.style.cssText = 'position:fixed;left:0;top:0;width:80px;height:80px;background:#e33;z-index:99';
      document.body.appendChild(d); let t = 0;
      window.__mover = setInterval(() => { d.style.left = ((t += 17) % 1500) + 'px'; }, 30); })()`);
    await sleep(3000);
    const stopped = await app.invoke('stop_window_recording');
    await app.evaluate('clearInterval(window.__mover)');
    assert.ok(stopped.ok, stopped.error);
    assert.deepEqual(Object.keys(stopped.value), ['path', 'durationMs']);
    assert.equal(stopped.value.path, started.value.path);
    assert.ok(stopped.value.durationMs >= 3000);
    const info = await probe(stopped.value.path);
    assertPlayable(info, { width: 1720, height: 980, minSeconds: 1.5 });
    // 20 fps over the time it ran (3 s, longer when this test is slowed): a loaded machine
    // delivers fewer ticks, never more (the rate itself is measured by
    // bench/capture_figures.mjs, not here).
    const most = Math.ceil((stopped.value.durationMs / 1000) * 20 * 1.1);
    assert.ok(info.pts.length >= 2 && info.pts.length <= most, `${info.pts.length} frames in ${stopped.value.durationMs} ms`);
    assert.deepEqual(workFolders(app), []);
    fs.copyFileSync(stopped.value.path, path.join(outputDir, 'capture-recording.mp4'));
  });

  it('keeps recording through a resize, at the first size', async () => {
    const id = await app.windowId();
    const started = await app.invoke('start_window_recording');
    assert.ok(started.ok, started.error);
    await sleep(1000);
    await app.x('xdotool', 'windowsize', '--sync', id, 1500, 900).catch(() => {});
    await waitFor('the resize', async () => (await app.windowGeometry(id)).width === 1500);
    // A frame of the new size finishes the first segment and opens another.
    const work = path.join(app.dir, 'recordings', await waitFor('the work folder', () => workFolders(app)[0]));
    const segments = () => fs.readdirSync(work).filter((n) => n.startsWith('segment_')).sort();
    await waitFor('a segment at the new size', () => segments().length >= 2, { seen: segments });
    const before = await probe(path.join(work, segments()[0]));
    await sleep(1000);
    const stopped = await app.invoke('stop_window_recording');
    assert.ok(stopped.ok, stopped.error);
    const info = await probe(stopped.value.path);
    assertPlayable(info, { width: 1720, height: 980, minSeconds: 1.0 });
    // Frames beyond those of the first size: the ones taken after the resize, at the first size.
    assert.ok(info.pts.length > before.pts.length, `${info.pts.length} frames, ${before.pts.length} before the resize`);
    assert.deepEqual(workFolders(app), []);
    await app.x('xdotool', 'windowsize', '--sync', id, 1720, 980).catch(() => {});
    // The next test reads the window's size in its diagnostic: the first size again.
    await waitFor('the first size again', async () => (await app.windowGeometry(id)).width === 1720);
  });

  it('refuses a minimised window with the diagnostic', async () => {
    const id = await app.windowId();
    await app.x('xdotool', 'windowminimize', '--sync', id);
    const refused = await app.invoke('start_window_recording');
    await app.x('xdotool', 'windowmap', '--sync', id).catch(() => {});
    await app.x('xdotool', 'windowactivate', '--sync', id).catch(() => {});
    assert.equal(refused.ok, false);
    const hex = Number(id).toString(16);
    assert.equal(refused.error,
      '当前上位机窗口无法创建窗口捕获项。请确认主窗口未最小化；若仍失败，请把以下诊断发给开发者：\n' +
      `root: hwnd=0x${hex} is_window=true visible=true minimized=true cloaked=false size=1720x980 当前已最小化`);
    assert.deepEqual(workFolders(app), []);
  });
});

describe('closing the window while recording', () => {
  const app = useApp();

  it('saves a playable recording and leaves no work folder', async () => {
    // The window manager maps the window in its own time: on a busy machine the page can
    // answer before there is a window to record.
    const id = await app.windowId();
    const started = await app.invoke('start_window_recording');
    assert.ok(started.ok, started.error);
    await sleep(1500);
    await app.x('xdotool', 'windowactivate', '--sync', id);
    await app.x('xdotool', 'key', '--clearmodifiers', 'alt+F4');
    assert.deepEqual(await app.waitForExit(60000), { code: 0, signal: null });
    const info = await probe(started.value.path);
    assertPlayable(info, { width: 1720, height: 980, minSeconds: 0.75 });
    assert.deepEqual(workFolders(app), []);
    const log = app.logFiles().map((f) => fs.readFileSync(f, 'utf8')).join('');
    assert.match(log, /录屏保存完成 path=.*duration_ms=\d+/);
  });
});

// The work folder's segments, in order, and how many fragments each holds so far: a segment
// is written a fragment per key frame (2 s) as it goes.
function segmentsOf(app) {
  const recordings = path.join(app.dir, 'recordings');
  const [work] = workFolders(app);
  if (!work) return [];
  return fs.readdirSync(path.join(recordings, work)).filter((n) => n.startsWith('segment_')).sort().map((name) => {
    const data = fs.readFileSync(path.join(recordings, work, name));
    let fragments = 0;
    for (let at = 0; at + 8 <= data.length;) {
      const size = data.readUInt32BE(at);
      if (data.toString('latin1', at + 4, at + 8) === 'moof') fragments++;
      if (size < 8) break;
      at += size;
    }
    return { name, fragments };
  });
}

const hiddenIn = (app) => fs.readdirSync(path.join(app.dir, 'recordings')).filter((n) => n.startsWith('.'));
const savedIn = (app) => fs.readdirSync(path.join(app.dir, 'recordings')).filter((n) => /^录屏_.*\.mp4$/.test(n));

const logOf = (app) => app.logFiles().map((f) => fs.readFileSync(f, 'utf8')).join('');

async function decodeErrors(file) {
  const { stderr } = await execFileP('ffmpeg', ['-v', 'error', '-i', file, '-f', 'null', '-'], { maxBuffer: 64 << 20 });
  return stderr.trim();
}

// A recording started with the toolbar's button, something moving, 12 s at the first size and
// then a resize, until the second size has a fragment on disk.
async function recordWithAResize(app) {
  await dismissConnectDialog(app);
  await app.evaluate(`(() => { const d = document.createElement('div');
    d.style.cssText = 'position:fixed;left:0;top:200px;width:120px;height:120px;background:#3a6;z-index:99';
    document.body.appendChild(d); let t = 0;
    setInterval(() => { d.style.left = ((t += 23) % 1300) + 'px'; }, 30); })()`);
  await click(app, 'button[aria-label="开始录屏"]');
  await waitFor('six fragments at the first size', () => segmentsOf(app)[0]?.fragments >= 6, { seen: () => segmentsOf(app) });
  await app.x('xdotool', 'windowsize', '--sync', await app.windowId(), 1500, 900);
  await waitFor('a fragment at the second size', () => segmentsOf(app)[1]?.fragments >= 1, { seen: () => segmentsOf(app) });
}

async function assertSavedWhole(app) {
  const saved = savedIn(app);
  assert.equal(saved.length, 1, JSON.stringify(fs.readdirSync(path.join(app.dir, 'recordings'))));
  const file = path.join(app.dir, 'recordings', saved[0]);
  assert.equal(await decodeErrors(file), '');
  const info = await probe(file);
  assertPlayable(info, { width: 1720, height: 980, minSeconds: 12 });
  assert.deepEqual(hiddenIn(app), []);
  return file;
}

describe('leaving while a resized window recording runs', () => {
  const cleanup = [];
  after(async () => {
    for (const f of cleanup.reverse()) await f();
  });

  for (const [way, leave] of [
    // As the title bar's close button does: the window manager is asked to close the window
    // and asks the program, with no key press that a window manager busy with the resize
    // could miss.
    ['closing the window', async (app) => app.x('wmctrl', '-i', '-c', await app.windowId())],
    ['SIGTERM', async (app) => app.proc.kill('SIGTERM')],
  ]) {
    it(`${way} leaves the recording as one playable file`, async () => {
      const app = await App.start();
      cleanup.push(() => app.stop());
      await app.connect();
      await recordWithAResize(app);
      await leave(app);
      const log = () => app.logFiles().map((f) => fs.readFileSync(f, 'utf8')).join('').slice(-4000);
      assert.deepEqual(await app.waitForExit(60000), { code: 0, signal: null }, `${app.stderr}\n${log()}`);
      await assertSavedWhole(app);
    });
  }

  it('a recording of a killed run is finished at the next start, nothing left hidden', async () => {
    const first = await App.start();
    cleanup.push(() => first.stop());
    await first.connect();
    await recordWithAResize(first);
    first.proc.kill('SIGKILL');
    await first.waitForExit(60000);
    await first.stop({ keepDir: true });
    assert.equal(savedIn(first).length, 0);
    // and a merge that was killed halfway
    fs.writeFileSync(path.join(first.dir, 'recordings', '.录屏_2024-03-05_14-07-09.mp4.partial'), 'half');

    const again = await App.start({ dir: first.dir });
    cleanup.push(() => again.stop());
    await again.connect();
    // The window says so, for a few seconds: looked for from the start.
    const notice = await waitFor('the notice of the saved recording', () =>
      again.evaluate(`(() => { const t = document.querySelector('[role=status]')?.textContent ?? ''; return t.includes('录屏') && t; })()`),
    { timeoutMs: 60000, intervalMs: 50, seen: () => fs.readdirSync(path.join(again.dir, 'recordings')) });
    await again.screenshot('capture_recovered_notice.png');
    await waitFor('the recording finished', () => logOf(again).includes('上次未完成的录屏已补存'), { timeoutMs: 60000,
      seen: () => fs.readdirSync(path.join(again.dir, 'recordings')) });
    const file = await assertSavedWhole(again);
    assert.equal(notice, `上次未正常结束的录屏已补存为 ${path.basename(file)}，在程序目录的 recordings 文件夹中。`);
  });
});

