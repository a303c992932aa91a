// The ingest's two metric windows, written out once per second through the front-end metric:
// what arrived ("ble_front_ingress") and what the frames flushed ("ble_front_flush"). The
// stage names are the Bluetooth ones; the flush window counts both links.
import type { RecordingPersistence } from './recordingPersistence';

const ingressWindow = (now: number) => ({ windowStartMs: now, receivedTotal: 0, receivedPerDevice: new Map<string, number>(), parsed: 0, queued: 0, collectingState: 0 });
const flushWindow = (now: number) => ({ windowStartMs: now, flushes: 0, packets: 0, dbRows: 0, maxBatch: 0 });

export class IngestMetrics {
  ingress = ingressWindow(Date.now());
  flush = flushWindow(Date.now());

  constructor(
    private readonly metric: (stage: string, message: string) => void,
    private readonly persistence: Pick<RecordingPersistence, 'dbRowsInWindow'>,
  ) {}

  received(deviceId: string) {
    this.ingress.receivedTotal += 1;
    this.ingress.receivedPerDevice.set(deviceId, (this.ingress.receivedPerDevice.get(deviceId) ?? 0) + 1);
  }

  flushed(entries: number) {
    this.flush.flushes += 1;
    this.flush.packets += entries;
    this.flush.maxBatch = Math.max(this.flush.maxBatch, entries);
  }

  flushIngressWindow(now: number, force: boolean) {
    const w = this.ingress;
    const span = now - w.windowStartMs;
    if (!force && span < 1000) return;
    if (w.receivedTotal > 0 || w.queued > 0 || w.collectingState > 0) {
      const ms = Math.max(1, span);
      const rates = [...w.receivedPerDevice].map(([id, n]) => `${id.slice(-4)}:${((n * 1000) / ms).toFixed(1)}Hz`).join(' | ');
      this.metric('ble_front_ingress', `win=${ms}ms total=${w.receivedTotal} q=${w.queued} state=${w.collectingState} [${rates}]`);
    }
    this.ingress = ingressWindow(now);
  }

  flushFlushWindow(now: number, force: boolean) {
    const w = this.flush;
    const span = now - w.windowStartMs;
    if (!force && span < 1000) return;
    const dbRows = w.dbRows + this.persistence.dbRowsInWindow;
    this.persistence.dbRowsInWindow = 0;
    if (w.flushes > 0 || dbRows > 0) {
      const ms = Math.max(1, span);
      const avg = w.flushes ? (w.packets / w.flushes).toFixed(2) : '0';
      this.metric(
        'ble_front_flush',
        `window_ms=${ms} flushes=${w.flushes} packets=${w.packets} db_rows=${dbRows} max_batch=${w.maxBatch} avg_batch=${avg} approx_hz=${((w.packets * 1000) / ms).toFixed(2)}`,
      );
    }
    this.flush = flushWindow(now);
  }
}
