import { describe, expect, it } from 'vitest';
import { createBridgeClient, type BridgeObject } from './bridge';
import { subscribeBridgeEvent } from './useBridgeEvent';

function fakeShell() {
  let onEvent: (name: string, payloadJson: string) => void = () => {};
  let release: () => void = () => {};
  const gate = new Promise<void>((r) => (release = r));
  const bridge: BridgeObject = {
    invoke: () => {},
    openRuntimeLogDir: () => {},
    openExternalLink: () => {},
    readyToExit: () => {},
    setCloseGuard: () => {},
    quitProgram: () => {},
    takeRestartNotice: () => {},
    reply: { connect: () => {} },
    event: { connect: (cb) => void (onEvent = cb) },
  };
  // The connection (and so every `listen`) settles only when the test says so.
  const client = createBridgeClient(async () => {
    await gate;
    return bridge;
  });
  return { client, emit: (n: string, p: unknown) => onEvent(n, JSON.stringify(p)), connect: release };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('subscribeBridgeEvent', () => {
  it('delivers payloads until disposed', async () => {
    const shell = fakeShell();
    const seen: unknown[] = [];
    const dispose = subscribeBridgeEvent(shell.client.listen, 'usb_data_received', (p) => seen.push(p));
    shell.connect();
    await flush();
    shell.emit('usb_data_received', { v: 1 });
    shell.emit('other', { v: 2 });
    dispose();
    shell.emit('usb_data_received', { v: 3 });
    expect(seen).toEqual([{ v: 1 }]);
  });

  it('undoes a subscription that arrives after it was disposed', async () => {
    const shell = fakeShell();
    const seen: unknown[] = [];
    const dispose = subscribeBridgeEvent(shell.client.listen, 'usb_data_received', (p) => seen.push(p));
    dispose(); // unmounted before the bridge answered
    shell.connect();
    await flush();
    shell.emit('usb_data_received', { v: 1 });
    expect(seen).toEqual([]);
  });
});
