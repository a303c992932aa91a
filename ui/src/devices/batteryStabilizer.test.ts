import { afterEach, describe, expect, it, vi } from 'vitest';
import { BatteryLevelStabilizer, LowBatteryAlerts, type BatteryObservation } from './batteryStabilizer';

// Feeds observations (observedAt in seconds for readability) and returns the shown levels.
function run(steps: (BatteryObservation & { at: number })[]) {
  const s = new BatteryLevelStabilizer();
  return steps.map(({ at, ...o }) => s.observe('k', { ...o, observedAt: at * 1000 }));
}
const shown = (steps: (BatteryObservation & { at: number })[]) => run(steps).map((r) => r.displayedPct);

describe('battery stabiliser', () => {
  it.each([
    ['small drops at once, a large drop on the second report', [57, 55, 30, 30], [57, 55, 55, 30]],
    ['each new low level restarts the count', [55, 30, 29, 29], [55, 55, 55, 29]],
  ])('%s', (_name, reports, expected) => {
    expect(shown(reports.map((p, i) => ({ reportedPct: p, at: i })))).toEqual(expected);
  });

  it('reasons', () => {
    expect(
      run([
        { reportedPct: 57, at: 0 },
        { reportedPct: 55, at: 1 },
        { reportedPct: 30, at: 2 },
        { reportedPct: 30, at: 3 },
      ]).map((r) => r.reason),
    ).toEqual(['initialized', 'discharge', 'unchanged', 'large-drop-confirmed']);
    expect(
      run([
        { reportedPct: 40, at: 0 },
        { reportedPct: 20, at: 660 },
      ]).map((r) => r.reason),
    ).toEqual(['initialized', 'offline-reset']);
  });

  it('a rise needs charging three times over 3 s, or five reports over 30 s with +80 mV', () => {
    expect(shown([{ reportedPct: 40, at: 0 }, ...[1, 2.5, 4].map((at) => ({ reportedPct: 45, charging: true, at }))])).toEqual([40, 40, 40, 45]);
    expect(shown([{ reportedPct: 40, at: 0 }, ...[1, 2, 3].map((at) => ({ reportedPct: 45, chargeStandby: true, at }))])).toEqual([40, 40, 40, 40]);
    const volts = [3700, 3720, 3750, 3770, 3785];
    expect(shown([{ reportedPct: 40, batteryMv: 3700, at: 0 }, ...volts.map((mv, i) => ({ reportedPct: 45, batteryMv: mv, at: 1 + i * 8 }))])).toEqual([40, 40, 40, 40, 40, 45]);
    // 79 mV is not enough.
    expect(
      shown([{ reportedPct: 40, batteryMv: 3700, at: 0 }, ...[3700, 3710, 3720, 3760, 3779].map((mv, i) => ({ reportedPct: 45, batteryMv: mv, at: 1 + i * 8 }))]).slice(-1)[0],
    ).toBe(40);
  });

  it('a new level restarts the rise; charging false drops it', () => {
    expect(
      shown([
        { reportedPct: 40, at: 0 },
        { reportedPct: 45, charging: true, at: 1 },
        { reportedPct: 46, charging: true, at: 2 },
        { reportedPct: 46, charging: true, at: 3 },
        { reportedPct: 46, charging: true, at: 4 },
      ]),
    ).toEqual([40, 40, 40, 40, 40]);
    expect(
      shown([
        { reportedPct: 40, at: 0 },
        { reportedPct: 45, charging: true, at: 1 },
        { reportedPct: 45, charging: false, at: 2 },
        { reportedPct: 45, charging: true, at: 3 },
        { reportedPct: 45, charging: true, at: 4.5 },
        { reportedPct: 45, charging: true, at: 5 },
      ]),
    ).toEqual([40, 40, 40, 40, 40, 45]);
  });

  it('a report without a level refreshes the time and prevents the offline reset', () => {
    const r = run([{ reportedPct: 50, at: 0 }, { at: 500 }, { reportedPct: 20, at: 700 }]);
    expect(r.map((x) => [x.displayedPct, x.reason])).toEqual([
      [50, 'initialized'],
      [50, 'unchanged'],
      [50, 'unchanged'],
    ]);
  });
});

describe('low-battery alerts', () => {
  afterEach(() => vi.useRealTimers());

  it('one grouped alert per threshold, sorted, retried under another dialog', () => {
    vi.useFakeTimers();
    const shown: string[] = [];
    let dialogOpen = false;
    const alerts = new LowBatteryAlerts({ isOtherDialogOpen: () => dialogOpen, showAlert: (t, m) => shown.push(`${t}|${m}`) });
    alerts.enqueue('d2', '气压传感器2', 'BPMeter_USB', 25);
    vi.advanceTimersByTime(300);
    alerts.enqueue('d1', 'pH 传感器1', 'PHMeter_USB', 25);
    vi.advanceTimersByTime(499);
    expect(shown).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(shown).toEqual(['电量低提醒|pH 传感器1（PHMeter_USB） 电量 25%，请及时充电。\n气压传感器2（BPMeter_USB） 电量 25%，请及时充电。']);
    alerts.enqueue('d1', 'pH 传感器1', 'PHMeter_USB', 28); // level 30 already warned
    alerts.enqueue('d1', 'pH 传感器1', 'PHMeter_USB', 18);
    dialogOpen = true;
    vi.advanceTimersByTime(500 + 1500);
    expect(shown).toHaveLength(1);
    dialogOpen = false;
    vi.advanceTimersByTime(1500);
    expect(shown[1]).toBe('电量低提醒|pH 传感器1（PHMeter_USB） 电量 18%，请尽快充电。');
    alerts.enqueue('d3', 'T', 'TS', 8);
    alerts.enqueue('d3', 'T', 'TS', 15); // 20 and 30 were marked by the first reading
    vi.advanceTimersByTime(500);
    expect(shown[2]).toBe('电量低提醒|T（TS） 电量 8%，请立即充电。');
  });
});
