// A store client whose replies the test releases by hand, so orderings can be staged.
import type { HistoryCommands, HistoryStoreClient } from '../storeRecords';

export interface FakeCall {
  command: keyof HistoryCommands;
  args: Record<string, unknown>;
  resolve(value: unknown): void;
  reject(error: unknown): void;
  settled: boolean;
}

type Handler = (args: Record<string, unknown>) => unknown;

export class FakeStore {
  readonly calls: FakeCall[] = [];
  // Commands answered at once (a value or a function of the arguments); others wait.
  private readonly answers = new Map<string, Handler>();

  answer<K extends keyof HistoryCommands>(command: K, reply: HistoryCommands[K]['result'] | ((args: HistoryCommands[K]['args']) => HistoryCommands[K]['result'])): this {
    this.answers.set(command, typeof reply === 'function' ? (reply as Handler) : () => reply);
    return this;
  }

  fail(command: keyof HistoryCommands, error: string): this {
    this.answers.set(command, () => {
      throw error;
    });
    return this;
  }

  readonly client: HistoryStoreClient = ((command: keyof HistoryCommands, args: Record<string, unknown>) =>
    new Promise<unknown>((resolve, reject) => {
      const call: FakeCall = {
        command,
        args,
        settled: false,
        resolve: (v) => {
          call.settled = true;
          resolve(v);
        },
        reject: (e) => {
          call.settled = true;
          reject(e);
        },
      };
      this.calls.push(call);
      const handler = this.answers.get(command);
      if (handler) {
        try {
          call.resolve(handler(args));
        } catch (error) {
          call.reject(error);
        }
      }
    })) as unknown as HistoryStoreClient;

  named(command: keyof HistoryCommands): FakeCall[] {
    return this.calls.filter((c) => c.command === command);
  }

  pending(command: keyof HistoryCommands): FakeCall {
    const call = this.named(command).find((c) => !c.settled);
    if (!call) throw new Error(`no pending ${command}`);
    return call;
  }
}

export const flush = async (rounds = 5) => {
  for (let i = 0; i < rounds; i += 1) await Promise.resolve();
};
