// The attached sensors, keyed by device id, as one external store: controllers patch records,
// the cards and charts subscribe. A patch replaces the record, never mutates it. A live curve
// commit (new points at up to 30 Hz) reaches only the live subscribers, so the page's root does
// not re-render per sample batch; every other change reaches only the others.
import type { AttachedSensor } from './attachedSensor';
import { DeviceReaders } from './deviceReaders';

export class SensorStore {
  private records = new Map<string, AttachedSensor>();
  // Each device's drivers, chosen at its first sample and at its first preview: a preview is
  // read under the name its event carries, a sample under the attached sensor's name. Kept by
  // device id beside its record, from before it is attached until the ingest starts afresh.
  readonly sampleReaders = new DeviceReaders();
  readonly previewReaders = new DeviceReaders();
  private listeners = new Set<() => void>();
  private liveListeners = new Set<() => void>();
  private snapshot: AttachedSensor[] = [];
  private notifyScheduled = false;
  private fullPending = false;
  private livePending = false;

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

  // Records whose only change is their curve: the live subscribers are told, the others read
  // the new records at their next render.
  replaceLive(updates: Iterable<AttachedSensor>) {
    let any = false;
    for (const s of updates) {
      this.records.set(s.deviceId, s);
      any = true;
    }
    if (any) this.changed(true);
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

  // Told of live curve commits (the other subscribers are not).
  subscribeLive = (listener: () => void) => {
    this.liveListeners.add(listener);
    return () => void this.liveListeners.delete(listener);
  };

  // Told of both kinds, for a view of the points outside the charts.
  subscribeAll = (listener: () => void) => {
    const a = this.subscribe(listener);
    const b = this.subscribeLive(listener);
    return () => {
      a();
      b();
    };
  };

  getSnapshot = () => this.snapshot;

  private changed(liveOnly = false) {
    this.snapshot = this.all();
    if (liveOnly) this.livePending = true;
    else this.fullPending = true;
    // Many patches within one task notify once.
    if (this.notifyScheduled) return;
    this.notifyScheduled = true;
    queueMicrotask(() => {
      this.notifyScheduled = false;
      const { fullPending, livePending } = this;
      this.fullPending = this.livePending = false;
      if (fullPending) for (const l of [...this.listeners]) l();
      if (livePending) for (const l of [...this.liveListeners]) l();
    });
  }
}
