// Forwards the page's console warnings and errors, uncaught errors and unhandled rejections
// into the core's runtime log, so a teacher's log file holds what went wrong in the page too.
import { invoke as shellInvoke, isDesktopShell } from './bridge';
import type { CommandArgs } from './commands';

export type LogLevel = 'WARN' | 'ERROR';
type Send = (args: CommandArgs<'append_runtime_log'>) => Promise<unknown>;

const MAX_MESSAGE_CHARS = 4000;

function argumentText(value: unknown): string {
  if (value instanceof Error) return `${value.name}: ${value.message}`;
  if (typeof value === 'string') return value;
  try {
    const json = JSON.stringify(value);
    if (json !== undefined) return json;
  } catch {
    // a cycle or a BigInt: fall back to the plain conversion
  }
  return String(value);
}

export function forwardedMessage(args: readonly unknown[]): string {
  return args.map(argumentText).join(' ').slice(0, MAX_MESSAGE_CHARS);
}

export function guessLogModule(message: string): string {
  const text = message.toLowerCase();
  const has = (...words: string[]) => words.some((w) => text.includes(w));
  if (has('database', 'experiment_', 'db_', 'csv')) return 'DB';
  if (has('ble', 'bluetooth')) return 'BLE';
  if (has('usb', 'serial')) return 'USB';
  if (has('recording', '录屏')) return 'RECORDING';
  return 'FRONTEND';
}

export interface FrontendLogBridgeDeps {
  send?: Send;
  inShell?: () => boolean;
  target?: Pick<Window, 'addEventListener' | 'removeEventListener'>;
  console?: Pick<Console, 'warn' | 'error'>;
}

export function createFrontendLogBridge(deps: FrontendLogBridgeDeps = {}) {
  const send = deps.send ?? ((args) => shellInvoke('append_runtime_log', args));
  const inShell = deps.inShell ?? isDesktopShell;
  let active = false;

  const forward = (level: LogLevel, args: readonly unknown[]) => {
    if (!inShell()) return;
    try {
      const message = forwardedMessage(args);
      // Silent on failure: reporting it through the console would forward it again.
      send({ level, module: guessLogModule(message), message }).catch(() => {});
    } catch {
      // forwarding never fails toward the page
    }
  };

  const install = (): (() => void) => {
    if (active) return () => {};
    active = true;
    const target = deps.target ?? window;
    const out = deps.console ?? console;
    const savedWarn = out.warn;
    const savedError = out.error;
    out.warn = (...args: unknown[]) => {
      savedWarn.apply(out, args);
      forward('WARN', args);
    };
    out.error = (...args: unknown[]) => {
      savedError.apply(out, args);
      forward('ERROR', args);
    };
    const onError = (event: Event) => {
      const e = event as ErrorEvent;
      forward('ERROR', [e.message, e.error ?? '']);
    };
    const onRejection = (event: Event) => {
      forward('ERROR', ['Unhandled promise rejection', (event as PromiseRejectionEvent).reason]);
    };
    target.addEventListener('error', onError);
    target.addEventListener('unhandledrejection', onRejection);
    let removed = false;
    return () => {
      if (removed) return;
      removed = true;
      out.warn = savedWarn;
      out.error = savedError;
      target.removeEventListener('error', onError);
      target.removeEventListener('unhandledrejection', onRejection);
      active = false;
    };
  };

  return { install, forward, isActive: () => active };
}
