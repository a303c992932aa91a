// A fake of the native command door for controller tests: records every call with the
// (fake) time it was made and answers through per-command handlers.
import type { CommandArgs, CommandName, CommandResult, TypedInvoke } from '../devices/commands';

export interface RecordedCall {
  command: CommandName;
  args: unknown;
  at: number;
}

type Handler<K extends CommandName> = (args: CommandArgs<K>) => CommandResult<K> | Promise<CommandResult<K>>;

export class FakeDeviceBridge {
  calls: RecordedCall[] = [];
  private handlers = new Map<CommandName, Handler<CommandName>>();

  on<K extends CommandName>(command: K, handler: Handler<K>) {
    this.handlers.set(command, handler as unknown as Handler<CommandName>);
    return this;
  }

  invoke: TypedInvoke = ((command: CommandName, args?: unknown) => {
    this.calls.push({ command, args: args ?? null, at: Date.now() });
    const handler = this.handlers.get(command);
    try {
      return Promise.resolve(handler ? handler(args as never) : null);
    } catch (e) {
      return Promise.reject(e);
    }
  }) as TypedInvoke;

  // The JSON command texts sent to modules, as "{deviceId} {cmd}".
  sentCommands(): string[] {
    return this.calls
      .filter((c) => c.command === 'send_usb_command' || c.command === 'send_ble_command')
      .map((c) => {
        const a = c.args as { cmd: string; deviceId?: string | null };
        return `${a.deviceId ?? '*'} ${(JSON.parse(a.cmd) as { cmd: string }).cmd}`;
      });
  }

  named(command: CommandName) {
    return this.calls.filter((c) => c.command === command);
  }
}
