// The rules of the fusion-group editor: which sensors pair, the text each group shows, the
// next free pair and the automatic pairing.
import { axisText } from './axisText';
import type { SensorFusionCandidate, SensorFusionGroup } from './types';

export function canFuse(a: SensorFusionCandidate | undefined, b: SensorFusionCandidate | undefined): boolean {
  return !!a && !!b && a.sensorId !== b.sensorId && a.kind !== b.kind && a.xAxis.field === b.xAxis.field && a.xAxis.unit === b.xAxis.unit;
}

const byIndex = (list: SensorFusionCandidate[]) =>
  list
    .map((c, i) => ({ c, i }))
    .sort((a, b) => a.c.sensorIndex - b.c.sensorIndex || a.i - b.i)
    .map((e) => e.c);

/** Initial groups whose sensors are offered, can be fused and are not used by an earlier group. */
export function filterInitialGroups(groups: SensorFusionGroup[], candidates: SensorFusionCandidate[]): SensorFusionGroup[] {
  const byId = new Map(candidates.map((c) => [c.sensorId, c]));
  const used = new Set<string>();
  const out: SensorFusionGroup[] = [];
  for (const g of groups) {
    const left = byId.get(g.leftSensorId);
    const right = byId.get(g.rightSensorId);
    if (!canFuse(left, right) || used.has(g.leftSensorId) || used.has(g.rightSensorId)) continue;
    used.add(g.leftSensorId);
    used.add(g.rightSensorId);
    out.push(g);
  }
  return out;
}

export function sensorsUsedTwice(groups: SensorFusionGroup[]): Set<string> {
  const seen = new Map<string, number>();
  for (const g of groups) {
    for (const id of [g.leftSensorId, g.rightSensorId]) if (id) seen.set(id, (seen.get(id) ?? 0) + 1);
  }
  return new Set([...seen].filter(([, n]) => n > 1).map(([id]) => id));
}

export interface GroupValidation {
  valid: boolean;
  text: string;
}

export function validateGroup(group: SensorFusionGroup, groups: SensorFusionGroup[], candidates: SensorFusionCandidate[]): GroupValidation {
  const left = candidates.find((c) => c.sensorId === group.leftSensorId);
  const right = candidates.find((c) => c.sensorId === group.rightSensorId);
  if (!left || !right) return { valid: false, text: '请选择左轴和右轴传感器。' };
  const twice = sensorsUsedTwice(groups);
  if (twice.has(left.sensorId) || twice.has(right.sensorId)) return { valid: false, text: '同一台传感器不能重复加入多个融合组。' };
  if (left.kind === right.kind) return { valid: false, text: '每个融合组必须由两台不同类型传感器组成。' };
  if (left.xAxis.field !== right.xAxis.field || left.xAxis.unit !== right.xAxis.unit) {
    return { valid: false, text: `无法融合：X 轴必须一致。当前为 ${axisText(left.xAxis)} 与 ${axisText(right.xAxis)}。` };
  }
  return { valid: true, text: `可融合：共用 X 轴 ${axisText(left.xAxis)}。` };
}

function firstPair(pool: SensorFusionCandidate[]): [SensorFusionCandidate, SensorFusionCandidate] | null {
  for (let i = 0; i < pool.length; i++) {
    for (let j = i + 1; j < pool.length; j++) if (canFuse(pool[i], pool[j])) return [pool[i], pool[j]];
  }
  return null;
}

function usedIds(groups: SensorFusionGroup[]): Set<string> {
  return new Set(groups.flatMap((g) => [g.leftSensorId, g.rightSensorId]).filter(Boolean));
}

export function nextFreePair(groups: SensorFusionGroup[], candidates: SensorFusionCandidate[]) {
  const used = usedIds(groups);
  return firstPair(byIndex(candidates.filter((c) => !used.has(c.sensorId))));
}

export function autoPair(candidates: SensorFusionCandidate[], newId: () => string): SensorFusionGroup[] {
  let pool = byIndex(candidates);
  const out: SensorFusionGroup[] = [];
  for (;;) {
    if (pool.length < 2) break;
    const pair = firstPair(pool);
    if (!pair) break;
    out.push({ id: newId(), leftSensorId: pair[0].sensorId, rightSensorId: pair[1].sensorId });
    pool = pool.filter((c) => c !== pair[0] && c !== pair[1]);
  }
  return out;
}

/** A new left sensor keeps the right one when they still pair, else the first free sensor that pairs. */
export function chooseLeft(groups: SensorFusionGroup[], at: number, leftSensorId: string, candidates: SensorFusionCandidate[]): SensorFusionGroup[] {
  const group = groups[at];
  const byId = new Map(candidates.map((c) => [c.sensorId, c]));
  const left = byId.get(leftSensorId);
  let right = group.rightSensorId;
  if (!canFuse(left, byId.get(right))) {
    const others = usedIds(groups.filter((_, i) => i !== at));
    right = candidates.find((c) => !others.has(c.sensorId) && c.sensorId !== leftSensorId && canFuse(left, c))?.sensorId ?? '';
  }
  return groups.map((g, i) => (i === at ? { ...g, leftSensorId, rightSensorId: right } : g));
}

export function chooseRight(groups: SensorFusionGroup[], at: number, rightSensorId: string): SensorFusionGroup[] {
  return groups.map((g, i) => (i === at ? { ...g, rightSensorId } : g));
}

export function usedByOtherGroups(groups: SensorFusionGroup[], at: number): Set<string> {
  return usedIds(groups.filter((_, i) => i !== at));
}
