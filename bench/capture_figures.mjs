#!/usr/bin/env node
// Window-capture figures of the whole program: a 10 s recording of the 1720 x 980 window with
// an animation running (frames per second in the file; the CPU share of the recording's
// threads, which all carry the capture thread's name, and the program's share beyond its share
// with the same animation and no recording), beside ffmpeg's own x11grab of the same area with
// the same encoder settings; the idle baseline is the still page (connect dialog closed, no
// animation), so it holds no compositing; and the merge rate of a recording of two sizes.
//   node bench/capture_figures.mjs      (needs build/quillmoor, e2e/node_modules and ffmpeg)
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { App, sleep } from '../e2e/lib/harness.mjs';
import { dismissConnectDialog } from '../e2e/lib/page.mjs';

const execFileP = promisify(execFile);
const SECONDS = 10;
const TICKS = 100; // clock ticks per second of /proc times

function cpuSeconds(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(f[11]) + Number(f[12])) / TICKS; // utime + stime
}

// CPU seconds of the program's threads named `name` (threads inherit their creator's name).
function threadCpuSeconds(pid, name) {
  let total = 0;
  for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      if (fs.readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim() !== name) continue;
      const stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      total += (Number(f[11]) + Number(f[12])) / TICKS;
    } catch {
      // ended meanwhile
    }
  }
  return total;
}

async function cpuShare(pid, ms) {
  const c0 = cpuSeconds(pid);
  const t0 = performance.now();
  await sleep(ms);
  return (cpuSeconds(pid) - c0) / ((performance.now() - t0) / 1000);
}

async function fileFigures(file) {
  const { stdout } = await execFileP('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v', '-show_entries',
    'stream=nb_read_frames,width,height:format=duration', '-of', 'json', file]);
  const info = JSON.parse(stdout);
  const frames = Number(info.streams[0].nb_read_frames);
  const duration = Number(info.format.duration);
  return { frames, duration, fps: frames / duration, size: `${info.streams[0].width}x${info.streams[0].height}` };
}

const pct = (x) => `${(x * 100).toFixed(1)} %`;

const app = await App.start();
try {
  await app.connect();
  await dismissConnectDialog(app);
  const id = await app.windowId();
  const info = await app.x('xwininfo', '-id', id);
  const num = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(info)[1]);
  const area = { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), w: num('Width'), h: num('Height') };

  await sleep(1000);
  const idle = await cpuShare(app.proc.pid, 5000);

  await app.evaluate(`(() => {
    for (let i = 0; i < 6; i++) {
      const d = document.createElement('div');
      d.style.cssText = 'position:fixed;width:160px;height:120px;z-index:99;background:hsl(' + i * 60 + ',80%,55%)';
      document.body.appendChild(d);
      const step = (t) => { d.style.left = (((t / 4) + i * 260) % 1560) + 'px'; d.style.top = (80 + i * 140 + Math.sin(t / 300) * 40) + 'px'; requestAnimationFrame(step); };
      requestAnimationFrame(step);
    }
  })()`);
  await sleep(1000);
  const animated = await cpuShare(app.proc.pid, 5000);
  const started = await app.invoke('start_window_recording');
  if (!started.ok) throw new Error(started.error);
  const t0rec = performance.now();
  const recording = await cpuShare(app.proc.pid, SECONDS * 1000);
  const threads = threadCpuSeconds(app.proc.pid, 'window_record') / ((performance.now() - t0rec) / 1000);
  const stopped = await app.invoke('stop_window_recording');
  if (!stopped.ok) throw new Error(stopped.error);
  const ours = await fileFigures(stopped.value.path);

  // The bare grab: ffmpeg's own x11grab of the same area, same encoder settings. Its CPU time
  // is read by the shell that waited for it.
  const out = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'quillmoor-bench-')), 'x11grab.mp4');
  const grab = await new Promise((resolve, reject) => {
    const sh = spawn('sh', ['-c', `ffmpeg -v error -y -f x11grab -draw_mouse 0 -framerate 20 -video_size ${area.w}x${area.h} ` +
      `-i "$DISPLAY+${area.x},${area.y}" -t ${SECONDS} -c:v libx264 -preset veryfast -tune zerolatency -b:v 10M ` +
      `-pix_fmt yuv420p ${out} && cat /proc/$$/stat`], { env: { ...process.env, DISPLAY: app.display } });
    let text = '';
    const t0 = performance.now();
    sh.stdout.on('data', (d) => (text += d));
    sh.on('exit', (code) => {
      if (code !== 0) return reject(new Error(`ffmpeg x11grab failed (${code})`));
      const f = text.slice(text.lastIndexOf(')') + 2).split(' ');
      resolve({ cpu: (Number(f[13]) + Number(f[14])) / TICKS, wall: (performance.now() - t0) / 1000 });
    });
  });
  const bare = await fileFigures(out);
  const bareShare = grab.cpu / grab.wall;

  // Merge rate: a recording of two sizes.
  const started2 = await app.invoke('start_window_recording');
  if (!started2.ok) throw new Error(started2.error);
  await sleep(3000);
  await app.x('xdotool', 'windowsize', '--sync', id, 1500, 900).catch(() => {});
  await sleep(3000);
  const t0 = performance.now();
  const merged = await app.invoke('stop_window_recording');
  const stopMs = performance.now() - t0;
  if (!merged.ok) throw new Error(merged.error);
  const mergedFigures = await fileFigures(merged.value.path);

  const extra = recording - animated;
  console.log(`window ${area.w}x${area.h}, ${SECONDS} s with an animation running\n`);
  console.log(`program:        ${ours.frames} frames in ${ours.duration.toFixed(2)} s = ${ours.fps.toFixed(1)} fps (${ours.size})`);
  console.log(`                CPU of the recording's threads ${pct(threads)}; the whole program ${pct(recording)} ` +
    `while recording, ${pct(animated)} with the animation alone (${pct(extra)} more), ${pct(idle)} idle and still`);
  console.log(`ffmpeg x11grab: ${bare.frames} frames in ${bare.duration.toFixed(2)} s = ${bare.fps.toFixed(1)} fps (${bare.size})`);
  console.log(`                CPU ${pct(bareShare)}`);
  console.log(`ratio:          ${(threads / bareShare).toFixed(2)} x the bare grab's CPU (target at most 1.5), ` +
    `${ours.fps.toFixed(1)} fps held (target 20)`);
  console.log(`\nmerge of two sizes: ${mergedFigures.frames} frames; the stop with its merge took ${stopMs.toFixed(0)} ms ` +
    `= ${(mergedFigures.frames / (stopMs / 1000)).toFixed(0)} frames/s`);
  console.log(`load average now: ${os.loadavg().map((l) => l.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
  fs.rmSync(path.dirname(out), { recursive: true, force: true });
} finally {
  await app.stop();
}
