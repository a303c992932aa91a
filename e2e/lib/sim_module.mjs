// Runs the simulated USB module built with the tests (build/quillmoor_sim_module) from a
// scenario, and talks to it: its port path, the lines the program sent it, commands to send.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ownChild, repoRoot, waitFor } from './harness.mjs';

export function simModulePath() {
  return process.env.QUILLMOOR_SIM_MODULE ?? path.join(repoRoot, 'build', 'quillmoor_sim_module');
}

export class SimModule {
  static async start(scenario) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmoor-sim-'));
    const file = path.join(dir, 'scenario.json');
    fs.writeFileSync(file, JSON.stringify(scenario));
    return SimModule.fromFile(file, dir);
  }

  // A module run from a scenario file as it stands (the README's example, say); `dir` is
  // removed when it stops.
  static async fromFile(file, dir = null) {
    const sim = new SimModule();
    sim.dir = dir;
    // The port is a link to the pseudo-terminal, removed when the module hangs up, as a pulled
    // cable takes its device node: the terminal's number is soon another test's, and a program
    // reconnecting to it would find that test's module.
    sim.linkDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmoor-port-'));
    sim.proc = ownChild(spawn(simModulePath(), [file], { stdio: ['pipe', 'pipe', 'inherit'] }));
    sim.lines = [];
    sim.received = [];
    let partial = '';
    sim.proc.stdout.on('data', (chunk) => {
      partial += chunk;
      const parts = partial.split('\n');
      partial = parts.pop();
      for (const line of parts) {
        if (sim.lines.length === 0) {
          sim.pty = line;
          const link = path.join(sim.linkDir, 'ttyQM');
          fs.symlinkSync(line, link);
          sim.path = link;
        }
        else sim.received.push(JSON.parse(line).received);
        sim.lines.push(line);
      }
    });
    sim.exited = new Promise((resolve) =>
      sim.proc.once('exit', (code) => {
        sim.unplug();
        resolve(code);
      }),
    );
    await waitFor('the simulated module', () => sim.path, { intervalMs: 20 });
    return sim;
  }

  // The environment that adds this module's port to the program's listing.
  seamEnv(port = {}) {
    return {
      QUILLMOOR_SERIAL_PORTS: JSON.stringify([{ portName: this.path, portType: 'usb', vid: 6790, pid: 29987, serialNumber: 'QM-1', ...port }]),
      QUILLMOOR_SERIAL_PORTS_ONLY: '1',
    };
  }

  command(line) {
    if (line === 'hangup') this.unplug();
    this.proc.stdin.write(`${line}\n`);
  }

  unplug() {
    fs.rmSync(this.linkDir, { recursive: true, force: true });
  }

  async stop() {
    if (this.proc.exitCode === null) {
      this.command('hangup');
      this.proc.stdin.end();
      await Promise.race([this.exited, new Promise((r) => setTimeout(r, 2000))]);
      if (this.proc.exitCode === null) this.proc.kill('SIGKILL');
    }
    this.unplug();
    if (this.dir) fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// The serial-port seam listing these pseudo-terminals (or links to them) as USB ports, and only them.
export function usbPortsEnv(paths, serialPrefix = 'QM') {
  const ports = paths.map((p, i) => ({ portName: p, portType: 'usb', vid: 6790, pid: 29987, serialNumber: `${serialPrefix}-${i}` }));
  return { QUILLMOOR_SERIAL_PORTS: JSON.stringify(ports), QUILLMOOR_SERIAL_PORTS_ONLY: '1' };
}

export const SERVICE = '4D690001-9C23-4B5F-A78F-3C45D9A1B2C3';
const reply = (match, packet) => ({ match_text: match, text: JSON.stringify(packet) });
// A pH module that answers the handshake and the rate, and streams while connected.
export function blePhModule(address, extra = {}) {
  return {
    address,
    name: `QM_PH_H_${address.replace(/:/g, '')}`,
    services: [SERVICE],
    notify: [{ every_ms: 100, generate: 'batch', start_value: 6.9, step: 0.001 }],
    replies: [
      reply('get_status', { type: 'heartbeat', battery: 80, collecting: false }),
      reply('get_device_settings', { type: 'settings', bri: 3, slp: 300, ori: 1, ble: 1, wake: 2 }),
      reply('set_theme_color', { type: 'ack', cmd: 'set_theme_color', ok: true }),
      reply('set_sample_rate', { type: 'ack', cmd: 'set_sample_rate', ok: true }),
    ],
    ...extra,
  };
}
