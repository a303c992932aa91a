// Shared by the acquisition and link tests: fake timers with the console kept quiet, the
// physical key a fake module's rows are stored under, and a session running over one pH module.
import { afterEach, beforeEach, vi } from 'vitest';
import { acquisitionHarness } from './acquisitionHarness';

export function withFakeSessionClock() {
  beforeEach(() => {
    vi.useFakeTimers();
    for (const level of ['debug', 'info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });
}

export const physical = (mac: string) => `sensor:${mac.replace(/:/g, '')}`;

export async function runningSession() {
  const h = acquisitionHarness();
  const ph = h.ph();
  const started = h.acq.controller.beginCollectingFlow('ui');
  await vi.advanceTimersByTimeAsync(2000);
  await started;
  return { h, ph };
}
