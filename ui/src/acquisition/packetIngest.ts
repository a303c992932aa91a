// Module data as it arrives: control packets take effect at once, BLE previews are applied at
// once, everything else waits in one queue that is emptied once per display frame, where
// formal samples go through the time line into the live buffers and the recording.
import type { AttachedSensor } from '../devices/attachedSensor';
import type { BatteryLevelStabilizer, LowBatteryAlerts } from '../devices/batteryStabilizer';
import { sensorDisplayName, sensorFirmwareName } from '../devices/attachedSensor';
import type { Transport } from '../devices/commandRuntime';
import {
  driverKindForPacket,
  parseMeasurementPacket,
  resolvePacketDriver,
  shouldLogPacketParseFailure,
  type DeviceHelloInfo,
} from '../devices/driverRegistry';
import {
  decodePacketPayload,
  expandBatchSamples,
  isFormalSamplePacket,
  isPreviewPacket,
  packetBatteryMv,
  packetBatteryPct,
  packetChargeStandby,
  packetCharging,
  packetTemperatureC,
  type Packet,
} from '../devices/packetReaders';
import type { DeviceSettingsSnapshot } from '../devices/deviceSettingsSnapshot';
import type { SensorProtocolController } from '../devices/protocolController';
import { physicalSensorKey } from '../devices/sensorIdentity';
import { sensorKindProfile } from '../devices/sensorKinds';
import type { SensorStore } from '../devices/sensorStore';
import { createLiveBuffer, movingAverage, type CardReading, type SensorLiveBuffer } from './liveBuffers';
import type { RecordingPersistence } from './recordingPersistence';
import { anchor_sample_sequence, type PendingIngestEntry } from './sampleTimeline';
import type { AcquisitionSession } from './sessionState';

export interface LatestRaw {
  value: number;
  ph: number;
  sensorKind: string;
  channelKey: string;
  unit: string;
  battery: number;
  mV: number;
  temperatureC: number | null;
  receivedAt: number;
}

export interface FrameScheduler {
  request(callback: () => void): unknown;
  cancel(handle: unknown): void;
}

export interface IngestPorts {
  session: AcquisitionSession;
  sensors: SensorStore;
  protocol: SensorProtocolController;
  persistence: RecordingPersistence;
  battery: BatteryLevelStabilizer;
  lowBattery: LowBatteryAlerts;
  frames: FrameScheduler;
  activeTransport(): Transport;
  isHidden(): boolean;
  handleCollectRequestPacket(deviceId: string, packet: Packet): boolean;
  syncCollectingStateFromDevice(deviceId: string, packet: Packet): boolean;
  markFormalSampleReady(deviceId: string): void;
  scheduleUiSync(): void;
  markDeviceActivity(deviceId: string, at: number, setSensorActivity: boolean): void;
  metric(stage: string, message: string): void;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const firstFinite = (...values: unknown[]) => values.find(finite) as number | undefined;
const HIDDEN_FLUSH_MS = 50;

// The interval between a batch's samples, from their own times and sequence numbers.
function batchSampleInterval(samples: Packet[]): number | null {
  for (let i = 1; i < samples.length; i++) {
    const a = samples[i - 1];
    const b = samples[i];
    if (finite(a.elapsedTime) && finite(b.elapsedTime) && finite(a.seq) && finite(b.seq) && b.seq > a.seq && b.elapsedTime > a.elapsedTime)
      return (b.elapsedTime - a.elapsedTime) / (b.seq - a.seq);
  }
  return null;
}

export class PacketIngest {
  readonly pending: PendingIngestEntry[] = [];
  readonly lastEventTime = new Map<string, number>();
  readonly latestRaw = new Map<string, LatestRaw>();
  readonly settingsSnapshots = new Map<string, DeviceSettingsSnapshot>();
  settingsVersion = 0;
  private frameHandle: unknown = null;
  private timerHandle: ReturnType<typeof setTimeout> | null = null;
  private lastParseFailureLog = new Map<string, number>();
  private lastDiagnosticLog = new Map<string, number>();
  private ingress = { windowStartMs: Date.now(), receivedTotal: 0, receivedPerDevice: new Map<string, number>(), parsed: 0, queued: 0, collectingState: 0 };
  private flushMetric = { windowStartMs: Date.now(), flushes: 0, packets: 0, dbRows: 0, maxBatch: 0 };

