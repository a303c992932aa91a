// The live fusion groups as a recording stores them: by the two sensors' MAC addresses, kept
// only when both sensors take part and can be told apart and fused.
import type { ExperimentFusionGroupInput } from '../devices/commands';
import { normalizeMac } from '../devices/sensorIdentity';

export interface FusionParticipant {
  deviceId: string;
  mac: string | null;
  kind: string;
}

export function sessionFusionGroupEntries(
  groups: readonly { leftSensorId: string; rightSensorId: string }[],
  participants: readonly FusionParticipant[],
): ExperimentFusionGroupInput[] {
  const byId = new Map(participants.map((p) => [p.deviceId, p]));
  const usedMacs = new Set<string>();
  const entries: ExperimentFusionGroupInput[] = [];
  groups.forEach((g, groupIndex) => {
    const left = byId.get(g.leftSensorId);
    const right = byId.get(g.rightSensorId);
    if (!left || !right || left.kind === right.kind) return;
    const leftMac = normalizeMac(left.mac);
    const rightMac = normalizeMac(right.mac);
    if (!leftMac || !rightMac || leftMac === rightMac || usedMacs.has(leftMac) || usedMacs.has(rightMac)) return;
    usedMacs.add(leftMac);
    usedMacs.add(rightMac);
    // the position in the live list, so indexes may have gaps
    entries.push({ groupIndex, leftMacAddress: leftMac, rightMacAddress: rightMac });
  });
  return entries;
}
