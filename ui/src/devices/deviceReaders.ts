// Each device's reader, kept from the device's first sample: a later sample is read by the
// drivers chosen then. A device seen under another name is chosen for again.
import { isStatePacket } from './driverRegistry';
import type { SampleReading } from './moduleReading';
import { resolveDeviceReader, type DeviceReader } from './sampleMeasurement';

export class DeviceReaders {
  private readers = new Map<string, DeviceReader>();

  readerFor(deviceId: string, name: string, sample: SampleReading): DeviceReader {
    const known = this.readers.get(deviceId);
    if (known && known.name === name) return known;
    const reader = resolveDeviceReader(deviceId, name, sample);
    // A rate or collecting-state report has nothing to choose a driver by: it is read by the
    // one chosen so far, and the device's first data sample makes the choice that is kept.
    if (!isStatePacket(sample.fields)) this.readers.set(deviceId, reader);
    return reader;
  }

  clear() {
    this.readers.clear();
  }
}