  constructor(private readonly p: IngestPorts) {}

  get hasQueued() {
    return this.pending.length > 0;
  }

  // ---- events ----

  handleBleSensorDataEvent = (payload: Packet) => {
    if (this.p.activeTransport() === 'usb' || typeof payload?.deviceId !== 'string') return;
    const deviceId = payload.deviceId;
    const now = Date.now();
    this.p.markDeviceActivity(deviceId, now, false);
    this.flushBleIngressMetricWindow(now);
    this.ingress.receivedTotal += 1;
    this.ingress.receivedPerDevice.set(deviceId, (this.ingress.receivedPerDevice.get(deviceId) ?? 0) + 1);
    this.receive(deviceId, payload, now, 'ble');
  };

  handleUsbDataEvent = (payload: Packet) => {
    if (this.p.activeTransport() !== 'usb' || typeof payload?.deviceId !== 'string') return;
    const now = Date.now();
    this.p.markDeviceActivity(payload.deviceId, now, false);
    this.receive(payload.deviceId, payload, now, 'usb');
  };

  private receive(deviceId: string, payload: Packet, now: number, transport: Transport) {
    const samples = expandBatchSamples(payload);
    if (samples) {
      this.ingress.parsed += samples.length;
      if (samples.length === 0) return;
      const base = Math.max(now, (this.lastEventTime.get(deviceId) ?? -Infinity) + 1);
      const times = samples.map((x) => x.elapsedTime).filter(finite);
      const batchLast = times.length ? Math.max(...times) : undefined;
      const interval = batchSampleInterval(samples);
      samples.forEach((sample, i) => {
        const e = this.entry(deviceId, sample, base + i, now, samples.length, batchLast);
        if (interval !== null) e.batchSampleIntervalSec = interval;
        this.pending.push(e);
        this.ingress.queued += 1;
      });
      this.lastEventTime.set(deviceId, base + samples.length - 1);
      this.requestFlush();
      return;
    }
    const packet = decodePacketPayload(payload);
    if (!packet) {
      const name = payload.name;
      if (transport === 'usb' || shouldLogPacketParseFailure(name)) {
        const last = this.lastParseFailureLog.get(deviceId) ?? -Infinity;
        if (now - last >= 1000) {
          this.lastParseFailureLog.set(deviceId, now);
          console.warn(transport === 'usb' ? '[usb_packet_parse_failed]' : '[pressure_packet_parse_failed]', { deviceId, name, payload });
        }
      }
      return;
    }
    this.ingress.parsed += 1;
    if (this.routeControlPacket(deviceId, packet, transport)) return;
    if (transport === 'ble' && isPreviewPacket(packet)) {
      this.applyBlePreview(deviceId, packet, String(payload.name ?? ''), now);
      return;
    }
    const base = Math.max(now, (this.lastEventTime.get(deviceId) ?? -Infinity) + 1);
    this.pending.push(this.entry(deviceId, packet, base, now, 1, finite(packet.elapsedTime) ? packet.elapsedTime : undefined));
    this.lastEventTime.set(deviceId, base);
    this.ingress.queued += 1;
    this.requestFlush();
  }

  private entry(deviceId: string, packet: Packet, receivedAt: number, packetReceivedAt: number, count: number, batchLast?: number): PendingIngestEntry {
    const e: PendingIngestEntry = {
      deviceId,
      packet,
      receivedAt,
      ingestGeneration: this.p.session.ingestGeneration,
      packetReceivedAt,
      batchSampleCount: count,
    };
    if (finite(packet.elapsedTime)) e.sampleElapsedTimeSec = packet.elapsedTime;
    if (batchLast !== undefined) e.batchLastSampleElapsedTimeSec = batchLast;
    if (finite(packet.seq)) e.sampleSeq = Math.max(0, Math.round(packet.seq));
    return e;
  }

  private routeControlPacket(deviceId: string, packet: Packet, transport: Transport): boolean {
    if (this.handleHelloPacket(deviceId, packet, transport)) return true;
    if (this.p.handleCollectRequestPacket(deviceId, packet)) {
      this.p.markDeviceActivity(deviceId, Date.now(), true);
      return true;
    }
    if (this.p.protocol.settleSensorCalibrationStatusPacket(deviceId, packet)) return true;
    if (this.handleSettingsPacket(deviceId, packet)) return true;
    if (this.applyDeviceStatusPacket(deviceId, packet)) return true;
    if (this.p.syncCollectingStateFromDevice(deviceId, packet)) {
      this.ingress.collectingState += 1;
      return true;
    }
    return false;
  }

