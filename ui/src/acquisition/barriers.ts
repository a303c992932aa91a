// How long a start or a resume waits for every expected sensor's first formal sample.

export function barrierTimeoutMs(hz: number | null | undefined, expectedCount: number): number {
  const rate = Math.max(1, typeof hz === 'number' && Number.isFinite(hz) && hz > 0 ? hz : 10);
  return Math.min(3000, Math.max(300, Math.ceil(1000 / rate + 600 + Math.max(0, expectedCount - 1) * 180)));
}
