import { describe, expect, it } from 'vitest';
import {
  bufferStaleThresholdMs,
  computeReveal,
  createLiveBuffer,
  RECEIVED_DROP_RUN,
  RECEIVED_KEEP_SEC,
  realtimeTableRows,
  releaseAllReceivedPoints,
  releaseBufferedPoints,
  tableTimeDecimals,
  type RevealInput,
  type RevealState,
} from './liveBuffers';

const reading = { value: 0, ph: 0, sensorKind: 'ph', channelKey: 'ph', unit: '', currentMv: 0, batteryPct: NaN, temperatureC: null, lastActivityAt: null };

describe('stale threshold', () => {
  it.each([
    [{ lastBatchCount: 5, observedPacketIntervalSec: 0.5 }, 10, 2500],
    [{ lastBatchCount: null, observedPacketIntervalSec: null }, 10, 650],
    [{ lastBatchCount: 40, observedPacketIntervalSec: 2 }, 1, 3500],
    [{ lastBatchCount: 1, observedPacketIntervalSec: 0.4 }, 40, 1350],
  ])('%j at %i Hz → %i ms', (b, hz, ms) => expect(bufferStaleThresholdMs(b, hz)).toBe(ms));
});

describe('releasing points', () => {
  it('puts a point at 0 before a late first sample and interpolates a tail at the reveal', () => {
    const b = createLiveBuffer(reading);
    b.receivedRawPoints = [0.07, 0.17, 0.27].map((t, i) => ({ t, value: i * 10, ph: i * 10 }));
    expect(releaseBufferedPoints(b, 0.05)).toBe(false);
    expect(releaseBufferedPoints(b, 0.12)).toBe(true);
    expect(b.points).toEqual([
      { t: 0, value: 0, ph: 0 },
      { t: 0.07, value: 0, ph: 0 },
      { t: 0.12, value: expect.closeTo(5, 9), ph: expect.closeTo(5, 9) },
    ]);
    expect(b.displayLod.length).toBe(1);
    releaseBufferedPoints(b, 0.17);
    expect(b.points.map((p) => p.t)).toEqual([0, 0.07, 0.17]);
    releaseAllReceivedPoints(b);
    expect(b.releasedRawPoints.map((p) => p.t)).toEqual([0.07, 0.17, 0.27]);
  });

  it('keeps 4 drawing points and 160 released samples', () => {
    const b = createLiveBuffer(reading);
    b.receivedRawPoints = Array.from({ length: 200 }, (_, i) => ({ t: i * 0.1, value: i, ph: i }));
    releaseBufferedPoints(b, 100);
    expect([b.points.length, b.releasedRawPoints.length, b.displayLod.length]).toEqual([4, 160, 200]);
  });

  it('lets released samples leave the received list once they are seconds old; the pyramid keeps every one', () => {
    const b = createLiveBuffer(reading);
    const at40Hz = (from: number, n: number) => Array.from({ length: n }, (_, i) => ({ t: (from + i) / 40, value: from + i, ph: from + i }));
    b.receivedRawPoints = at40Hz(0, 6_000);
    releaseBufferedPoints(b, 100); // 4,001 released, the rest still waiting
    const kept = b.receivedRawPoints;
    expect(b.receivedDroppedCount + kept.length).toBe(6_000);
    expect(b.receivedDroppedCount).toBeGreaterThanOrEqual(RECEIVED_DROP_RUN);
    expect(kept[0].t).toBeLessThanOrEqual(100 - RECEIVED_KEEP_SEC);
    expect(b.displayLod.length).toBe(4_001);
    kept.push(...at40Hz(6_000, 10));
    releaseAllReceivedPoints(b);
    expect(b.displayLod.length).toBe(6_010);
    expect(b.displayLod.getRawPoints().map((p) => p.value)).toEqual(Array.from({ length: 6_010 }, (_, i) => i));
  });
});

