// Module data as it arrives: each event is decoded once into a reading and routed in one place;
// control readings go to the device side at once, Bluetooth previews are applied at once, and
// samples wait in one queue that the frame loop empties once per display frame (a short timer
// while the window is hidden).
import type { Transport } from '../devices/commandRuntime';
import { decodeModuleEvent, type ModulePayload, type ModuleReading, type SampleReading } from '../devices/moduleReading';
import { shouldLogPacketParseFailure } from '../devices/driverRegistry';
import { physicalSensorKey } from '../devices/sensorIdentity';
import { applyBlePreview } from './blePreview';
import type { FrameLoop } from './frameLoop';
import { IngestMetrics } from './ingestMetrics';
import type { IngestPorts } from './ingestPorts';
import type { LatestRaw } from './latestRaw';
import { SampleFlush } from './sampleFlush';
import type { PendingIngestEntry } from './sampleTimeline';

const HIDDEN_FLUSH_MS = 50;

export class PacketIngest {
  readonly pending: PendingIngestEntry[] = [];
  readonly lastEventTime = new Map<string, number>();
  readonly latestRaw = new Map<string, LatestRaw>();
  private timerHandle: ReturnType<typeof setTimeout> | null = null;
  private lastParseFailureLog = new Map<string, number>();
  private readonly metrics: IngestMetrics;
  private readonly samples: SampleFlush;

  constructor(
    private readonly p: IngestPorts,
    private readonly frame: Pick<FrameLoop, 'request' | 'cancel'>,
  ) {
    this.metrics = new IngestMetrics(p.metric, p.persistence);
    this.samples = new SampleFlush(p, this.latestRaw, p.sensors.sampleReaders);
  }

  get hasQueued() {
    return this.pending.length > 0;
  }

  // ---- events ----

  handleBleSensorDataEvent = (payload: ModulePayload) => {
    if (this.p.activeTransport() === 'usb') return;
    const event = decodeModuleEvent(payload);
    if (!event) return;
    const now = Date.now();
    this.p.markDeviceActivity(event.deviceId, now, false);
    this.flushBleIngressMetricWindow(now);
    this.metrics.received(event.deviceId);
    this.receive(event.deviceId, event.reading, now, 'ble', event.name, payload);
  };

  handleUsbDataEvent = (payload: ModulePayload) => {
    if (this.p.activeTransport() !== 'usb') return;
    const event = decodeModuleEvent(payload);
    if (!event) return;
    const now = Date.now();
    this.p.markDeviceActivity(event.deviceId, now, false);
    this.receive(event.deviceId, event.reading, now, 'usb', event.name, payload);
  };

  private receive(deviceId: string, reading: ModuleReading, now: number, transport: Transport, name: unknown, payload: ModulePayload) {
    const ingress = this.metrics.ingress;
    ingress.parsed += reading.kind === 'batch' ? reading.samples.length : reading.kind === 'undecodable' ? 0 : 1;
    switch (reading.kind) {
      case 'batch':
        return this.queueBatch(deviceId, reading.samples, reading.lastElapsedSec, reading.sampleIntervalSec, now);
      case 'undecodable':
        return this.logParseFailure(deviceId, name, payload, transport, now);
      case 'hello':
        this.p.markDeviceActivity(deviceId, Date.now(), true);
        return this.p.reports.takeHello(deviceId, reading.hello, reading.fields, transport);
      case 'collect_request':
        this.p.handleCollectRequestPacket(deviceId, reading.requested, reading.fields);
        return this.p.markDeviceActivity(deviceId, Date.now(), true);
      case 'reply':
        if (reading.to === 'calibration') return void this.p.protocol.settleSensorCalibrationStatusPacket(deviceId, reading.fields);
        this.p.markDeviceActivity(deviceId, now, true);
        return void this.p.protocol.settleCommandResultPacket(deviceId, reading.fields);
      case 'settings':
        this.p.markDeviceActivity(deviceId, Date.now(), true);
        return this.p.reports.takeSettings(deviceId, reading.settings);
      case 'heartbeat': {
        const at = Date.now();
        this.p.markDeviceActivity(deviceId, at, true);
        this.confirmCollectingFromHeartbeat(deviceId, reading.collecting, at);
        return this.p.reports.takeHeartbeat(deviceId, reading.telemetry, reading.fields, at);
      }
      case 'collecting_state':
        this.p.syncCollectingStateFromDevice(deviceId, reading.reported);
        ingress.collectingState += 1;
        return;
      case 'preview':
      case 'sample':
        if (reading.reportsCollecting) this.p.syncCollectingStateFromDevice(deviceId, reading.reported);
        if (reading.kind === 'sample' || transport !== 'ble') return this.queueBatch(deviceId, [reading.sample], reading.sample.elapsedTimeSec, null, now);
        return applyBlePreview(this.p, this.latestRaw, this.p.sensors.previewReaders, deviceId, reading.sample, String(name ?? ''), now);
    }
  }