  handleHelloPacket(deviceId: string, packet: Packet, transport: Transport): boolean {
    if (packet.type !== 'hello') return false;
    const text = (v: unknown) => (typeof v === 'string' && v.trim() ? v.trim() : finite(v) ? String(v) : null);
    const hello: DeviceHelloInfo = {
      name: text(packet.name),
      id: text(packet.id),
      protocol: text(packet.protocol),
      model: text(packet.model),
      sensorDriver: text(packet.sensor_driver),
      sensorKind: text(packet.sensorKind) ?? text(packet.kind),
      transport,
      receivedAt: Date.now(),
    };
    this.p.protocol.hello.set(deviceId, hello);
    this.p.protocol.updateProtocolReadyState(deviceId, { helloReceived: true, error: null });
    this.p.protocol.runtime.settleResponse(deviceId, 'hello', packet);
    this.p.markDeviceActivity(deviceId, Date.now(), true);
    console.info('[device_hello]', { ...hello, driverId: this.p.protocol.resolveDriverForDevice(deviceId)?.id ?? null });
    return true;
  }

  handleSettingsPacket(deviceId: string, packet: Packet): boolean {
    if (packet.type !== 'settings') return false;
    const bool = (v: unknown) => (typeof v === 'boolean' ? v : finite(v) ? v !== 0 : null);
    const num = (v: unknown) => (finite(v) ? v : null);
    const snapshot: DeviceSettingsSnapshot = {
      autoRotate: bool(packet.ori),
      bleEnabled: bool(packet.ble),
      brightnessLevel: num(packet.bri),
      sleepTimeoutSeconds: num(packet.slp),
      wakeSensitivity: num(packet.wake),
      calibration: packet.cal ?? null,
      receivedAt: Date.now(),
      raw: packet,
    };
    this.settingsSnapshots.set(deviceId, snapshot);
    this.settingsVersion += 1;
    this.p.markDeviceActivity(deviceId, Date.now(), true);
    this.p.protocol.runtime.settleResponse(deviceId, 'settings', packet);
    console.debug('[device_settings_snapshot]', { deviceId, snapshot });
    return true;
  }

  applyDeviceStatusPacket(deviceId: string, packet: Packet): boolean {
    const type = packet.type;
    if (type !== 'heartbeat' && type !== 'ack' && type !== 'error') return false;
    const now = Date.now();
    this.p.markDeviceActivity(deviceId, now, true);
    if (type !== 'heartbeat') {
      this.p.protocol.settleCommandResultPacket(deviceId, packet);
      return true;
    }
    this.p.protocol.updateProtocolReadyState(deviceId, { heartbeatReceived: true, error: null });
    this.p.protocol.runtime.settleResponse(deviceId, 'heartbeat', packet);
    const sensor = this.p.sensors.get(deviceId);
    const reported = packetBatteryPct(packet);
    const patch: Partial<AttachedSensor> = { connected: true, lastActivityAt: now };
    if (reported !== null) {
      const shown = this.stabilizeBatteryForDevice(deviceId, {
        reportedPct: reported,
        batteryMv: packetBatteryMv(packet),
        charging: packetCharging(packet),
        chargeStandby: packetChargeStandby(packet),
        observedAt: now,
      });
      if (shown !== null) patch.batteryPct = shown;
    }
    const charging = packetCharging(packet);
    if (charging !== null) patch.charging = charging;
    const standby = packetChargeStandby(packet);
    if (standby !== null) patch.chargeStandby = standby;
    const temperature = packetTemperatureC(packet);
    if (temperature !== null) patch.temperatureC = temperature;
    if (sensor) this.p.sensors.patch(deviceId, patch);
    const collecting = typeof packet.collecting === 'boolean' ? packet.collecting : finite(packet.collecting) ? packet.collecting !== 0 : null;
    if (collecting !== null && sensor) {
      const id = physicalSensorKey({ deviceId, mac: sensor.mac, name: sensor.name });
      const st = this.p.session.deviceCollectingState.get(id);
      if (st) this.p.session.deviceCollectingState.set(id, { ...st, reported: collecting, lastConfirmedAt: now });
    }
    return true;
  }

