// The battery level a card shows: small drops followed at once, a large drop only when
// reported twice, a rise only when charging is confirmed or the voltage clearly rose.

export interface BatteryObservation {
  reportedPct?: number | null;
  batteryMv?: number | null;
  charging?: boolean | null;
  chargeStandby?: boolean | null;
  observedAt?: number;
}

export type BatteryReason = 'initialized' | 'offline-reset' | 'discharge' | 'large-drop-confirmed' | 'charge-confirmed' | 'unchanged';

export interface BatteryResult {
  displayedPct: number | null;
  changed: boolean;
  reason: BatteryReason;
}

interface BatteryState {
  displayedPct: number;
  lastSeenAt: number;
  lastBatteryMv: number | null;
  largeDropCandidate: number | null;
  largeDropCount: number;
  upwardCandidate: number | null;
  upwardCount: number;
  upwardSince: number;
  upwardMinBatteryMv: number | null;
  chargingConfirmed: boolean;
}

export const OFFLINE_RESET_MS = 600_000;

export class BatteryLevelStabilizer {
  private states = new Map<string, BatteryState>();

  private fresh(pct: number, now: number, mv: number | null): BatteryState {
    return {
      displayedPct: pct,
      lastSeenAt: now,
      lastBatteryMv: mv,
      largeDropCandidate: null,
      largeDropCount: 0,
      upwardCandidate: null,
      upwardCount: 0,
      upwardSince: now,
      upwardMinBatteryMv: null,
      chargingConfirmed: false,
    };
  }

  observe(sensorKey: string, o: BatteryObservation): BatteryResult {
    const key = sensorKey.trim() || 'unknown-sensor';
    const pct = typeof o.reportedPct === 'number' && Number.isFinite(o.reportedPct) ? Math.min(100, Math.max(0, Math.round(o.reportedPct))) : null;
    const mv = typeof o.batteryMv === 'number' && Number.isFinite(o.batteryMv) && o.batteryMv > 0 ? Math.round(o.batteryMv) : null;
    const now = typeof o.observedAt === 'number' && Number.isFinite(o.observedAt) ? o.observedAt : Date.now();
    const state = this.states.get(key);

    if (pct === null) {
      if (state) {
        state.lastSeenAt = now;
        if (mv !== null) state.lastBatteryMv = mv;
      }
      return { displayedPct: state ? state.displayedPct : null, changed: false, reason: 'unchanged' };
    }
    if (!state) {
      this.states.set(key, this.fresh(pct, now, mv));
      return { displayedPct: pct, changed: true, reason: 'initialized' };
    }
    if (now - state.lastSeenAt >= OFFLINE_RESET_MS) {
      this.states.set(key, this.fresh(pct, now, mv));
      return { displayedPct: pct, changed: true, reason: 'offline-reset' };
    }

    const previousMv = state.lastBatteryMv;
    state.lastSeenAt = now;
    if (mv !== null) state.lastBatteryMv = mv;

    const chargingNow = o.charging === true || o.chargeStandby === true;
    const clearlyNotCharging = o.charging === false && o.chargeStandby !== true;
    const dropUpward = () => {
      state.upwardCandidate = null;
      state.upwardCount = 0;
      state.upwardMinBatteryMv = null;
    };
    const dropLarge = () => {
      state.largeDropCandidate = null;
      state.largeDropCount = 0;
    };
    if (chargingNow) state.chargingConfirmed = true;
    if (clearlyNotCharging) {
      state.chargingConfirmed = false;
      dropUpward();
    }

    const shown = state.displayedPct;
    if (pct === shown) {
      dropLarge();
      const keep = chargingNow || state.chargingConfirmed || (!clearlyNotCharging && (mv !== null || previousMv !== null));
      if (keep && state.upwardCandidate !== null) {
        if (mv !== null && state.upwardMinBatteryMv !== null) state.upwardMinBatteryMv = Math.min(state.upwardMinBatteryMv, mv);
      } else if (!keep) dropUpward();
      return { displayedPct: shown, changed: false, reason: 'unchanged' };
    }

    if (pct < shown) {
      dropUpward();
      state.chargingConfirmed = chargingNow;
      if (shown - pct <= 20) {
        state.displayedPct = pct;
        dropLarge();
        return { displayedPct: pct, changed: true, reason: 'discharge' };
      }
      if (state.largeDropCandidate === pct) state.largeDropCount += 1;
      else {
        state.largeDropCandidate = pct;
        state.largeDropCount = 1;
      }
      if (state.largeDropCount >= 2) {
        state.displayedPct = pct;
        dropLarge();
        return { displayedPct: pct, changed: true, reason: 'large-drop-confirmed' };
      }
      return { displayedPct: shown, changed: false, reason: 'unchanged' };
    }

    dropLarge();
    if (state.upwardCandidate === pct) {
      state.upwardCount += 1;
      if (mv !== null) state.upwardMinBatteryMv = state.upwardMinBatteryMv === null ? mv : Math.min(state.upwardMinBatteryMv, mv);
    } else {
      state.upwardCandidate = pct;
      state.upwardCount = 1;
      state.upwardSince = now;
      state.upwardMinBatteryMv = mv ?? previousMv;
    }
    const duration = Math.max(0, now - state.upwardSince);
    const rise = mv !== null && state.upwardMinBatteryMv !== null ? mv - state.upwardMinBatteryMv : 0;
    const chargeConfirmed = (chargingNow || state.chargingConfirmed) && state.upwardCount >= 3 && duration >= 3000;
    const voltageConfirmed = !clearlyNotCharging && mv !== null && state.upwardMinBatteryMv !== null && state.upwardCount >= 5 && duration >= 30_000 && rise >= 80;
    if (chargeConfirmed || voltageConfirmed) {
      state.displayedPct = pct;
      state.chargingConfirmed = true;
      dropUpward();
      return { displayedPct: pct, changed: true, reason: 'charge-confirmed' };
    }
    return { displayedPct: shown, changed: false, reason: 'unchanged' };
  }
}

