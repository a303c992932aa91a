// A private D-Bus daemon standing in for the system bus, and the fake Bluetooth daemon on it
// (tests/support/fake_bluez.py), so the program can run its BlueZ backend with no radio: the
// bus address for the program's environment, control lines for the fake, and its call journal.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ownChild, repoRoot, waitFor } from './harness.mjs';

// Debian's interpreter: the one first on PATH here lacks the D-Bus and GLib modules.
const PYTHON = '/usr/bin/python3';
const FAKE = path.join(repoRoot, 'tests', 'support', 'fake_bluez.py');

export class PrivateBus {
  // The folder and address are fixed at once, so a suite can hand the address to useApp
  // before the daemon runs.
  constructor() {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmoor-bus-'));
    this.socket = path.join(this.dir, 'bus');
    this.address = `unix:path=${this.socket}`;
    this.journal = path.join(this.dir, 'journal.jsonl');
    this.fake = null;
  }

  async start() {
    const config = path.join(this.dir, 'bus.conf');
    fs.writeFileSync(
      config,
      '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" ' +
        '"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n' +
        `<busconfig><type>system</type><listen>${this.address}</listen><auth>EXTERNAL</auth>` +
        '<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>' +
        '<allow own="*"/><allow user="*"/></policy></busconfig>\n',
    );
    this.daemon = ownChild(spawn('/usr/bin/dbus-daemon', ['--nofork', '--config-file', config], { stdio: 'ignore' }));
    await waitFor('the private bus', () => fs.existsSync(this.socket), { intervalMs: 20 });
  }

  // Starts the fake daemon on the bus; it owns the daemon's name once it says "ready".
  async startFake() {
    const proc = ownChild(
      spawn(PYTHON, [FAKE, '--journal', this.journal], {
        env: { ...process.env, DBUS_SYSTEM_BUS_ADDRESS: this.address },
        stdio: ['pipe', 'pipe', 'inherit'],
      }),
    );
    this.fake = proc;
    this.replies = [];
    let partial = '';
    proc.stdout.on('data', (chunk) => {
      partial += chunk;
      const lines = partial.split('\n');
      partial = lines.pop();
      this.replies.push(...lines);
    });
    proc.stdin.on('error', () => {}); // a fake that died shows in the next command's wait
    await waitFor('the fake Bluetooth daemon', () => this.replies.shift() === 'ready', { timeoutMs: 60000, intervalMs: 20 });
  }

  // One control line; resolves once the fake answered "ok".
  async command(line) {
    this.fake.stdin.write(`${line}\n`);
    const reply = await waitFor(`the fake's answer to \`${line}\``, () => this.replies.shift(), { intervalMs: 10 });
    if (reply !== 'ok') throw new Error(`fake Bluetooth daemon: \`${line}\`: ${reply}`);
  }

  // The method calls the fake received, in order, optionally only those of one name.
  calls(name) {
    if (!fs.existsSync(this.journal)) return [];
    const all = fs.readFileSync(this.journal, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
    return name ? all.filter((c) => c.call === name) : all;
  }

  async stop() {
    for (const proc of [this.fake, this.daemon]) {
      if (!proc || proc.exitCode !== null || proc.signalCode !== null) continue;
      const gone = new Promise((resolve) => proc.once('exit', resolve));
      proc.kill('SIGTERM');
      await gone;
    }
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}
