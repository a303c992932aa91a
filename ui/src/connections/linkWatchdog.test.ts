import { describe, expect, it } from 'vitest';
import type { HeavyWorkStatus } from '../history/heavyWorkWatchdog';
import { initialWatchdogState, watchdogIngress, watchdogTick, type WatchdogAction, type WatchdogRecord, type WatchdogState } from './linkWatchdog';

const QUIET: HeavyWorkStatus = { active: false, activeCount: 0, reasons: [], graceRemainingMs: 0 };
const BUSY: HeavyWorkStatus = { active: true, activeCount: 1, reasons: ['history_viewport'], graceRemainingMs: 0 };

interface Scenario {
  until: number;
  deviceId?: string;
  name?: string;
  ingestOpen?: boolean;
  // last activity at the start; absent means the device never sent anything
  activeAt?: number;
  // times of BLE packets of the device (each is also activity)
  packets?: number[];
  // the interface thread is blocked: no tick and no packet handled in [from, to)
  pause?: [number, number];
  heavy?: (now: number) => HeavyWorkStatus;
  topologyChanging?: boolean;
}

// Ticks every 250 ms from 250 to `until`; packets are handled in time order between ticks,
// as the interface thread would, and a dropped record is no longer connected.
function drive(s: Scenario) {
  const id = s.deviceId ?? 'ble-1';
  let record: WatchdogRecord | null = { deviceId: id, name: s.name ?? 'QM_PH_1', mac: 'AA:BB:CC:DD:EE:01', connectedAt: 0, lastActivityAt: null };
  let activity = s.activeAt;
  let state: WatchdogState = initialWatchdogState();
  const log: (WatchdogAction & { at: number })[] = [];
  const blocked = (t: number) => !!s.pause && t >= s.pause[0] && t < s.pause[1];
  const events: { at: number; tick: boolean }[] = [];
  for (let t = 250; t <= s.until; t += 250) if (!blocked(t)) events.push({ at: t, tick: true });
  for (const p of s.packets ?? []) events.push({ at: blocked(p) ? s.pause![1] : p, tick: false });
  // the tick that ends a pause runs before the packets queued behind it
  events.sort((a, b) => a.at - b.at || (a.tick ? -1 : 1) - (b.tick ? -1 : 1));
  for (const e of events) {
    if (!record) break;
    const step = e.tick
      ? watchdogTick(state, e.at, {
          records: [record],
          lastActivity: () => activity,
          heavyWork: s.heavy?.(e.at) ?? QUIET,
          topologyChanging: !!s.topologyChanging,
          suppressed: false,
          ingestOpen: !!s.ingestOpen,
          reportHz: 10,
        })
      : watchdogIngress(state, e.at, id);
    if (!e.tick) activity = e.at;
    state = step.state;
    for (const a of step.actions) {
      log.push({ ...a, at: e.at });
      if (a.kind === 'disconnect') record = null;
    }
  }
  const said = log.filter((a) => a.kind !== 'metric').map((a) => `${a.at} ${a.kind} ${'text' in a ? a.text : ''}`);
  const stages = log.filter((a) => a.kind === 'metric').map((a) => (a.kind === 'metric' ? a.stage : ''));
  return { said, stages, log };
}

const every = (from: number, to: number, step: number) => Array.from({ length: Math.floor((to - from) / step) + 1 }, (_, i) => from + i * step);

