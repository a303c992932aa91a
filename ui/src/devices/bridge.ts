// The one door to the native core: command calls, event subscriptions and the two narrow
// shell requests (open the runtime-log folder, open a web or mail link). The shell exposes a
// QObject named "bridge" on a QWebChannel; arguments and results cross it as JSON text so
// that the core sees exactly the JSON the page wrote.

import { typedInvoke, type CommandCaller, type TypedInvoke } from './commands';
import type { CoreEventName, CoreEvents } from './coreEvents';

export interface EventEnvelope<T = unknown> {
  event: string;
  payload: T;
}
export type EventHandler<T = unknown> = (event: EventEnvelope<T>) => void;
export type UnlistenFn = () => void;
export type Listen = BridgeClient['listen'];

interface Signal<A extends unknown[]> {
  connect(callback: (...args: A) => void): void;
}

// The shell's object as QWebChannel presents it.
export interface BridgeObject {
  invoke(callId: number, command: string, argsJson: string): void;
  openRuntimeLogDir(callId: number): void;
  openExternalLink(callId: number, url: string): void;
  readyToExit(callId: number): void;
  setCloseGuard(callId: number, guarded: boolean): void;
  quitProgram(callId: number): void;
  takeRestartNotice(callId: number): void;
  reply: Signal<[callId: number, ok: boolean, payloadJson: string]>;
  event: Signal<[name: string, payloadJson: string]>;
}

export interface BridgeClient extends CommandCaller {
  listen<K extends CoreEventName>(event: K, handler: EventHandler<CoreEvents[K]>): Promise<UnlistenFn>;
  openRuntimeLogDir(): Promise<void>;
  openExternalLink(url: string): Promise<void>;
  // The answer to the event "app_exit_requested": the page's pending store writes are done.
  readyToExit(): Promise<void>;
  // While it is on, closing the window sends "app_close_requested" instead of closing.
  setCloseGuard(guarded: boolean): Promise<void>;
  // The answer "stop and quit" to "app_close_requested".
  quitProgram(): Promise<void>;
  // Set once when this page was loaded again after the last one's render process ended.
  takeRestartNotice(): Promise<PageRestartNotice | null>;
}

// What the shell tells a page it loaded again after the last one's render process ended.
export interface PageRestartNotice {
  status: 'normal' | 'abnormal' | 'crashed' | 'killed' | 'unknown';
  exitCode: number;
  windowRecordingPath?: string;
  windowRecordingError?: string;
}

const BLE_SAMPLE_EVENT = 'ble_sensor_data_received';
const BLE_SAMPLE_BATCH_EVENT = 'ble_sensor_data_batch';

export const NOT_IN_SHELL_TEXT = '当前不在桌面程序中运行，无法调用本地命令';

function parsePayload(payloadJson: string): unknown {
  if (payloadJson === '') return null;
  try {
    return JSON.parse(payloadJson);
  } catch {
    return payloadJson;
  }
}

