// Which samples move a sensor card's value, and when the card is refreshed from them: the
// driver's card policy against what the sample is (preview, sensor data, formal sample).
import type { SampleReading } from '../devices/moduleReading';
import type { RealtimeCardPolicy } from '../devices/sensorDrivers';

export interface CardDecision {
  // the card takes the sample's reading
  takes: boolean;
  previewCard: boolean;
  sensorDataCard: boolean;
}

export interface CardInputs {
  sample: SampleReading;
  hasMeasurement: boolean;
  // the time line accepted the sample as a point
  accepted: boolean;
  policy: RealtimeCardPolicy;
  idle: boolean;
  // the recording is paused: the module goes on sampling, the time line takes none of it
  paused: boolean;
  batchSampleCount: number;
}

export function cardDecision({ sample, hasMeasurement, accepted, policy, idle, paused, batchSampleCount }: CardInputs): CardDecision {
  const binary = sample.formal;
  const previewCard = sample.valid && hasMeasurement && !binary && (sample.previewRole || (batchSampleCount === 1 && !sample.collecting));
  const sensorDataCard = sample.type === 'sensor_data' && !binary;
  let takes = false;
  if (hasMeasurement) {
    // Idle readings of every kind move the card; while recording only accepted samples do, and
    // while paused the module's samples do, so the card stays live as the others.
    if (policy === 'formal-or-idle-sensor-data') takes = (idle && (sensorDataCard || previewCard)) || accepted || (paused && (binary || sensorDataCard || previewCard));
    else takes = previewCard || sensorDataCard || binary;
  }
  return { takes, previewCard, sensorDataCard };
}

// The card's value is refreshed at once for previews and sensor data, else at most every 200 ms.
export function cardValueDue(d: CardDecision, policy: RealtimeCardPolicy, sinceLastFlushMs: number): boolean {
  return d.takes && ((d.previewCard && policy === 'all-measurements') || d.sensorDataCard || sinceLastFlushMs >= 200);
}
