// A simulated BLE pH module that sends a frame every millisecond whatever it is told, beside the
// scenario's normal modules: the flood the page must take without freezing. Given `frames`, it
// falls silent after that many, so the work it makes is the same however slow the machine.
import { blePhModule } from './sim_module.mjs';

export function floodModule(address, samplesPerFrame = 1, frames = null) {
  return blePhModule(address, {
    // The frame's samples span its millisecond, so the module's clock keeps the wall clock's pace.
    notify: [
      {
        every_ms: 1,
        ...(frames === null ? {} : { count: frames }),
        generate: 'batch',
        samples: samplesPerFrame,
        interval_us: Math.round(1000 / samplesPerFrame),
        start_value: 6.9,
        step: 0,
      },
    ],
  });
}