export function createBridgeClient(connect: () => Promise<BridgeObject>): BridgeClient {
  interface Pending {
    resolve: (value: unknown) => void;
    reject: (reason: unknown) => void;
  }
  const pending = new Map<number, Pending>();
  const handlers = new Map<string, Set<EventHandler>>();
  let nextCallId = 1;
  let connection: Promise<BridgeObject> | null = null;

  const connected = () => {
    if (!connection) {
      connection = connect().then((bridge) => {
        bridge.reply.connect((callId, ok, payloadJson) => {
          const call = pending.get(callId);
          if (!call) return; // not ours (or answered already)
          pending.delete(callId);
          const payload = parsePayload(payloadJson);
          if (ok) call.resolve(payload);
          else call.reject(payload);
        });
        const dispatch = (name: string, payload: unknown) => {
          const set = handlers.get(name);
          if (!set || set.size === 0) return;
          const envelope: EventEnvelope = { event: name, payload };
          for (const handler of [...set]) {
            try {
              handler(envelope);
            } catch (error) {
              console.error(`[bridge_event] ${name}`, error);
            }
          }
        };
        bridge.event.connect((name, payloadJson) => {
          // The shell sends a run of BLE sample events as one message; listeners still get
          // each event on its own, in order.
          if (name === BLE_SAMPLE_BATCH_EVENT) {
            const items = parsePayload(payloadJson);
            if (Array.isArray(items)) for (const item of items) dispatch(BLE_SAMPLE_EVENT, item);
            return;
          }
          dispatch(name, parsePayload(payloadJson));
        });
        return bridge;
      });
      // A failed connection may be retried by the next call.
      connection.catch(() => {
        connection = null;
      });
    }
    return connection;
  };

  const call = async (send: (bridge: BridgeObject, callId: number) => void): Promise<unknown> => {
    const bridge = await connected();
    const callId = nextCallId++;
    return new Promise((resolve, reject) => {
      pending.set(callId, { resolve, reject });
      try {
        send(bridge, callId);
      } catch (error) {
        pending.delete(callId);
        reject(error instanceof Error ? error.message : String(error));
      }
    });
  };

  return {
    invoke<T>(command: string, args?: Record<string, unknown> | null) {
      const argsJson = JSON.stringify(args ?? null);
      return call((bridge, id) => bridge.invoke(id, command, argsJson)) as Promise<T>;
    },
    async listen<K extends CoreEventName>(event: K, handler: EventHandler<CoreEvents[K]>) {
      await connected();
      let set = handlers.get(event);
      if (!set) {
        set = new Set();
        handlers.set(event, set);
      }
      // Each subscription is its own entry, even for the same function.
      const entry: EventHandler = (e) => handler(e as EventEnvelope<CoreEvents[K]>);
      set.add(entry);
      return () => {
        handlers.get(event)?.delete(entry);
      };
    },
    async openRuntimeLogDir() {
      await call((bridge, id) => bridge.openRuntimeLogDir(id));
    },
    async openExternalLink(url: string) {
      await call((bridge, id) => bridge.openExternalLink(id, url));
    },
    async readyToExit() {
      await call((bridge, id) => bridge.readyToExit(id));
    },
    async setCloseGuard(guarded: boolean) {
      await call((bridge, id) => bridge.setCloseGuard(id, guarded));
    },
    async quitProgram() {
      await call((bridge, id) => bridge.quitProgram(id));
    },
    async takeRestartNotice() {
      return (await call((bridge, id) => bridge.takeRestartNotice(id))) as PageRestartNotice | null;
    },
  };
}

// ---- the page's own client over Qt's WebChannel ----

interface QtTransportHost {
  qt?: { webChannelTransport?: unknown };
  QWebChannel?: new (transport: unknown, ready: (channel: { objects: Record<string, unknown> }) => void) => unknown;
}

export function isDesktopShell(): boolean {
  return typeof window !== 'undefined' && !!(window as unknown as QtTransportHost).qt?.webChannelTransport;
}

function loadChannelScript(): Promise<void> {
  const host = window as unknown as QtTransportHost;
  if (host.QWebChannel) return Promise.resolve();
  return new Promise((resolve, reject) => {
    const script = document.createElement('script');
    // Served by the shell from Qt's own resources.
    script.src = './qwebchannel.js';
    script.onload = () => resolve();
    script.onerror = () => reject('无法加载 qwebchannel.js');
    document.head.appendChild(script);
  });
}

async function connectToShell(): Promise<BridgeObject> {
  if (!isDesktopShell()) throw NOT_IN_SHELL_TEXT;
  await loadChannelScript();
  const host = window as unknown as QtTransportHost;
  if (!host.QWebChannel) throw '无法加载 qwebchannel.js';
  const QWebChannel = host.QWebChannel;
  return new Promise((resolve, reject) => {
    new QWebChannel(host.qt!.webChannelTransport, (channel) => {
      const bridge = channel.objects.bridge as BridgeObject | undefined;
      if (bridge) resolve(bridge);
      else reject('桌面程序未提供命令通道');
    });
  });
}

// The channel's handshake starts as the page loads, so it runs beside the first render instead
// of after it; the first call takes that connection, and a later one may try again.
let earlyConnection = isDesktopShell() ? connectToShell() : null;
earlyConnection?.catch(() => {});
const shellClient = createBridgeClient(() => {
  const connection = earlyConnection ?? connectToShell();
  earlyConnection = null;
  return connection;
});

// Checked against the command map; the untyped client stays for end-to-end tests.
export const invoke: TypedInvoke = typedInvoke(shellClient);
export const listen = shellClient.listen;
export const openRuntimeLogDir = shellClient.openRuntimeLogDir;
export const openExternalLink = shellClient.openExternalLink;
export const readyToExit = shellClient.readyToExit;
export const setCloseGuard = shellClient.setCloseGuard;
export const quitProgram = shellClient.quitProgram;
export const takeRestartNotice = shellClient.takeRestartNotice;

declare global {
  interface Window {
    __quillmoorBridge?: BridgeClient;
  }
}

if (typeof window !== 'undefined') {
  // End-to-end tests drive the page through this same client; a second WebChannel client on
  // the transport would take the page's messages.
  window.__quillmoorBridge = shellClient;
}