describe('watchdogTick', () => {
  const cases: [string, Scenario, string[]][] = [
    ['idle, 3.4 s of silence: nothing yet', { until: 3400, activeAt: 0 }, []],
    ['idle, 4.0 s: one notice, and no drop however long it lasts', { until: 30000, activeAt: 0 }, ['4000 notice QM_PH_1 信号暂时中断，请检查设备']],
    ['idle, a packet while the warning is pending cancels it', { until: 7000, activeAt: 0, packets: [3800] }, []],
    [
      'idle, a second silence after activity is told again',
      { until: 12000, activeAt: 0, packets: [5000] },
      ['4000 notice QM_PH_1 信号暂时中断，请检查设备', '9000 notice QM_PH_1 信号暂时中断，请检查设备'],
    ],
    [
      'recording, silent: warned at 5 s, dropped at 15 s',
      { until: 20000, activeAt: 0, ingestOpen: true },
      ['5000 notice QM_PH_1 数据暂时中断，正在等待恢复', '15000 disconnect QM_PH_1 长时间无数据，已自动断开'],
    ],
    [
      'recording, never active since connecting: dropped at 15 s without a warning (no name: its MAC)',
      { until: 20000, ingestOpen: true, name: '' },
      ['15000 disconnect AA:BB:CC:DD:EE:01 长时间未收到正式数据，已自动断开'],
    ],
    [
      'recording, a USB record is watched the same way',
      { until: 16000, activeAt: 0, ingestOpen: true, deviceId: 'usb-QM1' },
      ['5000 notice QM_PH_1 数据暂时中断，正在等待恢复', '15000 disconnect QM_PH_1 长时间无数据，已自动断开'],
    ],
    [
      'idle, a 2 s host pause whose packets come back late: no warning',
      { until: 12000, activeAt: 0, packets: [...every(100, 1400, 100), ...every(5600, 12000, 100)], pause: [1500, 3500] },
      [],
    ],
    ['heavy history work holds every check, then the silence counts again', { until: 6250, activeAt: 0, heavy: (t) => (t < 6000 ? BUSY : QUIET) }, []],
    ['recording, heavy history work: no drop while it lasts', { until: 30000, activeAt: 0, ingestOpen: true, heavy: () => BUSY }, []],
    ['recording, links being changed: no drop', { until: 30000, activeAt: 0, ingestOpen: true, topologyChanging: true }, []],
  ];
  it.each(cases)('%s', (_, scenario, expected) => {
    expect(drive(scenario).said).toEqual(expected);
  });

  it('reports each pending, cancelled and shown idle warning as a metric', () => {
    const { log } = drive({ until: 8000, activeAt: 0, packets: [3800] });
    const metrics = log.filter((a) => a.kind === 'metric');
    expect(metrics.map((m) => [m.at, m.kind === 'metric' && m.stage, m.kind === 'metric' && m.payload])).toEqual([
      [3500, 'ble_watchdog_idle_pending', { deviceId: 'ble-1', silenceMs: 3500, confirmMs: 500 }],
      [3800, 'ble_watchdog_idle_cancelled', { deviceId: 'ble-1', reason: 'ble_ingress', pendingMs: 300 }],
      [7500, 'ble_watchdog_idle_pending', { deviceId: 'ble-1', silenceMs: 3700, confirmMs: 500 }],
      [8000, 'ble_watchdog_notice', { deviceId: 'ble-1', reason: 'idle_silence', message: 'QM_PH_1 信号暂时中断，请检查设备' }],
    ]);
  });

  it('logs a host stall, the recovery and the end of a heavy-work suppression once each', () => {
    const stall = drive({ until: 8000, activeAt: 0, packets: [...every(100, 1400, 100), ...every(5600, 8000, 100)], pause: [1500, 3500] });
    const at = (stage: string) => stall.log.filter((a) => a.kind === 'metric' && a.stage === stage);
    expect(at('ble_watchdog_host_stall').map((a) => a.kind === 'metric' && a.payload)).toEqual([{ tickGapMs: 2250, settleMs: 1500, lastBleIngressAgoMs: 2100 }]);
    expect(at('ble_watchdog_ingress_recovered').map((a) => a.kind === 'metric' && a.payload)).toEqual([{ deviceId: 'ble-1', recoveryMs: 2100, settleMs: 1500 }]);

    const silentAfterStall = drive({ until: 14000, activeAt: 0, pause: [1000, 3000] });
    expect(silentAfterStall.stages).toContain('ble_watchdog_ingress_wait_timeout');
    // held 10 s waiting for a packet, then the idle warning runs its normal course
    expect(silentAfterStall.said).toEqual(['13500 notice QM_PH_1 信号暂时中断，请检查设备']);

    const heavy = drive({ until: 8000, activeAt: 7000, heavy: (t) => (t < 6000 ? BUSY : QUIET) });
    expect(heavy.stages).toEqual(['ble_watchdog_suppressed', 'ble_watchdog_suppression_cleared']);
  });

  it('does nothing without a connected record, and a restart is not a stall', () => {
    const base = { lastActivity: () => 9000, heavyWork: QUIET, topologyChanging: false, suppressed: false, ingestOpen: false, reportHz: 10 };
    let state = watchdogTick(initialWatchdogState(), 250, { ...base, records: [] }).state;
    state = watchdogTick(state, 250, { ...base, records: [], suppressed: true }).state;
    const record = { deviceId: 'ble-1', name: 'QM', mac: 'AA:BB', connectedAt: 9000, lastActivityAt: null };
    expect(watchdogTick(state, 9000, { ...base, records: [record] }).actions).toEqual([]);
  });
});
