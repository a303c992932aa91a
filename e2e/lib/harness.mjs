// Starts a copy of the built program in a temporary folder under its own Xvfb, with the web
// engine's DevTools port open, and drives the page through the page's own bridge.
import { spawn, execFile } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { after, before } from 'node:test';
import CDP from 'chrome-remote-interface';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
export const outputDir = path.join(repoRoot, 'e2e', 'output');
const execFileP = promisify(execFile);

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Every process a test file starts (servers, modules, buses, programs) until it has ended. A
// running child holds its test file's process open, so one left by a start that failed half-way
// would hold the whole run: whatever is still running when the file's tests end is ended here.
const children = new Set();
const apps = new Set();
export function ownChild(proc) {
  children.add(proc);
  proc.once('exit', () => children.delete(proc));
  return proc;
}
after(async () => {
  for (const app of [...apps]) await app.stop().catch(() => {});
  for (const proc of children) proc.kill('SIGKILL');
});

export function programPath() {
  return process.env.QUILLMOOR_BIN ?? path.join(repoRoot, 'build', 'quillmoor');
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Polls until the probe answers something truthy. On time-out the error names what was
// awaited and what was seen: the probe's last error, and `seen()` when given. With `progress`,
// the bound counts from the last poll at which progress() changed: work that keeps moving (a
// backlog draining on a slow machine) is waited for, and only a stall fails. The bounds, this
// one and those the tests give, are a minute or more: a wait ends as soon as the event comes, so
// only a stall pays it, and an event a quiet machine sees in a second or two still comes in time
// on one many times slower and busier.
export async function waitFor(what, probe, { timeoutMs = 60000, intervalMs = 100, seen, progress } = {}) {
  let deadline = Date.now() + timeoutMs;
  let lastError;
  let lastProgress = progress ? await progress() : undefined;
  while (Date.now() < deadline) {
    try {
      const value = await probe();
      if (value) return value;
      lastError = undefined;
    } catch (error) {
      lastError = error;
    }
    await sleep(intervalMs);
    if (progress) {
      const now = await progress();
      if (now !== lastProgress) {
        lastProgress = now;
        deadline = Date.now() + timeoutMs;
      }
    }
  }
  let saw = '';
  if (seen) {
    try {
      const value = await seen();
      saw = `; saw ${typeof value === 'string' ? value : JSON.stringify(value)}`;
    } catch (error) {
      saw = `; could not tell what was there: ${error.message}`;
    }
  }
  throw new Error(`timed out after ${timeoutMs} ms${progress ? ` without progress (last ${JSON.stringify(lastProgress)})` : ''} waiting for ${what}${lastError ? `: ${lastError.message}` : ''}${saw}`);
}

// A display of our own, so tests can run side by side and never touch the user's screen.
// `screen` sets its size; `taskbar` keeps that many pixels at the bottom out of the window
// manager's work area, as a desktop's panel does.
async function startXvfb({ width, height, taskbar }, dir) {
  // The server picks a free display itself and writes its number once it takes connections, so
  // two tests (or a unit test's server) starting at once never share one.
  // Without -noreset the server resets whenever its last client leaves: a probe that
  // disconnects just as the window manager connects has that connection refused.
  const proc = ownChild(
    spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    }),
  );
  const number = await new Promise((resolve, reject) => {
    let text = '';
    proc.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    proc.once('error', reject);
    proc.once('exit', (code, signal) => reject(new Error(`Xvfb ended before it took a display (${signal ?? code})`)));
  });
  const display = `:${number}`;
  // A window manager, so the window's size hints are honoured as on a desktop.
  const wmArgs = ['--sm-disable'];
  if (taskbar) {
    const rc = path.join(dir, '.openbox-rc.xml');
    fs.writeFileSync(rc, `<?xml version="1.0"?>\n<openbox_config xmlns="http://openbox.org/3.4/rc"><margins><top>0</top><bottom>${taskbar}</bottom><left>0</left><right>0</right></margins></openbox_config>\n`);
    wmArgs.push('--config-file', rc);
  }
  const env = { ...process.env, DISPLAY: display };
  const wm = ownChild(spawn('openbox', wmArgs, { stdio: ['ignore', 'ignore', 'pipe'], env }));
  let wmErrors = '';
  wm.stderr.on('data', (d) => (wmErrors += d));
  wm.on('error', (error) => (wmErrors += error.message));
  let wmEnded = null;
  // 'close', not 'exit': by then its last words have been read.
  wm.once('close', (code, signal) => (wmEnded = signal ?? code));
  // It manages windows once it has claimed the screen, which it announces on the root window.
  // On a loaded machine that can take as long as the web engine's own start.
  try {
    await waitFor('the window manager', async () => {
      if (wmEnded !== null) return true; // the wait is over either way
      const { stdout } = await execFileP('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env });
      return /window id #/.test(stdout);
    }, { timeoutMs: 120000, seen: () => `openbox running: ${wmErrors}` });
    if (wmEnded !== null) throw new Error(`openbox ended (${wmEnded}) before it managed the screen: ${wmErrors}`);
  } catch (error) {
    wm.kill('SIGKILL');
    proc.kill('SIGKILL');
    throw error;
  }
  return { display, proc, wm, width, height };
}