// ---- low-battery alerts ----

export interface LowBatteryWarning {
  displayName: string;
  firmwareName: string;
  batteryPct: number;
  level: 10 | 20 | 30;
}

export interface LowBatteryAlertPorts {
  isOtherDialogOpen(): boolean;
  showAlert(title: string, message: string, tone: 'danger'): void;
}

const ADVICE: Record<number, string> = { 10: '请立即充电。', 20: '请尽快充电。', 30: '请及时充电。' };

export class LowBatteryAlerts {
  private warned = new Map<string, Set<number>>();
  private pending = new Map<string, LowBatteryWarning>();
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly ports: LowBatteryAlertPorts) {}

  enqueue(deviceId: string, displayName: string, firmwareName: string, pct: number) {
    const level = pct <= 10 ? 10 : pct <= 20 ? 20 : pct <= 30 ? 30 : null;
    if (level === null) return;
    const set = this.warned.get(deviceId) ?? new Set<number>();
    if (set.has(level)) return;
    for (const t of [30, 20, 10]) if (pct <= t) set.add(t);
    this.warned.set(deviceId, set);
    this.pending.set(deviceId, { displayName, firmwareName, batteryPct: pct, level });
    this.arm(500);
  }

  private arm(ms: number) {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => this.fire(), ms);
  }

  private fire() {
    this.timer = null;
    if (this.pending.size === 0) return;
    if (this.ports.isOtherDialogOpen()) return this.arm(1500);
    const items = [...this.pending.values()].sort((a, b) => a.displayName.localeCompare(b.displayName));
    this.pending.clear();
    this.ports.showAlert('电量低提醒', items.map((w) => `${w.displayName}（${w.firmwareName}） 电量 ${w.batteryPct}%，${ADVICE[w.level]}`).join('\n'), 'danger');
  }

  forget(deviceId: string) {
    this.warned.delete(deviceId);
    this.pending.delete(deviceId);
  }

  clear() {
    this.warned.clear();
    this.pending.clear();
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
