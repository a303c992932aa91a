// Waits for the module's answers: command waiters queue per "{deviceId}::{cmd}" and are
// answered oldest first; at most one query waits per "{deviceId}::{responseKey}". One
// time-out covers the write and the answer together.
import type { SensorCommand } from './sensorCommand';

export type Transport = 'usb' | 'ble';

export interface CommandResult {
  type: 'ack' | 'error';
  cmd: string;
  ok?: boolean;
  code?: string;
  message?: string;
  deviceId?: string;
}

export const DEFAULT_COMMAND_TIMEOUT_MS = 2200;

interface CommandWaiter {
  deviceId: string;
  name: string;
  description: string;
  timer: ReturnType<typeof setTimeout> | null;
  settled: boolean;
  resolve(result: CommandResult): void;
  reject(error: Error): void;
}

interface ResponseWaiter {
  deviceId: string;
  key: string;
  name: string;
  description: string;
  timer: ReturnType<typeof setTimeout> | null;
  writeConfirmed: boolean;
  hasBuffered: boolean;
  bufferedResponse: unknown;
  settled: boolean;
  pending: Promise<unknown>;
  resolve(value: unknown): void;
  reject(error: Error): void;
}

export interface ExecuteOptions {
  deviceId?: string | null;
  transport: Transport;
  timeoutMs?: number;
  send(command: SensorCommand): Promise<unknown>;
}

export interface RequestOptions extends ExecuteOptions {
  responseKey: string;
  timeoutMessage?: string;
  supersedeMessage?: string;
  reusePending?: boolean;
  onStart?(): void;
}

const errorOf = (e: unknown) => (e instanceof Error ? e : new Error(typeof e === 'string' ? e : String(e)));
const text = (v: unknown) => (typeof v === 'string' ? v : undefined);

export function describeCommand(transport: Transport, name: string, deviceId?: string | null) {
  return `${transport === 'usb' ? 'USB' : 'BLE'} ${name}${deviceId ? ` ${deviceId}` : ''}`;
}

export class SensorCommandRuntime {
  private commandWaiters = new Map<string, CommandWaiter[]>();
  private responseWaiters = new Map<string, ResponseWaiter>();

  executeCommand(command: SensorCommand, options: ExecuteOptions): Promise<CommandResult> {
    const deviceId = options.deviceId ?? undefined;
    const timeoutMs = options.timeoutMs ?? DEFAULT_COMMAND_TIMEOUT_MS;
    const description = describeCommand(options.transport, command.name, deviceId);
    if (command.ackPolicy !== 'ack' || !deviceId) {
      return new Promise((resolve, reject) => {
        let done = false;
        const timer = setTimeout(() => {
          if (done) return;
          done = true;
          reject(new Error(`${description} write: timeout`));
        }, timeoutMs);
        options.send(command).then(
          () => {
            if (done) return; // late completion ignored
            done = true;
            clearTimeout(timer);
            resolve({ type: 'ack', cmd: command.name, ok: true, deviceId });
          },
          (e) => {
            if (done) return;
            done = true;
            clearTimeout(timer);
            reject(errorOf(e));
          },
        );
      });
    }
    const key = `${deviceId}::${command.name}`;
    return new Promise((resolve, reject) => {
      const waiter: CommandWaiter = {
        deviceId,
        name: command.name,
        description,
        timer: null,
        settled: false,
        resolve,
        reject,
      };
      const list = this.commandWaiters.get(key) ?? [];
      list.push(waiter);
      this.commandWaiters.set(key, list);
      waiter.timer = setTimeout(() => {
        console.warn('[sensor_runtime_command_timeout]', { deviceId, cmd: command.name, timeoutMs });
        this.settleCommandWaiter(key, waiter, new Error(`${description}: ACK/ERROR timeout`));
      }, timeoutMs);
      console.debug('[sensor_runtime_command_wait]', { deviceId, cmd: command.name, timeoutMs });
      options.send(command).catch((e) => this.settleCommandWaiter(key, waiter, errorOf(e)));
    });
  }

  private settleCommandWaiter(key: string, waiter: CommandWaiter, outcome: CommandResult | Error) {
    if (waiter.settled) return;
    waiter.settled = true;
    if (waiter.timer !== null) clearTimeout(waiter.timer);
    const list = this.commandWaiters.get(key);
    if (list) {
      const i = list.indexOf(waiter);
      if (i >= 0) list.splice(i, 1);
      if (list.length === 0) this.commandWaiters.delete(key);
    }
    if (outcome instanceof Error) waiter.reject(outcome);
    else waiter.resolve(outcome);
  }

