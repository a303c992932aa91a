// Script time of the live pipeline per simulated second: batch events through ingest, the
// time line, the buffers, the visual tick, the 30 Hz commit and the row queue, over a fake
// bridge, clock and frame scheduler. Eight sensors at 40 Hz beside one. Figures only.
import { bench, describe, vi } from 'vitest';
import { createAcquisitionRuntime } from './acquisitionRuntime';
import { createAttachedSensor } from '../devices/attachedSensor';
import { FakeDeviceBridge } from '../test-support/fakeDeviceBridge';
import { idleHostHooks } from '../test-support/acquisitionHarness';

const HZ = 40;

function pipeline(sensorCount: number) {
  // The bench's own clock (performance.now) stays real.
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  for (const level of ['debug', 'info', 'warn'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  const bridge = new FakeDeviceBridge();
  bridge.on('insert_sensor_data_batch', ({ rows }) => rows.length);
  const acq = createAcquisitionRuntime(
    {
      ...idleHostHooks(),
      invoke: bridge.invoke,
      dialogs: { alert: () => {}, confirm: async () => true, prompt: async () => null, isOtherDialogOpen: () => false },
      notice: () => {},
      frames: { request: (cb) => setTimeout(cb, 16), cancel: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) },
      isHidden: () => false,
      runBleWriteBatch: (body) => body(),
      enterBleControlGrace: () => {},
      selectedExperiment: () => null,
      isFreshExperiment: () => false,
      sensorFusionGroups: () => [],
      onHistorySnapshot: () => {},
      onLiveViewReset: () => {},
      persistAnnotations: async () => {},
      isJoining: () => false,
    },
    HZ,
  );
  acq.setActiveTransport('usb');
  const ids: string[] = [];
  for (let i = 0; i < sensorCount; i++) {
    const mac = `A1:B2:C3:D4:E5:${(16 + i).toString(16).toUpperCase()}`;
    const id = `usb-${i}`;
    ids.push(id);
    // Eight is more than one page attaches; the records are made directly.
    acq.sensors.set(createAttachedSensor({ id, name: i % 2 ? 'BPMeter_USB' : 'PHMeter_USB', mac }, (i % 4) + 1));
  }
  acq.persistence.draftId = '1';
  acq.controller.prepareCollectingSession('1', acq.sensors.all(), Date.now());
  acq.start();
  const seq = new Map(ids.map((id) => [id, 0]));
  const second = () => {
    for (let step = 0; step < HZ; step++) {
      for (const id of ids) {
        const n = seq.get(id)!;
        seq.set(id, n + 1);
        acq.ingest.handleUsbDataEvent({
          transport: 'usb',
          deviceId: id,
          binaryProtocol: 'generic_sensor_batch_v2',
          samples: [
            { type: 'sensor_data', sensorKind: 'ph', channelKey: 'ph', kind: 'ph', value: 7 + n / 1e4, valid: true, collecting: true, seq: n, elapsedTime: n / HZ, battery: 80 },
          ],
        });
      }
      vi.advanceTimersByTime(1000 / HZ);
    }
  };
  second(); // warm-up: the origin and the reveal start
  return second;
}

describe('live pipeline, one simulated second per iteration', () => {
  const eight = pipeline(8);
  bench('8 sensors × 40 Hz', eight, { iterations: 30 });
  const one = pipeline(1);
  bench('1 sensor × 40 Hz', one, { iterations: 30 });
});
