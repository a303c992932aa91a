// A stand-in for the core in interface tests: records every command call and answers from
// per-command handlers; a missing handler rejects like the core does for an unknown name.
import type { BridgeClient } from '../devices/bridge';
import { typedInvoke } from '../devices/commands';

export interface Call {
  command: string;
  args: Record<string, unknown> | null | undefined;
}

type Handler = (args: Record<string, unknown> | null | undefined) => unknown;

export function createFakeBridge(handlers: Record<string, Handler | unknown> = {}) {
  const calls: Call[] = [];
  const table = { ...handlers };
  const invoke = async (command: string, args?: Record<string, unknown> | null) => {
    calls.push({ command, args });
    if (!(command in table)) throw `Command ${command} not found`;
    const handler = table[command];
    return typeof handler === 'function' ? await (handler as Handler)(args) : handler;
  };
  return {
    // through the typed map, as the page calls the core
    invoke: typedInvoke({ invoke } as Pick<BridgeClient, 'invoke'>),
    calls,
    on(command: string, handler: Handler | unknown) {
      table[command] = handler;
    },
    commands: () => calls.map((c) => c.command),
  };
}

// A promise the test settles by hand.
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