  settleCommandPacket(deviceId: string, packet: Record<string, unknown>): boolean {
    const type = packet.type;
    if (type !== 'ack' && type !== 'error') return false;
    const cmd = typeof packet.cmd === 'string' ? packet.cmd.trim() : '';
    if (!cmd) return false;
    const key = `${deviceId}::${cmd}`;
    const oldest = this.commandWaiters.get(key)?.[0];
    if (oldest) {
      if (type === 'ack' && packet.ok !== false) {
        const result: CommandResult = { type: 'ack', cmd, deviceId };
        if (typeof packet.ok === 'boolean') result.ok = packet.ok;
        if (text(packet.code) !== undefined) result.code = text(packet.code);
        if (text(packet.message) !== undefined) result.message = text(packet.message);
        console.debug('[sensor_runtime_command_ack]', { deviceId, cmd, description: oldest.description });
        this.settleCommandWaiter(key, oldest, result);
      } else {
        const reason = text(packet.message) || text(packet.code) || 'device returned ERROR';
        console.warn('[sensor_runtime_command_error]', packet);
        this.settleCommandWaiter(key, oldest, new Error(`${oldest.description}: ${reason}`));
      }
      return true;
    }
    if (type === 'error') {
      for (const [k, waiter] of this.responseWaiters) {
        if (waiter.deviceId === deviceId && waiter.name === cmd) {
          this.settleResponseWaiter(k, waiter, new Error(text(packet.message) || text(packet.code) || `${cmd} failed`));
          return true;
        }
      }
    }
    console.debug('[sensor_runtime_command_unmatched]', { deviceId, cmd, type, packet });
    return false;
  }

  requestResponse<T = unknown>(command: SensorCommand, options: RequestOptions): Promise<T> {
    const deviceId = options.deviceId;
    if (!deviceId) return Promise.reject(new Error(`${command.name}: deviceId is required`));
    const key = `${deviceId}::${options.responseKey}`;
    const existing = this.responseWaiters.get(key);
    if (existing) {
      if (options.reusePending) return existing.pending as Promise<T>;
      this.settleResponseWaiter(key, existing, new Error(options.supersedeMessage ?? `${options.responseKey} waiter superseded`));
    }
    const timeoutMs = options.timeoutMs ?? DEFAULT_COMMAND_TIMEOUT_MS;
    const description = options.timeoutMessage ?? `${command.name}: ${options.responseKey} timeout`;
    let resolve!: (v: unknown) => void;
    let reject!: (e: Error) => void;
    const pending = new Promise<unknown>((res, rej) => {
      resolve = res;
      reject = rej;
    });
    const waiter: ResponseWaiter = {
      deviceId,
      key: options.responseKey,
      name: command.name,
      description,
      timer: null,
      writeConfirmed: false,
      hasBuffered: false,
      bufferedResponse: undefined,
      settled: false,
      pending,
      resolve,
      reject,
    };
    this.responseWaiters.set(key, waiter);
    waiter.timer = setTimeout(() => this.settleResponseWaiter(key, waiter, new Error(description)), timeoutMs);
    options.onStart?.();
    options.send(command).then(
      () => {
        if (waiter.settled || this.responseWaiters.get(key) !== waiter) return;
        waiter.writeConfirmed = true;
        if (waiter.hasBuffered) this.settleResponseWaiter(key, waiter, { value: waiter.bufferedResponse });
      },
      (e) => this.settleResponseWaiter(key, waiter, errorOf(e)),
    );
    return pending as Promise<T>;
  }

  private settleResponseWaiter(key: string, waiter: ResponseWaiter, outcome: { value: unknown } | Error) {
    if (waiter.settled) return;
    waiter.settled = true;
    if (waiter.timer !== null) clearTimeout(waiter.timer);
    if (this.responseWaiters.get(key) === waiter) this.responseWaiters.delete(key);
    if (outcome instanceof Error) waiter.reject(outcome);
    else waiter.resolve(outcome.value);
  }

  settleResponse(deviceId: string, responseKey: string, response: unknown): boolean {
    const key = `${deviceId}::${responseKey}`;
    const waiter = this.responseWaiters.get(key);
    if (!waiter) return false;
    if (waiter.writeConfirmed) this.settleResponseWaiter(key, waiter, { value: response });
    else {
      waiter.hasBuffered = true;
      waiter.bufferedResponse = response;
    }
    return true;
  }

  reject(deviceId: string | null, message: string) {
    for (const [key, list] of [...this.commandWaiters]) {
      for (const w of [...list]) if (deviceId === null || w.deviceId === deviceId) this.settleCommandWaiter(key, w, new Error(message));
    }
    for (const [key, w] of [...this.responseWaiters]) {
      if (deviceId === null || w.deviceId === deviceId) this.settleResponseWaiter(key, w, new Error(message));
    }
  }
}