describe('computeReveal', () => {
  const idle: RevealState = { presentationStartAtMs: 0, revealTime: 0, playbackSpeed: 1, boundedWaitStartedAt: null, lagging: new Set(), quarantined: new Set() };
  const input = (over: Partial<RevealInput>): RevealInput => ({
    now: 10_000,
    stepSec: 1 / 60,
    hz: 10,
    expectedCount: 2,
    available: [],
    timelineNowSec: 5,
    sessionStartAt: 0,
    ...over,
  });
  const sensor = (deviceId: string, latestSec: number) => ({ deviceId, latestSec, lastPacketAt: 9_990, staleThresholdMs: 650 });

  it('one sensor 1 s behind: hold 180 ms, then quarantine it and go on; it rejoins once caught up', () => {
    let state: RevealState = { ...idle, revealTime: 4.6 };
    const both = [sensor('a', 5), sensor('b', 4)];
    let r = computeReveal(state, input({ available: both }));
    expect([r.waiting, r.state.playbackSpeed, r.state.revealTime, [...r.state.lagging]]).toEqual([false, 0, 4.6, ['b']]);
    state = r.state;
    r = computeReveal(state, input({ now: 10_179, available: both }));
    expect(r.state.revealTime).toBe(4.6);
    r = computeReveal(r.state, input({ now: 10_180, available: both }));
    expect([r.isolated, [...r.state.quarantined], r.syncIds]).toEqual([['b'], ['b'], ['a']]);
    expect(r.state.revealTime).toBeGreaterThan(4.6);
    r = computeReveal(r.state, input({ now: 10_200, available: [sensor('a', 5), sensor('b', 4.65)] }));
    expect([r.rejoined, [...r.state.quarantined]]).toEqual([['b'], []]);
  });

  it('a single sensor never waits: the reveal follows 0.3 s behind', () => {
    const r = computeReveal({ ...idle, revealTime: 3.9 }, input({ expectedCount: 1, available: [sensor('a', 4.0)], stepSec: 0.5 }));
    expect(r.state.boundedWaitStartedAt).toBeNull();
    // limited by its own frontier + one period
    expect(r.state.revealTime).toBeCloseTo(4.1, 9);
  });

  it.each([
    [4.3, 1.5], // 0.4 s behind: full catch-up
    [4.5, 1.5], // 0.2 s behind: 1 + 2.5 × 0.2
    [4.66, 1.1],
    [4.7, 1],
  ])('reveal at %f runs at %f× ', (reveal, speed) => {
    const r = computeReveal({ ...idle, revealTime: reveal }, input({ expectedCount: 1, available: [sensor('a', 6)], stepSec: 0.01 }));
    expect(r.state.playbackSpeed).toBeCloseTo(speed, 9);
  });

  it('the reveal starts only when the time line holds 0.3 s and every sensor has data', () => {
    const start: RevealState = { ...idle, presentationStartAtMs: null };
    expect(computeReveal(start, input({ timelineNowSec: 0.2, available: [sensor('a', 0.2), sensor('b', 0.2)] })).waiting).toBe(true);
    expect(computeReveal(start, input({ now: 200, timelineNowSec: 1, available: [sensor('a', 1)] })).waiting).toBe(true);
    const r = computeReveal(start, input({ now: 400, timelineNowSec: 1, available: [sensor('a', 1)] }));
    expect([r.waiting, r.state.presentationStartAtMs]).toEqual([false, 400]);
  });
});

describe('realtime table', () => {
  it.each([
    [10, 1],
    [4, 2],
    [3, 6],
    [40, 3],
    [null, 4],
    [0, 4],
  ])('%s Hz → %i time decimals', (hz, d) => expect(tableTimeDecimals(hz)).toBe(d));

  it('lists newest first in the display unit, at most 160 rows', () => {
    const points = Array.from({ length: 200 }, (_, i) => ({ t: i / 3, value: 1.5, ph: 1.5, sampleIndex: i }));
    const rows = realtimeTableRows({ sensorId: 'a', sensorIndex: 1, displayName: 'P', lineColor: '#fff', points, valueScale: 1000, valueOffset: 0 }, 3);
    expect(rows.length).toBe(160);
    expect(rows[0]).toEqual({ key: '199', number: 200, time: '66.333333', value: '1500.000' });
    expect(realtimeTableRows(null, 10)).toEqual([]);
  });

  // A row's time is the sample's own: the chart and the CSV draw the same sample there.
  it.each<[string, number, (i: number) => number, string[]]>([
    ['a 40 Hz module in a 10 Hz session', 10, (i) => i / 40, ['0.075', '0.050', '0.025', '0.000']],
    ['a module at the session rate', 10, (i) => i / 10, ['0.3', '0.2', '0.1', '0.0']],
    ['a module near the session rate, its spacing measured a little off', 20, (i) => i * 0.052, ['0.16', '0.10', '0.05', '0.00']],
    ['a module that joined late', 4, (i) => 12 + i / 4, ['12.75', '12.50', '12.25', '12.00']],
    ['a time missing', 10, (i) => (i === 3 ? NaN : i / 10), ['0.3', '0.2', '0.1', '0.0']],
  ])('%s', (_name, hz, t, times) => {
    const points = [0, 1, 2, 3].map((i) => ({ t: t(i), value: 1, ph: 1, sampleIndex: i }));
    const rows = realtimeTableRows({ sensorId: 'a', sensorIndex: 1, displayName: 'P', lineColor: '#fff', points, valueScale: 1, valueOffset: 0 }, hz);
    expect(rows.map((r) => r.time)).toEqual(times);
  });
});
