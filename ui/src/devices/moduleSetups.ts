// Modules attached but not yet set up (handshake, module meta, rate): a start waits for them,
// so that every module that shows a card when the teacher presses start takes part. Holds are
// counted per device, as the connect flow and the handshake inside it each hold one.
export class ModuleSetups {
  private readonly holds = new Map<string, number>();
  private waiters: { ids: Set<string>; resolve: () => void }[] = [];

  // Returns the release; releasing twice is harmless.
  hold(deviceId: string): () => void {
    this.holds.set(deviceId, (this.holds.get(deviceId) ?? 0) + 1);
    let released = false;
    return () => {
      if (released) return;
      released = true;
      const n = (this.holds.get(deviceId) ?? 1) - 1;
      if (n > 0) this.holds.set(deviceId, n);
      else this.holds.delete(deviceId);
      this.settleWaiters();
    };
  }

  pending(deviceIds: readonly string[]): string[] {
    return deviceIds.filter((id) => this.holds.has(id));
  }

  // Resolves once none of the devices is held any more, or after the bound; the result is the
  // devices still held then.
  waitFor(deviceIds: readonly string[], timeoutMs: number): Promise<string[]> {
    const ids = new Set(this.pending(deviceIds));
    if (!ids.size) return Promise.resolve([]);
    return new Promise((resolve) => {
      const waiter = {
        ids,
        resolve: () => {
          clearTimeout(timer);
          this.waiters = this.waiters.filter((w) => w !== waiter);
          resolve(this.pending([...ids]));
        },
      };
      const timer = setTimeout(waiter.resolve, timeoutMs);
      this.waiters.push(waiter);
    });
  }

  clear() {
    this.holds.clear();
    this.settleWaiters();
  }

  private settleWaiters() {
    for (const w of [...this.waiters]) if (![...w.ids].some((id) => this.holds.has(id))) w.resolve();
  }
}
