#!/usr/bin/env node
// Window recording, from the user's press on "停止录屏" to the "录屏已保存" alert, beside the
// recording's length: recordings of the 1720 x 980 window with an animation running and two
// resizes (to 1500 x 900 at a third, to 1600 x 940 at two thirds), each pressed on and off in
// the toolbar. Also printed: the file's frames and duration, whether its index is in front of
// its pictures, and whether ffmpeg decodes it without a word; the bare baseline is ffmpeg's own
// copy of the saved file's packets into a new MP4 (what a remux of that size costs here).
//   node bench/recording_stop_figures.mjs [seconds ...]     (default: 60 600)
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { App, sleep, waitFor } from '../e2e/lib/harness.mjs';
import { click, dialogText, dismissConnectDialog } from '../e2e/lib/page.mjs';

const execFileP = promisify(execFile);
const lengths = process.argv.slice(2).map(Number).filter((n) => n > 0);
if (lengths.length === 0) lengths.push(60, 600);

async function fileFigures(file) {
  const { stdout } = await execFileP('ffprobe', ['-v', 'error', '-count_packets', '-select_streams', 'v', '-show_entries',
    'stream=nb_read_packets,width,height:format=duration', '-of', 'json', file]);
  const info = JSON.parse(stdout);
  return { frames: Number(info.streams[0].nb_read_packets), duration: Number(info.format.duration),
    size: `${info.streams[0].width}x${info.streams[0].height}` };
}

// Whether the first top-level box after ftyp is moov (the index in front).
function indexInFront(file) {
  const fd = fs.openSync(file, 'r');
  try {
    const head = Buffer.alloc(8);
    let at = 0;
    for (let i = 0; i < 8; i++) {
      if (fs.readSync(fd, head, 0, 8, at) < 8) return false;
      const type = head.toString('latin1', 4, 8);
      if (type === 'moov') return true;
      if (type === 'mdat') return false;
      at += head.readUInt32BE(0);
    }
    return false;
  } finally {
    fs.closeSync(fd);
  }
}

async function decodesSilently(file) {
  const { stderr } = await execFileP('ffmpeg', ['-v', 'error', '-i', file, '-f', 'null', '-'], { maxBuffer: 64 << 20 });
  return stderr.trim() === '' ? 'silent' : `complains: ${stderr.trim().split('\n')[0]}`;
}

async function bareRemuxMs(file) {
  const out = path.join(os.tmpdir(), `quillmoor-bench-remux-${process.pid}.mp4`);
  const t0 = performance.now();
  await execFileP('ffmpeg', ['-v', 'error', '-y', '-i', file, '-c', 'copy', '-movflags', '+faststart', out]);
  const ms = performance.now() - t0;
  fs.rmSync(out, { force: true });
  return ms;
}

const alertShows = async (app, title) => (await dialogText(app))?.includes(title);

const app = await App.start();
try {
  await app.connect();
  await dismissConnectDialog(app);
  await app.invoke('stop_ble_scan');
  const id = await app.windowId();
  // Something that changes every frame, as live curves do.
  await app.evaluate(`(() => {
    for (let i = 0; i < 6; i++) {
      const d = document.createElement('div');
      d.style.cssText = 'position:fixed;width:160px;height:120px;z-index:99;pointer-events:none;background:hsl(' + i * 60 + ',80%,55%)';
      document.body.appendChild(d);
      const step = (t) => { d.style.left = (((t / 4) + i * 260) % 1300) + 'px'; d.style.top = (80 + i * 110 + Math.sin(t / 300) * 40) + 'px'; requestAnimationFrame(step); };
      requestAnimationFrame(step);
    }
  })()`);
  const rows = [];
  for (const seconds of lengths) {
    await app.x('xdotool', 'windowsize', '--sync', id, 1720, 980).catch(() => {});
    await sleep(500);
    await click(app, 'button[aria-label="开始录屏"]');
    await waitFor('the recording on', () => app.evaluate(`!!document.querySelector('button[aria-label="停止录屏"]')`));
    const began = performance.now();
    const until = (share) => sleep(Math.max(0, began + seconds * 1000 * share - performance.now()));
    await until(1 / 3);
    await app.x('xdotool', 'windowsize', '--sync', id, 1500, 900).catch(() => {});
    await until(2 / 3);
    await app.x('xdotool', 'windowsize', '--sync', id, 1600, 940).catch(() => {});
    await until(1);
    const pressed = performance.now();
    await click(app, 'button[aria-label="停止录屏"]');
    await waitFor('"录屏已保存"', () => alertShows(app, '录屏已保存'), { timeoutMs: 3600_000, intervalMs: 20,
      seen: () => dialogText(app) });
    const stopMs = performance.now() - pressed;
    const text = await dialogText(app);
    const file = text.slice(text.indexOf('/')).replace(/确定.*$/, '').trim();
    await click(app, '[role=dialog] button,[role=alertdialog] button', '确定');
    const f = await fileFigures(file);
    rows.push({ seconds, stopMs, ...f, bytes: fs.statSync(file).size, front: indexInFront(file),
      decode: await decodesSilently(file), bareMs: await bareRemuxMs(file) });
    fs.rmSync(file, { force: true });
  }
  console.log('recording with two resizes: "停止录屏" pressed → "录屏已保存" shown\n');
  for (const r of rows) {
    console.log(`${String(r.seconds).padStart(4)} s recorded: saved ${(r.stopMs / 1000).toFixed(2)} s after the press; ` +
      `${r.frames} frames in ${r.duration.toFixed(1)} s (${(r.frames / r.duration).toFixed(1)} fps), ${r.size}, ` +
      `${(r.bytes / 1e6).toFixed(1)} MB, index ${r.front ? 'in front' : 'at the end'}, ffmpeg decode ${r.decode}; ` +
      `bare remux of the file ${(r.bareMs / 1000).toFixed(2)} s`);
  }
  console.log(`load average now: ${os.loadavg().map((l) => l.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
} finally {
  await app.stop();
}
