// A measured sample onto the session's time line and, while a draft is open, into the store's
// row queue: the accepted point takes the sensor's next display sample index.
import { sensorDisplayName, type LivePoint } from '../devices/attachedSensor';
import type { SensorMeasurement } from '../devices/sensorDrivers';
import type { IngestPorts } from './ingestPorts';
import { anchorSampleSequence, type PendingIngestEntry } from './sampleTimeline';

// A module whose samples the time line refused for seconds on end is told about in the window.
const refusedRunNotice = (name: string, refused: number) => `${name} 连续 ${refused} 个采样序号异常、未能记录，已从当前时间重新接续`;

// The point the time line accepted, or null.
export function acceptSample(p: IngestPorts, entry: PendingIngestEntry, m: SensorMeasurement, rowBattery: number | null, now: number): LivePoint | null {
  const s = p.session;
  const deviceId = entry.deviceId;
  const sensor = p.sensors.get(deviceId);
  const accepted = anchorSampleSequence(s, entry, sensor ? { deviceId, name: sensor.name, mac: sensor.mac, index: sensor.index } : null, m.value, now, {
    lastPacketAt: (id) => s.buffers.get(id)?.lastPacketAt ?? null,
    setSensorJoinedAt: (id, sec) => p.sensors.patch(id, { joinedAtSec: sec }),
    refusedRun: (id, refused) => p.notice(refusedRunNotice(sensor ? sensorDisplayName(sensor) : id, refused)),
  });
  const point = accepted?.latestRawPoint;
  if (!accepted || !point) return null;
  p.markFormalSampleReady(deviceId);
  const index = s.displaySampleIndex.get(accepted.physicalSensorId) ?? 0;
  s.displaySampleIndex.set(accepted.physicalSensorId, index + 1);
  point.sampleIndex = index;
  if (p.persistence.draftId !== null) {
    p.persistence.acceptRow({
      sensorId: accepted.physicalSensorId,
      mac: accepted.sensorMac,
      participant: s.participants.has(accepted.physicalSensorId),
      sensorKind: m.kind,
      sensorIndex: accepted.sensorIndex,
      channelKey: m.channelKey,
      value: m.value,
      unit: m.unit,
      battery: rowBattery,
      elapsedTime: accepted.elapsedTime,
      sampleIndex: index,
      firmwareSeq: accepted.firmwareSeq,
      reportHz: accepted.deviceReportHz,
    });
  }
  return point;
}