  stabilizeBatteryForDevice(deviceId: string, observation: Parameters<BatteryLevelStabilizer['observe']>[1]): number | null {
    const sensor = this.p.sensors.get(deviceId);
    const mac = sensor?.mac ?? this.p.session.sessionMacByDevice.get(deviceId) ?? '';
    const key = physicalSensorKey({ deviceId, mac, name: sensor?.name ?? null });
    return this.p.battery.observe(key, { ...observation, observedAt: observation.observedAt ?? Date.now() }).displayedPct;
  }

  private warnLowBattery(sensor: AttachedSensor | undefined, pct: number | null | undefined) {
    if (!sensor || !sensor.connected || !finite(pct)) return;
    this.p.lowBattery.enqueue(sensor.deviceId, sensorDisplayName(sensor), sensorFirmwareName(sensor), pct);
  }

  // ---- BLE previews ----

  private defaultRaw(sensor: AttachedSensor | undefined, deviceId: string): LatestRaw {
    const kind = driverKindForPacket(deviceId, sensor?.name ?? '', null);
    const profile = sensorKindProfile(kind);
    const base = kind === 'ph' ? 6.7 : 0;
    return {
      value: base,
      ph: base,
      sensorKind: kind,
      channelKey: profile.channelKey,
      unit: profile.unit,
      battery: sensor && finite(sensor.batteryPct) ? sensor.batteryPct : NaN,
      mV: -0.13,
      temperatureC: null,
      receivedAt: 0,
    };
  }

  private applyBlePreview(deviceId: string, packet: Packet, name: string, now: number) {
    const measurement = parseMeasurementPacket(packet, name);
    if (!measurement) return;
    const sensor = this.p.sensors.get(deviceId);
    const driver = resolvePacketDriver(deviceId, name, packet, measurement.kind);
    // A telemetry-only preview still moves an idle card whose card policy takes idle readings.
    const policy =
      (driver?.previewPolicy ?? 'measurement') === 'measurement' || (driver?.realtimeCardPolicy === 'formal-or-idle-sensor-data' && this.p.session.phase === 'idle')
        ? 'measurement'
        : 'telemetry-only';
    let battery = firstFinite(packetBatteryPct(packet), sensor?.batteryPct) ?? NaN;
    const reported = packetBatteryPct(packet);
    if (reported !== null) {
      const charging = packetCharging(packet) ?? (sensor?.charging ? true : null);
      const standby = packetChargeStandby(packet) ?? (sensor?.chargeStandby ? true : null);
      const shown = this.stabilizeBatteryForDevice(deviceId, { reportedPct: reported, batteryMv: packetBatteryMv(packet), charging, chargeStandby: standby, observedAt: now });
      if (shown !== null) battery = shown;
    }
    const temperatureC = packetTemperatureC(packet) ?? sensor?.temperatureC ?? null;
    const mV = firstFinite(measurement.mV, sensor?.currentMv) ?? -0.13;
    const previous = this.latestRaw.get(deviceId) ?? (sensor ? { ...this.defaultRaw(sensor, deviceId), value: sensor.value, ph: sensor.ph } : this.defaultRaw(sensor, deviceId));
    const patch: Partial<AttachedSensor> = { batteryPct: battery, temperatureC, connected: true, lastActivityAt: now };
    if (policy === 'measurement') {
      this.latestRaw.set(deviceId, { value: measurement.value, ph: measurement.value, sensorKind: measurement.kind, channelKey: measurement.channelKey, unit: measurement.unit, battery, mV, temperatureC, receivedAt: now });
      Object.assign(patch, { value: measurement.value, ph: measurement.value, kind: measurement.kind, channelKey: measurement.channelKey, unit: measurement.unit, currentMv: mV });
    } else {
      this.latestRaw.set(deviceId, { ...previous, battery, temperatureC, receivedAt: now });
    }
    const buffer = this.p.session.buffers.get(deviceId);
    if (buffer) {
      if (policy === 'measurement') {
        Object.assign(buffer, { value: measurement.value, ph: measurement.value, sensorKind: measurement.kind, channelKey: measurement.channelKey, unit: measurement.unit, currentMv: mV });
        buffer.lastCardValueFlushAt = now;
        buffer.valueDirty = false;
      }
      buffer.batteryPct = battery;
      buffer.temperatureC = temperatureC;
      buffer.lastActivityAt = now;
    }
    if (sensor) this.p.sensors.patch(deviceId, patch);
    this.warnLowBattery(this.p.sensors.get(deviceId), battery);
  }

