// The sample work of one frame: every queued entry is measured by its device's drivers, accepted onto the
// time line (and the store's queue), judged for the sensor card and written into its device's
// live buffer; then the buffers' batch spans and dirty flags are settled.
import type { AttachedSensor } from '../devices/attachedSensor';
import type { DeviceReaders } from '../devices/deviceReaders';
import { measureSample } from '../devices/sampleMeasurement';
import { noteAcceptedPoint, noteBatchSpan } from './bufferStatistics';
import { cardDecision, cardValueDue } from './cardDecision';
import type { IngestPorts } from './ingestPorts';
import { defaultRaw, readingFrom, type LatestRaw } from './latestRaw';
import { createLiveBuffer } from './liveBuffers';
import { acceptSample } from './sampleAcceptance';
import type { PendingIngestEntry } from './sampleTimeline';

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const firstFinite = (...values: unknown[]) => values.find(finite) as number | undefined;

// What one frame's flush carries from entry to entry.
interface FlushPass {
  now: number;
  acceptedTimes: Map<string, number[]>;
  newData: Set<string>;
  cardFlushed: Set<string>;
}

export class SampleFlush {
  private lastDiagnosticLog = new Map<string, number>();

  constructor(
    private readonly p: IngestPorts,
    private readonly latestRaw: Map<string, LatestRaw>,
    private readonly readers: DeviceReaders,
  ) {}

  run(list: PendingIngestEntry[], now: number) {
    const pass: FlushPass = { now, acceptedTimes: new Map(), newData: new Set(), cardFlushed: new Set() };
    for (const entry of list) this.entry(entry, pass);
    const buffers = this.p.session.buffers;
    for (const [deviceId, times] of pass.acceptedTimes) noteBatchSpan(buffers.get(deviceId)!, times);
    for (const deviceId of pass.newData) {
      const b = buffers.get(deviceId)!;
      const kind = this.p.sensors.get(deviceId)?.kind ?? b.sensorKind;
      // The pressure card is refreshed at most every 200 ms.
      if (kind !== 'pressure' || pass.cardFlushed.has(deviceId)) b.valueDirty = true;
    }
  }

  private diagnostics(entry: PendingIngestEntry, records: [string, Record<string, unknown>][] | null) {
    if (!records) return;
    const last = this.lastDiagnosticLog.get(entry.deviceId) ?? -Infinity;
    if (entry.receivedAt - last < 1000) return;
    this.lastDiagnosticLog.set(entry.deviceId, entry.receivedAt);
    for (const [tag, record] of records) console.debug(tag, record);
  }

  // Battery (filtered), the stored row's battery, and temperature of one entry.
  private telemetry(entry: PendingIngestEntry, sensor: AttachedSensor | undefined, previous: LatestRaw) {
    const t = entry.packet.telemetry;
    let stabilized: number | null = null;
    if (t.batteryPct !== null) {
      const charging = t.charging ?? (sensor?.charging ? true : null);
      const chargeStandby = t.chargeStandby ?? (sensor?.chargeStandby ? true : null);
      stabilized = this.p.battery.observe(entry.deviceId, { reportedPct: t.batteryPct, batteryMv: t.batteryMv, charging, chargeStandby, observedAt: entry.receivedAt });
    }
    const buffer = this.p.session.buffers.get(entry.deviceId);
    const battery = firstFinite(stabilized, previous.battery, buffer?.batteryPct, sensor?.batteryPct) ?? NaN;
    const rowBattery = t.batteryPct ?? (finite(battery) ? battery : null);
    const temperatureC = t.temperatureC ?? previous.temperatureC;
    return { stabilized, battery, rowBattery, temperatureC };
  }

  private entry(entry: PendingIngestEntry, pass: FlushPass) {
    const { deviceId, packet: sample } = entry;
    const s = this.p.session;
    const sensor = this.p.sensors.get(deviceId);
    const previous = this.latestRaw.get(deviceId) ?? defaultRaw(sensor, deviceId);
    const reader = this.readers.readerFor(deviceId, sensor?.name ?? '', sample);
    const { measurement: m, driver, diagnostics } = measureSample(reader, sample);
    const policy = driver?.realtimeCardPolicy ?? 'all-measurements';
    this.diagnostics(entry, diagnostics);
    const { stabilized, battery, rowBattery, temperatureC } = this.telemetry(entry, sensor, previous);
    const mV = firstFinite(m?.mV, previous.mV) ?? previous.mV;
    const point = m ? acceptSample(this.p, entry, m, rowBattery, pass.now) : null;
    const card = cardDecision({ sample, hasMeasurement: !!m, accepted: !!point, policy, idle: s.phase === 'idle', paused: s.dataPaused, batchSampleCount: entry.batchSampleCount });
    const reading = m && card.takes ? { value: m.value, ph: m.value, sensorKind: m.kind, channelKey: m.channelKey, unit: m.unit } : null;

    const raw: LatestRaw = { ...previous, ...reading, ...(reading ? { mV } : {}), battery, temperatureC, receivedAt: entry.receivedAt };
    this.latestRaw.set(deviceId, raw);
    if (sample.telemetry.batteryPct !== null) this.p.battery.warnIfLow(sensor, stabilized ?? sample.telemetry.batteryPct);

    let buffer = s.buffers.get(deviceId);
    if (!buffer) {
      buffer = createLiveBuffer(readingFrom(reading ? raw : previous, sensor));
      s.buffers.set(deviceId, buffer);
    }
    if (point) {
      noteAcceptedPoint(buffer, entry, point);
      const times = pass.acceptedTimes.get(deviceId);
      if (times) times.push(point.t);
      else pass.acceptedTimes.set(deviceId, [point.t]);
      pass.newData.add(deviceId);
    }
    if (reading) Object.assign(buffer, reading);
    if (reading || policy === 'all-measurements') buffer.currentMv = mV;
    buffer.batteryPct = battery;
    buffer.temperatureC = temperatureC;
    buffer.lastActivityAt = entry.receivedAt;
    if (cardValueDue(card, policy, entry.receivedAt - buffer.lastCardValueFlushAt)) {
      buffer.lastCardValueFlushAt = entry.receivedAt;
      buffer.valueDirty = true;
      pass.cardFlushed.add(deviceId);
    }
  }
}
