// The statistics a live buffer keeps about its device's stream (sample period, packet
// interval, samples per packet, batch span), which decide how long the reveal may wait for it.
import type { LivePoint } from '../devices/attachedSensor';
import { movingAverage, type SensorLiveBuffer } from './liveBuffers';
import type { PendingIngestEntry } from './sampleTimeline';

// An accepted point joins the buffer's received points and moves its estimates.
export function noteAcceptedPoint(buffer: SensorLiveBuffer, entry: PendingIngestEntry, point: LivePoint) {
  buffer.receivedRawPoints.push(point);
  if (buffer.lastSampleTimeSec !== null) buffer.observedSamplePeriodSec = movingAverage(buffer.observedSamplePeriodSec, point.t - buffer.lastSampleTimeSec, 0.2);
  const packetTime = Number.isFinite(entry.packetReceivedAt) ? entry.packetReceivedAt : entry.receivedAt;
  if (buffer.lastPacketAt === null || packetTime > buffer.lastPacketAt) {
    if (buffer.lastPacketAt !== null) buffer.observedPacketIntervalSec = movingAverage(buffer.observedPacketIntervalSec, (packetTime - buffer.lastPacketAt) / 1000, 0.25);
    buffer.lastPacketAt = packetTime;
  }
  if (entry.batchSampleCount > 0 && Number.isFinite(entry.batchSampleCount)) buffer.lastBatchCount = Math.max(1, Math.round(entry.batchSampleCount));
  buffer.lastSampleTimeSec = point.t;
}

// The span of the times accepted for one device in one flush, as a moving estimate.
export function noteBatchSpan(buffer: SensorLiveBuffer, times: number[]) {
  if (times.length < 2) return;
  const span = Math.max(...times) - Math.min(...times);
  if (span > 0) buffer.observedBatchSpanSec = buffer.observedBatchSpanSec === null ? span : 0.75 * buffer.observedBatchSpanSec + 0.25 * span;
}