  // ---- the per-frame flush ----

  requestFlush() {
    if (this.timerHandle !== null) return;
    // Frames stop while the window is hidden; a short timer keeps the recording going.
    if (this.p.isHidden()) {
      if (this.frameHandle !== null) this.p.frames.cancel(this.frameHandle);
      this.frameHandle = null;
      this.timerHandle = setTimeout(() => this.runScheduledFlush(), HIDDEN_FLUSH_MS);
      return;
    }
    if (this.frameHandle === null) this.frameHandle = this.p.frames.request(() => this.runScheduledFlush());
  }

  private runScheduledFlush() {
    this.cancelScheduledFlush();
    this.flushPendingBlePackets();
  }

  cancelScheduledFlush() {
    if (this.frameHandle !== null) this.p.frames.cancel(this.frameHandle);
    if (this.timerHandle !== null) clearTimeout(this.timerHandle);
    this.frameHandle = null;
    this.timerHandle = null;
  }

  flushPendingBlePackets(entries?: PendingIngestEntry[]) {
    const list = entries ?? this.pending.splice(0, this.pending.length);
    this.cancelScheduledFlush();
    if (list.length === 0) return;
    const now = Date.now();
    this.flushBleFlushMetricWindow(now);
    this.flushMetric.flushes += 1;
    this.flushMetric.packets += list.length;
    this.flushMetric.maxBatch = Math.max(this.flushMetric.maxBatch, list.length);
    const s = this.p.session;
    const acceptedTimes = new Map<string, number[]>();
    const newData = new Set<string>();
    const cardFlushed = new Set<string>();

    for (const entry of list) {
      const deviceId = entry.deviceId;
      const packet = entry.packet;
      const sensor = this.p.sensors.get(deviceId);
      const name = sensor?.name ?? '';
      const previous = this.latestRaw.get(deviceId) ?? this.defaultRaw(sensor, deviceId);
      const measurement = parseMeasurementPacket(packet, name);
      const driver = resolvePacketDriver(deviceId, name, packet, measurement?.kind ?? driverKindForPacket(deviceId, name, packet));
      const policy = driver?.realtimeCardPolicy ?? 'all-measurements';

      if (driver?.diagnostics.shouldLogMeasurementPacket(packet, name)) {
        const last = this.lastDiagnosticLog.get(deviceId) ?? -Infinity;
        if (entry.receivedAt - last >= 1000) {
          this.lastDiagnosticLog.set(deviceId, entry.receivedAt);
          console.debug('[pressure_packet]', { deviceId, name, type: packet.type, pressure_kpa: packet.pressure_kpa, pressure_valid: packet.pressure_valid, collecting: packet.collecting, sample_rate_hz: packet.sample_rate_hz, sample_period_ms: packet.sample_period_ms, measurement_value: measurement?.value, measurement_kind: measurement?.kind, measurement_channel: measurement?.channelKey });
          if (measurement) console.debug('[pressure_measurement]', { deviceId, name, value: measurement.value, unit: measurement.unit, channelKey: measurement.channelKey, kind: measurement.kind });
        }
      }

      const buffer0 = s.buffers.get(deviceId);
      const reported = packetBatteryPct(packet);
      let stabilized: number | null = null;
      if (reported !== null) {
        const charging = packetCharging(packet) ?? (sensor?.charging ? true : null);
        const standby = packetChargeStandby(packet) ?? (sensor?.chargeStandby ? true : null);
        stabilized = this.stabilizeBatteryForDevice(deviceId, { reportedPct: reported, batteryMv: packetBatteryMv(packet), charging, chargeStandby: standby, observedAt: entry.receivedAt });
      }
      const battery = firstFinite(stabilized, previous.battery, buffer0?.batteryPct, sensor?.batteryPct) ?? NaN;
      const rowBattery = reported ?? (finite(battery) ? battery : null);
      const mV = firstFinite(measurement?.mV, previous.mV) ?? previous.mV;
      const temperatureC = packetTemperatureC(packet) ?? previous.temperatureC;

      let accepted: ReturnType<typeof anchor_sample_sequence> = null;
      if (measurement) {
        accepted = anchor_sample_sequence(s, entry, sensor ? { deviceId, name: sensor.name, mac: sensor.mac, index: sensor.index } : null, measurement.value, now, {
          isFormal: isFormalSamplePacket,
          lastPacketAt: (id) => s.buffers.get(id)?.lastPacketAt ?? null,
          setSensorJoinedAt: (id, sec) => this.p.sensors.patch(id, { joinedAtSec: sec }),
        });
        if (accepted?.latestRawPoint) {
          this.p.markFormalSampleReady(deviceId);
          const index = s.displaySampleIndex.get(accepted.physicalSensorId) ?? 0;
          s.displaySampleIndex.set(accepted.physicalSensorId, index + 1);
          accepted.latestRawPoint.sampleIndex = index;
          if (this.p.persistence.draftId !== null) {
            this.p.persistence.acceptRow({
              sensorId: accepted.physicalSensorId,
              mac: accepted.sensorMac,
              participant: s.participants.has(accepted.physicalSensorId),
              sensorKind: measurement.kind,
              sensorIndex: accepted.sensorIndex,
              channelKey: measurement.channelKey,
              value: measurement.value,
              unit: measurement.unit,
              battery: rowBattery,
              elapsedTime: accepted.elapsedTime,
              sampleIndex: index,
              firmwareSeq: accepted.firmwareSeq,
              reportHz: accepted.deviceReportHz,
            });
          }
        }
      }
      const point = accepted?.latestRawPoint ?? null;

      // Which packets move the card's value.
      const binary = isFormalSamplePacket(packet);
      const typeText = typeof packet.type === 'string' ? packet.type.trim().toLowerCase() : '';
      const previewCard =
        packet.valid !== false &&
        !!measurement &&
        !binary &&
        (typeText === 'sensor_preview' ||
          typeText === 'preview' ||
          String(packet.packetRole ?? '').toLowerCase() === 'preview' ||
          packet.protocol === 'generic_sensor_preview_v2' ||
          (entry.batchSampleCount === 1 && packet.collecting !== true));
      const sensorDataCard = typeText === 'sensor_data' && !binary;
      let takes = false;
      if (measurement) {
        // Idle readings of every kind move the card; while recording only accepted samples do.
        if (policy === 'formal-or-idle-sensor-data') takes = (s.phase === 'idle' && (sensorDataCard || previewCard)) || !!point;
        else takes = previewCard || sensorDataCard || binary;
      }

      const raw: LatestRaw = { ...previous, battery, temperatureC, receivedAt: entry.receivedAt };
      if (takes && measurement) Object.assign(raw, { value: measurement.value, ph: measurement.value, sensorKind: measurement.kind, channelKey: measurement.channelKey, unit: measurement.unit, mV });
      this.latestRaw.set(deviceId, raw);
      if (reported !== null) this.warnLowBattery(sensor, stabilized ?? reported);

      let buffer = s.buffers.get(deviceId);
      if (!buffer) {
        buffer = createLiveBuffer(readingFrom(takes ? raw : previous, sensor));
        s.buffers.set(deviceId, buffer);
      }
      if (point) {
        buffer.receivedRawPoints.push(point);
        const times = acceptedTimes.get(deviceId) ?? [];
        times.push(point.t);
        acceptedTimes.set(deviceId, times);
        if (buffer.lastSampleTimeSec !== null) buffer.observedSamplePeriodSec = movingAverage(buffer.observedSamplePeriodSec, point.t - buffer.lastSampleTimeSec, 0.2);
        const packetTime = finite(entry.packetReceivedAt) ? entry.packetReceivedAt : entry.receivedAt;
        if (buffer.lastPacketAt === null || packetTime > buffer.lastPacketAt) {
          if (buffer.lastPacketAt !== null) buffer.observedPacketIntervalSec = movingAverage(buffer.observedPacketIntervalSec, (packetTime - buffer.lastPacketAt) / 1000, 0.25);
          buffer.lastPacketAt = packetTime;
        }
        if (entry.batchSampleCount > 0 && finite(entry.batchSampleCount)) buffer.lastBatchCount = Math.max(1, Math.round(entry.batchSampleCount));
        buffer.lastSampleTimeSec = point.t;
        newData.add(deviceId);
      }
      if (takes && measurement) {
        Object.assign(buffer, { value: measurement.value, ph: measurement.value, sensorKind: measurement.kind, channelKey: measurement.channelKey, unit: measurement.unit });
      }
      if (takes || policy === 'all-measurements') buffer.currentMv = mV;
      buffer.batteryPct = battery;
      buffer.temperatureC = temperatureC;
      buffer.lastActivityAt = entry.receivedAt;
      if (takes && ((previewCard && policy === 'all-measurements') || sensorDataCard || entry.receivedAt - buffer.lastCardValueFlushAt >= 200)) {
        buffer.lastCardValueFlushAt = entry.receivedAt;
        buffer.valueDirty = true;
        cardFlushed.add(deviceId);
      }
    }

    for (const [deviceId, times] of acceptedTimes) {
      if (times.length < 2) continue;
      const span = Math.max(...times) - Math.min(...times);
      const b = s.buffers.get(deviceId)!;
      if (span > 0) b.observedBatchSpanSec = b.observedBatchSpanSec === null ? span : 0.75 * b.observedBatchSpanSec + 0.25 * span;
    }
    for (const deviceId of newData) {
      const b = s.buffers.get(deviceId)!;
      const kind = this.p.sensors.get(deviceId)?.kind ?? b.sensorKind;
      // The pressure card is refreshed at most every 200 ms.
      if (kind !== 'pressure' || cardFlushed.has(deviceId)) b.valueDirty = true;
    }
    this.p.scheduleUiSync();
  }

