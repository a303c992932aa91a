// The attached sensors, keyed by device id, as one external store: controllers patch records,
// the cards and charts subscribe. A patch replaces the record, never mutates it.
import type { AttachedSensor } from './attachedSensor';

export class SensorStore {
  private records = new Map<string, AttachedSensor>();
  private listeners = new Set<() => void>();
  private snapshot: AttachedSensor[] = [];
  private notifyScheduled = false;

  get(deviceId: string) {
    return this.records.get(deviceId);
  }

  all(): AttachedSensor[] {
    return [...this.records.values()].sort((a, b) => a.index - b.index);
  }

  connected(): AttachedSensor[] {
    return this.all().filter((s) => s.connected);
  }

  set(sensor: AttachedSensor) {
    this.records.set(sensor.deviceId, sensor);
    this.changed();
  }

  patch(deviceId: string, patch: Partial<AttachedSensor>) {
    const current = this.records.get(deviceId);
    if (!current) return;
    this.records.set(deviceId, { ...current, ...patch });
    this.changed();
  }

  // Several records replaced at once (one notification).
  replaceMany(updates: Iterable<AttachedSensor>) {
    let any = false;
    for (const s of updates) {
      this.records.set(s.deviceId, s);
      any = true;
    }
    if (any) this.changed();
  }

  delete(deviceId: string) {
    if (this.records.delete(deviceId)) this.changed();
  }

  clear() {
    if (this.records.size === 0) return;
    this.records.clear();
    this.changed();
  }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  getSnapshot = () => this.snapshot;

  private changed() {
    this.snapshot = this.all();
    // Many patches within one task notify once.
    if (this.notifyScheduled) return;
    this.notifyScheduled = true;
    queueMicrotask(() => {
      this.notifyScheduled = false;
      for (const l of [...this.listeners]) l();
    });
  }
}
