import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createAcquisitionSession } from './sessionState';
import { anchorSampleSequence, anchorDeviceSequenceAtSessionTime, getCurrentElapsedTime, mapSampleClock, type PendingIngestEntry } from './sampleTimeline';
import { sampleReading } from '../devices/moduleReading';

beforeEach(() => {
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

// A running session that started at epoch 0 ms, with a fake packet-time record per device.
function running(hz = 10) {
  const s = createAcquisitionSession(hz);
  s.sessionReportHz = hz;
  s.chartStartAt = 0;
  s.ingestOpen = true;
  s.phase = 'running';
  const lastPacket = new Map<string, number>();
  const feed = (arrivalMs: number, samples: { seq: number; el: number }[], deviceId = 'd1') => {
    const last = Math.max(...samples.map((x) => x.el));
    const out = samples.map((x, i) => {
      const entry: PendingIngestEntry = {
        deviceId,
        packet: sampleReading({ type: 'sensor_data', seq: x.seq, elapsedTime: x.el, value: 7 }),
        receivedAt: arrivalMs + i,
        packetReceivedAt: arrivalMs,
        ingestGeneration: s.ingestGeneration,
        batchSampleCount: samples.length,
        sampleElapsedTimeSec: x.el,
        batchLastSampleElapsedTimeSec: last,
        sampleSeq: x.seq,
      };
      return anchorSampleSequence(s, entry, { deviceId, mac: 'A1:B2:C3:D4:E5:F6', index: 1 }, 7, arrivalMs, {
        lastPacketAt: (id) => lastPacket.get(id) ?? null,
      });
    });
    lastPacket.set(deviceId, arrivalMs);
    return out.map((r) => (r?.latestRawPoint ? r.latestRawPoint.t : null));
  };
  return { s, feed };
}
const batch = (firstSeq: number, n: number, hz = 10) => Array.from({ length: n }, (_, i) => ({ seq: firstSeq + i, el: (firstSeq + i) / hz }));

describe('sample timeline', () => {
  it('the first sample is at 0; a batch arriving at once stays a period apart', () => {
    const { feed } = running();
    expect(feed(1000, batch(3000, 4))).toEqual([0, 0.1, 0.2, 0.3]);
    expect(feed(1400, batch(3004, 4))).toEqual([0.4, 0.5, 0.6, 0.7]);
  });

  it('a restart after a silence continues from the present; the same low sequence soon after is a duplicate', () => {
    const { s, feed } = running();
    feed(1000, batch(3000, 2));
    expect(feed(1100, [{ seq: 0, el: 0 }])).toEqual([null]);
    const [t] = feed(5000, [{ seq: 0, el: 0 }]);
    // Anchored at the current session time (5 s), its own host time 5 − 0 − origin 0.9.
    expect(t).toBeCloseTo(4.1, 6);
    expect(s.sequenceEpochs.get('d1')!.lastEffectiveSeq).toBe(50);
  });

  it.each([
    [1, 8, true],
    [1, 9, false],
    [10, 20, true],
    [10, 21, false],
  ])('batches of %i accept restart sequence %i: %s', (count, seq, restarted) => {
    const { feed } = running();
    feed(1000, batch(100, 30));
    const samples = Array.from({ length: count }, (_, i) => ({ seq: seq + i, el: 0 }));
    const times = feed(3000, samples);
    expect(times[0] !== null).toBe(restarted);
  });

  it('a gap from 41 to 45 reports 3 missing and spaces four periods', () => {
    const { feed } = running();
    const warn = vi.spyOn(console, 'warn');
    const [a] = feed(1000, [{ seq: 41, el: 4.1 }]);
    const [b] = feed(1400, [{ seq: 45, el: 4.5 }]);
    expect(warn).toHaveBeenCalledWith('[acquisition_seq_gap]', expect.objectContaining({ missingSamples: 3, expectedFirmwareSeq: 42, actualFirmwareSeq: 45 }));
    expect(b! - a!).toBeCloseTo(0.4, 3);
  });

  it.each([
    [40, true],
    [11, false],
  ])('a module streaming %i Hz in a 10 Hz session stays on true time (own rate reported: %s)', (moduleHz, reported) => {
    const { feed } = running();
    const warn = vi.spyOn(console, 'warn');
    const times: number[] = [];
    for (let seq = 0; seq / moduleHz < 20; seq += 4) {
      const samples = Array.from({ length: 4 }, (_, i) => ({ seq: seq + i, el: (seq + i) / moduleHz }));
      times.push(...(feed(1000 + ((seq + 3) / moduleHz) * 1000, samples) as number[]));
    }
    expect(times.every((t, i) => i === 0 || t > times[i - 1])).toBe(true);
    expect(times[times.length - 1]).toBeGreaterThan(19.5);
    expect(times[times.length - 1]).toBeLessThan(20.5);
    const reports = warn.mock.calls.filter(([tag]) => tag === '[acquisition_device_rate_follows_frames]');
    expect(reports).toEqual(reported ? [['[acquisition_device_rate_follows_frames]', { deviceId: 'd1', sessionReportHz: 10, frameReportHz: moduleHz }]] : []);
  });

  it('a 30 s pause is cut out of the time line', () => {
    const { s, feed } = running();
    feed(1000, batch(10, 1));
    s.dataPaused = true;
    s.pausedAtMs = 2000;
    expect(feed(10_000, batch(20, 1))).toEqual([null]);
    expect(s.pausedDroppedSampleCountByDevice.get('d1')).toBe(1);
    s.accumulatedPausedMs = 30_000;
    s.pausedAtMs = null;
    s.dataPaused = false;
    s.ingestGeneration += 1;
    s.resumeReanchorDeviceIds.add('d1');
    // Arrives 33 s after the start: 3 s of session time, 2 s after the first sample.
    expect(feed(33_000, batch(300, 1))).toEqual([2]);
    expect(s.sequenceEpochs.get('d1')!.lastEffectiveSeq).toBe(1);
  });

  it.each([
    ['reconnect', 'reconnectReanchorDeviceIds'],
    ['resume', 'resumeReanchorDeviceIds'],
  ] as const)('a %s re-anchored behind the last stored sample goes on after it', (_, set) => {
    const { s, feed } = running();
    const times = feed(1000, batch(10, 20));
    const before = times[times.length - 1]!;
    // The session clock stands a little behind the filtered time of the last sample, as after
    // a loss whose noticing time was cut out.
    s.accumulatedPausedMs = 1_000;
    s.ingestGeneration += 1;
    s[set].add('d1');
    const [first, second] = feed(2500, batch(0, 2));
    expect(first).toBeGreaterThan(before);
    expect(second).toBeGreaterThan(first!);
  });

  it('a packet queued under an older generation is dropped', () => {
    const { s, feed } = running();
    s.ingestGeneration = 1;
    const stale = anchorSampleSequence(
      s,
      { deviceId: 'd1', packet: sampleReading({ type: 'sensor_data', seq: 1, elapsedTime: 0 }), receivedAt: 1, packetReceivedAt: 1, ingestGeneration: 0, batchSampleCount: 1 },
      null,
      1,
      1,
      { lastPacketAt: () => null },
    );
    expect(stale).toBeNull();
    expect(feed(1000, batch(1, 1))).toEqual([0]);
  });

  it.each([
    [10, 12.34, 124, 12.4],
    // Anchored times are rounded to 6 decimals and must not climb one sequence step.
    [3, 0.6, 2, 0.666667],
    [39, 0.5128, 20, 0.512821],
  ])('a join at %i Hz and %f s starts at effective sequence %i', (hz, joinAt, firstSeq, anchored) => {
    const { s, feed } = running(hz);
    feed(100, [{ seq: 5, el: 0 }], 'd0');
    expect(anchorDeviceSequenceAtSessionTime(s, 'd1', joinAt, 13_000)).toBe(anchored);
    const [t] = feed(13_000, [{ seq: 77, el: 9 }]);
    expect(s.sequenceEpochs.get('d1')!.lastEffectiveSeq).toBe(firstSeq);
    expect(t).toBeCloseTo(13 - 0.1, 6);
  });
});

// A 10 Hz module sending batches of four as it samples them (sample n taken at 1000 + 100 n ms,
// its batch 20 ms after its last sample), then quiet from sequence 52 for 20 s, then sending
// what it kept in one burst before streaming on, as a module's firmware does.
describe('a module back from a silence with its backlog', () => {
  const takenMs = (n: number) => 1000 + 100 * n;
  type Sent = { times: (number | null)[]; taken: number[]; arrived: number[] };
  const send = (feed: ReturnType<typeof running>['feed'], out: Sent, seqs: number[], arrival: number, takenAt: (n: number) => number) => {
    out.times.push(
      ...feed(
        arrival,
        seqs.map((n) => ({ seq: n, el: n / 10 })),
      ),
    );
    for (const n of seqs) {
      out.taken.push(takenAt(n));
      out.arrived.push(arrival);
    }
  };
  const batches = (from: number, to: number) => Array.from({ length: (to - from) / 4 }, (_, k) => [0, 1, 2, 3].map((i) => from + 4 * k + i));

  it.each([
    ['with no reconnect before it', false],
    ['reconnected meanwhile while another module recorded on, then numbering afresh', true],
  ])('%s: every sample is stored once, in order, where it was taken', (_, reconnected) => {
    const { s, feed } = running();
    const out: Sent = { times: [], taken: [], arrived: [] };
    for (const b of batches(0, 52)) send(feed, out, b, takenMs(b[3]) + 20, takenMs);
    if (reconnected) {
      // The watchdog dropped it and the reconnect re-anchored it at the present (21 s).
      anchorDeviceSequenceAtSessionTime(s, 'd1', getCurrentElapsedTime(s, 21_000), 21_000);
      s.reconnectReanchorDeviceIds.add('d1');
    }
    batches(52, 252).forEach((b, k) => send(feed, out, b, 26_200 + k, takenMs));
    if (reconnected) {
      // Then the start command it was sent: numbering from 0, sampling from 26.3 s.
      const afresh = (n: number) => 26_300 + 100 * n;
      for (const b of batches(0, 40)) send(feed, out, b, afresh(b[3]) + 20, afresh);
    } else for (const b of batches(252, 292)) send(feed, out, b, takenMs(b[3]) + 20, takenMs);

    expect(out.times.filter((t) => t === null)).toEqual([]);
    const times = out.times as number[];
    for (let i = 1; i < times.length; i++) expect(times[i]).toBeGreaterThan(times[i - 1]);
    // The first sample is the origin (taken at 1 s); each one lies where it was taken, and
    // none after it reached the host.
    times.forEach((t, i) => {
      expect(Math.abs(t - (out.taken[i] - 1000) / 1000)).toBeLessThan(0.35);
      expect(t).toBeLessThanOrEqual((out.arrived[i] - 1000) / 1000 + 0.05);
    });
  });

  it('a lone module: what it kept before the recording froze is stored where it was taken, what it took while frozen is not', () => {
    const { s, feed } = running();
    const out: Sent = { times: [], taken: [], arrived: [] };
    for (const b of batches(0, 52)) send(feed, out, b, takenMs(b[3]) + 20, takenMs);
    // Dropped by the watchdog at 21.2 s: every link lost, the recording frozen.
    Object.assign(s, { phase: 'link_lost', pausedAtMs: 21_200, dataPaused: true, ingestOpen: false, presentationFrozen: true });
    s.ingestGeneration += 1;
    batches(52, 252).forEach((b, k) => send(feed, out, b, 26_200 + k, takenMs));
    const kept = out.times.slice(52);
    // Sample 202 was taken at 21.2 s, when the recording froze: those taken before it are kept
    // (200 and earlier, at least), those taken later are not (206 on).
    expect(kept.slice(0, 149).every((t) => t !== null)).toBe(true);
    expect(kept.slice(154)).toEqual(Array(46).fill(null));
    // Back at 27 s: the frozen 5.8 s are cut out, and the module numbers afresh from 27.1 s.
    Object.assign(s, { phase: 'resuming', accumulatedPausedMs: 5_800, pausedAtMs: null, dataPaused: false, ingestOpen: true });
    s.ingestGeneration += 1;
    anchorDeviceSequenceAtSessionTime(s, 'd1', getCurrentElapsedTime(s, 27_000), 27_000);
    s.resumeReanchorDeviceIds.add('d1');
    const afresh = (n: number) => 27_100 + 100 * n;
    for (const b of batches(0, 40)) send(feed, out, b, afresh(b[3]) + 20, afresh);
    const stored = out.times.map((t, i) => ({ t, taken: out.taken[i] })).filter((r) => r.t !== null) as { t: number; taken: number }[];
    expect(stored.length).toBeGreaterThanOrEqual(52 + 149 + 40);
    stored.forEach((r, i) => {
      if (i > 0) expect(r.t).toBeGreaterThan(stored[i - 1].t);
      const cut = r.taken > 21_200 ? 5.8 : 0;
      expect(Math.abs(r.t - ((r.taken - 1000) / 1000 - cut))).toBeLessThan(0.35);
    });
  });

  it('a 45-minute lesson of four 40 Hz modules, each quiet three times, stores every sample once where it was taken', () => {
    const { s, feed } = running(40);
    const ids = ['m1', 'm2', 'm3', 'm4'];
    // Per module: its own start, the silences (from, length in s) and whether a reconnect
    // re-anchors it in between and it then numbers afresh.
    const plan = ids.map((id, m) => ({
      id,
      start: 1000 + 37 * m,
      quiet: [600 + 100 * m, 1500 + 50 * m, 2400 + 20 * m].map((at, k) => ({ at, len: 12 + 5 * k, reconnect: (m + k) % 2 === 0 })),
    }));
    type Event = { at: number; id: string; seqs: number[]; taken: number[] };
    const events: Event[] = [];
    for (const p of plan) {
      let seq = 0;
      let numberStart = p.start; // ms at which the current numbering's sample 0 was taken
      let held: Event[] = [];
      let q = 0;
      for (let t = p.start; t < p.start + 45 * 60_000; t += 100) {
        const seqs = [seq, seq + 1, seq + 2, seq + 3];
        const taken = seqs.map((n) => numberStart + 25 * n);
        seq += 4;
        const quiet = p.quiet[q];
        const at = taken[3] + 15;
        if (quiet && at >= p.start + quiet.at * 1000 && at < p.start + (quiet.at + quiet.len) * 1000) held.push({ at, id: p.id, seqs, taken });
        else {
          if (held.length) {
            // What it kept, in one burst (four batches a millisecond); a reconnect re-anchored it
            // just before.
            held.forEach((e, i) => events.push({ ...e, at: at + Math.floor(i / 4) }));
            if (quiet.reconnect) events.push({ at: at - 1, id: `anchor:${p.id}`, seqs: [], taken: [] });
            const burst = Math.ceil(held.length / 4);
            held = [];
            q += 1;
            if (quiet.reconnect) {
              // Then its start command: numbering from 0, sampling from just after the burst.
              seq = 0;
              numberStart = at + 100;
              continue;
            }
            events.push({ at: at + burst, id: p.id, seqs, taken });
            continue;
          }
          events.push({ at, id: p.id, seqs, taken });
        }
      }
    }
    events.sort((a, b) => a.at - b.at);
    const stored = new Map(ids.map((id) => [id, [] as { t: number; taken: number; at: number }[]]));
    let refused = 0;
    for (const e of events) {
      if (e.id.startsWith('anchor:')) {
        const id = e.id.slice(7);
        anchorDeviceSequenceAtSessionTime(s, id, getCurrentElapsedTime(s, e.at), e.at);
        s.reconnectReanchorDeviceIds.add(id);
        continue;
      }
      const times = feed(
        e.at,
        e.seqs.map((n) => ({ seq: n, el: n / 40 })),
        e.id,
      );
      times.forEach((t, i) => (t === null ? (refused += 1) : stored.get(e.id)!.push({ t, taken: e.taken[i], at: e.at })));
    }
    expect(refused).toBe(0);
    const sent = events.reduce((n, e) => n + e.seqs.length, 0);
    expect([...stored.values()].reduce((n, r) => n + r.length, 0)).toBe(sent);
    // Per module: rows out of order, the farthest from where it was taken (s), the farthest
    // after it arrived (s).
    const origin = Math.min(...plan.map((p) => p.start));
    const figures = [...stored.values()].map((rows) => {
      const offset = rows[0].t - (rows[0].taken - origin) / 1000;
      let backwards = 0;
      let misplaced = 0;
      let early = 0;
      rows.forEach((r, i) => {
        if (i > 0 && r.t <= rows[i - 1].t) backwards += 1;
        misplaced = Math.max(misplaced, Math.abs(r.t - offset - (r.taken - origin) / 1000));
        early = Math.max(early, r.t - (r.at - origin) / 1000);
      });
      return { backwards, misplaced: misplaced < 0.35, afterArrival: early <= 0.05 };
    });
    expect(figures).toEqual(ids.map(() => ({ backwards: 0, misplaced: true, afterArrival: true })));
    // A lesson's 432,000 samples, each through the whole timeline: a few seconds on a quiet
    // machine, given room for one many times slower.
  }, 300_000);

  it('a long run of refused samples is told once and the module is taken up again at the present', () => {
    const { s } = running();
    const told = vi.fn();
    const warn = vi.spyOn(console, 'warn');
    let times: (number | null)[] = [];
    const sendTold = (arrival: number, seqs: number[]) => {
      const samples = seqs.map((n) => ({ seq: n, el: n / 10 }));
      times = samples.map(
        (x, i) =>
          anchorSampleSequence(
            s,
            {
              deviceId: 'd1',
              packet: sampleReading({ type: 'sensor_data', seq: x.seq, elapsedTime: x.el, value: 7 }),
              receivedAt: arrival + i,
              packetReceivedAt: arrival,
              ingestGeneration: s.ingestGeneration,
              batchSampleCount: seqs.length,
              sampleElapsedTimeSec: x.el,
              batchLastSampleElapsedTimeSec: samples[samples.length - 1].el,
              sampleSeq: x.seq,
            },
            { deviceId: 'd1', index: 1 },
            7,
            arrival,
            { lastPacketAt: () => arrival - 400, refusedRun: told },
          )?.latestRawPoint?.t ?? null,
      );
      return times;
    };
    for (const b of batches(0, 400)) sendTold(takenMs(b[3]) + 20, b);
    // Numbering afresh from 0 just after its last batch, unannounced: at first taken for
    // repeats, until two seconds of them in a row say it restarted.
    const refused: (number | null)[] = [];
    for (const b of batches(0, 40)) refused.push(...sendTold(42_000 + 100 * b[3], b));
    expect(refused.slice(0, 19)).toEqual(Array(19).fill(null));
    expect(refused.slice(19).every((t) => t !== null)).toBe(true);
    expect(told).toHaveBeenCalledTimes(1);
    expect(told).toHaveBeenCalledWith('d1', 19, 'duplicate_or_out_of_order');
    expect(warn.mock.calls.filter(([tag]) => tag === '[acquisition_samples_refused_run]')).toHaveLength(1);
  });
});

describe('clock filter', () => {
  const P = 0.1;
  const start = mapSampleClock(null, 0, 0, P).state;
  it.each([
    // [n, host observation, expected mapped]
    [1, 0.1, 0.1],
    [1, 0.2, 0.1035], // late: +0.0035 (residual × 0.035)
    [1, 0.5, 0.108], // far late: the correction is capped at 0.08 P
    [1, 0, 0.0965], // early: pulled back by residual × 0.035
    [10, 0.5, 0.992], // not a believable period: the period holds, the correction caps
  ])('n=%i x=%f → %f', (n, x, mapped) => {
    expect(mapSampleClock(start, n, x, P).mappedTimeSec).toBeCloseTo(mapped, 6);
  });

  it('learns within ±15 % with gain 1 − 0.988^min(n, 8)', () => {
    const s = mapSampleClock(start, 1, 0.11, P).state;
    expect(s.estimatedPeriodSec).toBeCloseTo(0.1 + 0.01 * 0.012, 9);
    const eight = mapSampleClock(start, 20, 2.2, P).state;
    expect(eight.estimatedPeriodSec).toBeCloseTo(0.1 + 0.01 * (1 - Math.pow(0.988, 8)), 9);
    // A host time far behind moves the mapped time back by at most 0.08 P.
    expect(mapSampleClock({ ...start, lastMappedTimeSec: 5 }, 1, 0, P).mappedTimeSec).toBeCloseTo(5.092, 6);
  });
});