  // ---- metric windows ----

  flushBleIngressMetricWindow(now: number, force = false) {
    const w = this.ingress;
    const span = now - w.windowStartMs;
    if (!force && span < 1000) return;
    if (w.receivedTotal > 0 || w.queued > 0 || w.collectingState > 0) {
      const ms = Math.max(1, span);
      const rates = [...w.receivedPerDevice].map(([id, n]) => `${id.slice(-4)}:${((n * 1000) / ms).toFixed(1)}Hz`).join(' | ');
      this.p.metric('ble_front_ingress', `win=${ms}ms total=${w.receivedTotal} q=${w.queued} state=${w.collectingState} [${rates}]`);
    }
    this.ingress = { windowStartMs: now, receivedTotal: 0, receivedPerDevice: new Map(), parsed: 0, queued: 0, collectingState: 0 };
  }

  flushBleFlushMetricWindow(now: number, force = false) {
    const w = this.flushMetric;
    const span = now - w.windowStartMs;
    if (!force && span < 1000) return;
    const dbRows = w.dbRows + this.p.persistence.dbRowsInWindow;
    this.p.persistence.dbRowsInWindow = 0;
    if (w.flushes > 0 || dbRows > 0) {
      const ms = Math.max(1, span);
      const avg = w.flushes ? (w.packets / w.flushes).toFixed(2) : '0';
      this.p.metric(
        'ble_front_flush',
        `window_ms=${ms} flushes=${w.flushes} packets=${w.packets} db_rows=${dbRows} max_batch=${w.maxBatch} avg_batch=${avg} approx_hz=${((w.packets * 1000) / ms).toFixed(2)}`,
      );
    }
    this.flushMetric = { windowStartMs: now, flushes: 0, packets: 0, dbRows: 0, maxBatch: 0 };
  }

  reset() {
    this.cancelScheduledFlush();
    this.pending.length = 0;
    this.lastEventTime.clear();
    this.latestRaw.clear();
    this.settingsSnapshots.clear();
  }
}

export function readingFrom(raw: LatestRaw, sensor: AttachedSensor | undefined): CardReading {
  return {
    value: raw.value,
    ph: raw.ph,
    sensorKind: raw.sensorKind,
    channelKey: raw.channelKey,
    unit: raw.unit,
    currentMv: raw.mV,
    batteryPct: raw.battery,
    temperatureC: raw.temperatureC,
    lastActivityAt: sensor?.lastActivityAt ?? null,
  };
}

export type { SensorLiveBuffer };
