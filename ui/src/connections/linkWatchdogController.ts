// Runs the link watchdog every 250 ms over the root's state and carries out what each step
// decides: notices, drops through the links' own disconnect, metrics to the runtime log.
import type { AttachedSensor } from '../devices/attachedSensor';
import type { HeavyWorkStatus } from '../history/heavyWorkWatchdog';
import { initialWatchdogState, watchdogIngress, watchdogTick, WATCHDOG_TICK_MS, type WatchdogAction, type WatchdogState } from './linkWatchdog';

export interface LinkWatchdogPorts {
  now(): number;
  setInterval(callback: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  connectedRecords(): AttachedSensor[];
  lastActivity(deviceId: string): number | undefined;
  heavyWorkStatus(now: number): HeavyWorkStatus;
  topologyChanging(): boolean;
  suppressedBySensorDialog(): boolean;
  ingestOpen(): boolean;
  reportHz(): number;
  notice(text: string): void;
  requestDeviceDisconnect(record: AttachedSensor, text: string): void;
  metric(stage: string, message: string): void;
}

export class LinkWatchdog {
  private state: WatchdogState = initialWatchdogState();
  private timer: unknown = null;

  constructor(private readonly p: LinkWatchdogPorts) {}

  start() {
    if (this.timer !== null) return;
    this.state = initialWatchdogState();
    this.timer = this.p.setInterval(() => this.tick(), WATCHDOG_TICK_MS);
  }

  stop() {
    if (this.timer === null) return;
    this.p.clearInterval(this.timer);
    this.timer = null;
  }

  tick() {
    if (this.timer === null) return;
    const now = this.p.now();
    const records = this.p.connectedRecords();
    const step = watchdogTick(this.state, now, {
      records,
      lastActivity: (id) => this.p.lastActivity(id),
      heavyWork: this.p.heavyWorkStatus(now),
      topologyChanging: this.p.topologyChanging(),
      suppressed: this.p.suppressedBySensorDialog(),
      ingestOpen: this.p.ingestOpen(),
      reportHz: this.p.reportHz(),
    });
    this.state = step.state;
    this.apply(step.actions, records);
  }

  ingress(deviceId: string | null) {
    if (this.timer === null) return;
    const step = watchdogIngress(this.state, this.p.now(), deviceId);
    this.state = step.state;
    this.apply(step.actions, []);
  }

  private apply(actions: WatchdogAction[], records: AttachedSensor[]) {
    for (const a of actions) {
      if (a.kind === 'metric') this.p.metric(a.stage, JSON.stringify(a.payload));
      else if (a.kind === 'notice') this.p.notice(a.text);
      else {
        const record = records.find((r) => r.deviceId === a.deviceId);
        if (record) this.p.requestDeviceDisconnect(record, a.text);
      }
    }
  }
}