export class App {
  constructor() {
    this.stdout = '';
    this.stderr = '';
    this.stderrArrivals = []; // { end, at }: when the standard error up to `end` had arrived
    this.exit = null; // { code, signal } once ended
  }

  // prepare(dir) may put files into the program folder before the start; env adds variables
  // (such as the test seams of the device links) to the program's environment; dir runs the
  // program again in the folder of an earlier run (stopped with keepDir). command ({ file, cwd })
  // starts the program another way, as a script that ends in it does; the temporary folder then
  // holds only the test's own files and the data folder.
  static async start({ prepare, env = {}, dir, screen = { width: 1920, height: 1080 }, command } = {}) {
    const app = new App();
    app.dir = dir ?? fs.mkdtempSync(path.join(os.tmpdir(), 'quillmoor-e2e-'));
    const exe = command?.file ?? path.join(app.dir, 'quillmoor');
    if (!command) {
      if (!fs.existsSync(exe)) fs.copyFileSync(programPath(), exe);
      fs.chmodSync(exe, 0o755);
    }
    if (prepare) await prepare(app.dir);

    apps.add(app);
    app.xvfb = await startXvfb(screen, app.dir);
    app.display = app.xvfb.display;
    app.port = await freePort();
    const runtimeDir = path.join(app.dir, '.run');
    fs.mkdirSync(runtimeDir, { recursive: true, mode: 0o700 });
    // The system's opener, replaced by one that only writes down what it was asked to open.
    const bin = path.join(app.dir, '.bin');
    fs.mkdirSync(bin, { recursive: true });
    app.openedLog = path.join(app.dir, '.opened');
    fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${app.openedLog}'\n`, { mode: 0o755 });
    app.startedAt = process.hrtime.bigint();
    const { LC_ALL: _lcAll, ...inherited } = process.env;
    app.proc = ownChild(spawn(exe, [], {
      cwd: command?.cwd ?? app.dir,
      env: {
        ...inherited,
        // as on a classroom machine: the web view formats numbers and dates the Chinese way
        LANG: 'zh_CN.UTF-8',
        PATH: `${bin}:${process.env.PATH}`,
        DISPLAY: app.display,
        QTWEBENGINE_DISABLE_SANDBOX: '1',
        QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${app.port}`,
        XDG_DATA_HOME: path.join(app.dir, '.data'),
        XDG_CACHE_HOME: path.join(app.dir, '.cache'),
        XDG_CONFIG_HOME: path.join(app.dir, '.config'),
        XDG_RUNTIME_DIR: runtimeDir,
        ...env,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    }));
    app.proc.stdout.on('data', (d) => (app.stdout += d));
    app.proc.stderr.on('data', (d) => {
      app.stderr += d;
      app.stderrArrivals.push({ end: app.stderr.length, at: Date.now() });
    });
    app.exited = new Promise((resolve) =>
      app.proc.once('exit', (code, signal) => {
        app.exit = { code, signal };
        resolve(app.exit);
      }),
    );
    return app;
  }

  // Connects to the page target and waits until the page's bridge wrapper exists. The web
  // engine's start-up on a loaded machine takes well over the usual step's bound.
  async connect({ intervalMs = 100, timeoutMs = 120000 } = {}) {
    const target = await waitFor('the page target', async () => {
      if (this.exit) throw new Error(`the program ended (${JSON.stringify(this.exit)}): ${this.stderr}`);
      const targets = await CDP.List({ host: '127.0.0.1', port: this.port });
      return targets.find((t) => t.type === 'page' && t.url.startsWith('quillmoor://app/'));
    }, { intervalMs, timeoutMs });
    this.client = await CDP({ host: '127.0.0.1', port: this.port, target });
    await this.client.Runtime.enable();
    await this.client.Page.enable();
    await waitFor('window.__quillmoorBridge', () => this.evaluate('!!window.__quillmoorBridge'), { intervalMs, timeoutMs });
    return this;
  }

  async evaluate(expression) {
    const { result, exceptionDetails } = await this.client.Runtime.evaluate({
      expression,
      awaitPromise: true,
      returnByValue: true,
    });
    if (exceptionDetails) throw new Error(exceptionDetails.exception?.description ?? exceptionDetails.text);
    return result.value;
  }

  // One command through the page's own bridge: { ok: true, value } or { ok: false, error }.
  invoke(command, args) {
    return this.evaluate(
      `window.__quillmoorBridge.invoke(${JSON.stringify(command)}, ${JSON.stringify(args ?? null)})` +
        `.then((value) => ({ ok: true, value: value === undefined ? null : value }), (error) => ({ ok: false, error }))`,
    );
  }

  // The exit status, or null when the program still runs after `ms`.
  async waitForExit(ms) {
    let timer;
    const timeout = new Promise((resolve) => (timer = setTimeout(() => resolve(null), ms)));
    try {
      return await Promise.race([this.exited, timeout]);
    } finally {
      clearTimeout(timer);
    }
  }

  // When the first line of standard error matching `pattern` arrived (Date.now() time), or
  // null: the program's own moment for an event, not when a later poll happened to look.
  stderrSeenAt(pattern) {
    const match = pattern.exec(this.stderr);
    if (!match) return null;
    return this.stderrArrivals.find((a) => a.end >= match.index + match[0].length)?.at ?? null;
  }

  // What the program handed to the system's opener, in order.
  opened() {
    if (!fs.existsSync(this.openedLog)) return [];
    return fs.readFileSync(this.openedLog, 'utf8').split('\n').filter(Boolean);
  }

  async x(tool, ...args) {
    const { stdout } = await execFileP(tool, args, { env: { ...process.env, DISPLAY: this.display } });
    return stdout;
  }

  // The X id of the main window.
  async windowId() {
    return waitFor('the main window', async () => {
      const out = await this.x('xdotool', 'search', '--onlyvisible', '--name', '^Quillmoor$');
      return out.trim().split('\n')[0];
    });
  }

  async windowGeometry(id) {
    const info = await this.x('xwininfo', '-id', id);
    return {
      width: Number(/Width: (\d+)/.exec(info)[1]),
      height: Number(/Height: (\d+)/.exec(info)[1]),
    };
  }

  async screenshot(name) {
    fs.mkdirSync(outputDir, { recursive: true });
    const { data } = await this.client.Page.captureScreenshot({ format: 'png' });
    const file = path.join(outputDir, name);
    fs.writeFileSync(file, Buffer.from(data, 'base64'));
    return file;
  }

  // The box a start that cannot go on shows before it ends; its X id.
  async startupFailureBox() {
    return waitFor('the start-up failure box', async () => {
      if (this.exit) throw new Error(`the program ended without a box: ${JSON.stringify(this.exit)} ${this.stderr}`);
      return (await this.managedWindows()).find((w) => w.name === 'Quillmoor 无法启动')?.id;
    });
  }

  // The windows the window manager shows, with their titles. Read from the manager's list:
  // a search of the whole window tree trips over the web engine's short-lived windows.
  async managedWindows() {
    const list = await this.x('xprop', '-root', '-notype', '_NET_CLIENT_LIST');
    const ids = list.match(/0x[0-9a-f]+/g) ?? [];
    const windows = [];
    for (const id of ids) {
      const name = await this.x('xprop', '-id', id, '-notype', '_NET_WM_NAME').catch(() => '');
      const m = /= "(.*)"\s*$/.exec(name);
      if (m) windows.push({ id, name: JSON.parse(`"${m[1]}"`) });
    }
    return windows;
  }

  // Presses the box's OK, as the user does.
  async closeStartupFailureBox() {
    const id = await this.startupFailureBox();
    await this.x('xdotool', 'windowactivate', '--sync', id);
    await this.x('xdotool', 'key', '--clearmodifiers', 'Return');
  }

  // The whole X screen, windows outside the page included (message boxes).
  async grabScreen(name) {
    fs.mkdirSync(outputDir, { recursive: true });
    const file = path.join(outputDir, name);
    await execFileP('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'x11grab', '-video_size', `${this.xvfb.width}x${this.xvfb.height}`, '-i', this.display, '-frames:v', '1', file]);
    return file;
  }

  logFiles() {
    const dir = path.join(this.dir, 'logs');
    if (!fs.existsSync(dir)) return [];
    return fs
      .readdirSync(dir)
      .filter((f) => f.endsWith('.log'))
      .map((f) => path.join(dir, f));
  }

  async stop({ keepDir = false, signal = 'SIGTERM' } = {}) {
    try {
      await this.client?.close();
    } catch {
      // the program may have gone already
    }
    apps.delete(this);
    if (this.proc && !this.exit) {
      this.proc.kill(signal);
      if (!(await this.waitForExit(30000))) this.proc.kill('SIGKILL');
      await this.exited;
    }
    this.xvfb?.wm.kill('SIGTERM');
    this.xvfb?.proc.kill('SIGTERM');
    if (!keepDir) fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// One program for the enclosing suite: started (and connected) before its tests, stopped after
// them. The returned object stands for that program: `app.invoke(...)`, `app.dir`, ...
export function useApp({ prepare, env, screen, connect = true } = {}) {
  let current = null;
  before(async () => {
    current = await App.start({ prepare, env, screen });
    if (connect) await current.connect();
  });
  after(async () => current?.stop());
  return new Proxy(
    {},
    {
      get(_, key) {
        if (!current) throw new Error('the program is not started yet');
        const value = current[key];
        return typeof value === 'function' ? value.bind(current) : value;
      },
    },
  );
}