  // The samples of one event take consecutive arrival times after the device's last one.
  private queueBatch(deviceId: string, samples: SampleReading[], lastElapsedSec: number | null, intervalSec: number | null, now: number) {
    if (samples.length === 0) return;
    const base = Math.max(now, (this.lastEventTime.get(deviceId) ?? -Infinity) + 1);
    samples.forEach((sample, i) => {
      const e: PendingIngestEntry = {
        deviceId,
        packet: sample,
        receivedAt: base + i,
        ingestGeneration: this.p.session.ingestGeneration,
        packetReceivedAt: now,
        batchSampleCount: samples.length,
      };
      if (sample.elapsedTimeSec !== null) e.sampleElapsedTimeSec = sample.elapsedTimeSec;
      if (lastElapsedSec !== null) e.batchLastSampleElapsedTimeSec = lastElapsedSec;
      if (sample.seq !== null) e.sampleSeq = Math.max(0, Math.round(sample.seq));
      if (intervalSec !== null) e.batchSampleIntervalSec = intervalSec;
      this.pending.push(e);
    });
    this.metrics.ingress.queued += samples.length;
    this.lastEventTime.set(deviceId, base + samples.length - 1);
    this.requestFlush();
  }

  private logParseFailure(deviceId: string, name: unknown, payload: ModulePayload, transport: Transport, now: number) {
    if (transport !== 'usb' && !shouldLogPacketParseFailure(name)) return;
    const last = this.lastParseFailureLog.get(deviceId) ?? -Infinity;
    if (now - last < 1000) return;
    this.lastParseFailureLog.set(deviceId, now);
    console.warn(transport === 'usb' ? '[usb_packet_parse_failed]' : '[pressure_packet_parse_failed]', { deviceId, name, payload });
  }

  // A heartbeat confirms the collecting state the session holds for the sensor by the module's own.
  private confirmCollectingFromHeartbeat(deviceId: string, collecting: boolean | null, at: number) {
    const sensor = this.p.sensors.get(deviceId);
    if (!sensor || collecting === null) return;
    const id = physicalSensorKey({ deviceId, mac: sensor.mac, name: sensor.name });
    const st = this.p.session.deviceCollectingState.get(id);
    if (st) this.p.session.deviceCollectingState.set(id, { ...st, reported: collecting, lastConfirmedAt: at });
  }

  // ---- the per-frame flush ----

  requestFlush() {
    if (this.timerHandle !== null) return;
    // Frames stop while the window is hidden; a short timer keeps the recording going.
    if (this.p.isHidden()) {
      this.frame.cancel('ingest');
      this.timerHandle = setTimeout(() => this.runScheduledFlush(), HIDDEN_FLUSH_MS);
      return;
    }
    this.frame.request('ingest');
  }

  // The frame loop's ingest stage.
  runScheduledFlush() {
    this.cancelScheduledFlush();
    this.flushPendingBlePackets();
  }

  cancelScheduledFlush() {
    this.frame.cancel('ingest');
    if (this.timerHandle !== null) clearTimeout(this.timerHandle);
    this.timerHandle = null;
  }

  // Serves both links: USB samples wait in the same queue.
  flushPendingBlePackets(entries?: PendingIngestEntry[]) {
    const list = entries ?? this.pending.splice(0, this.pending.length);
    this.cancelScheduledFlush();
    if (list.length === 0) return;
    const now = Date.now();
    this.flushBleFlushMetricWindow(now);
    this.metrics.flushed(list.length);
    this.samples.run(list, now);
    this.p.scheduleUiSync();
  }

  // ---- metric windows (the Bluetooth stage names; the flush window counts both links) ----

  flushBleIngressMetricWindow(now: number, force = false) {
    this.metrics.flushIngressWindow(now, force);
  }

  flushBleFlushMetricWindow(now: number, force = false) {
    this.metrics.flushFlushWindow(now, force);
  }

  reset() {
    this.cancelScheduledFlush();
    this.pending.length = 0;
    this.lastEventTime.clear();
    this.latestRaw.clear();
    this.p.sensors.sampleReaders.clear();
    this.p.sensors.previewReaders.clear();
  }
}
