// What is kept per experiment laid over the charts (its curves, fusion groups, hydration and
// notes), and the one way to forget it: for one experiment, or for all of them at once.

interface Forgettable {
  delete(id: string): unknown;
  clear(): void;
}

// The caches of the curves; the notes are kept apart because a new recording leaves them.
const SERIES_CACHES = [
  'compareHistoryCacheRef',
  'compareHistoryFusionGroupsRef',
  'compareHistoryHydratedIdsRef',
  'compareHistoryHydrationPromiseRef',
  'compareHistoryHydrationTokenRef',
] as const;
const NOTES_CACHE = 'compareAnnotationCacheRef';

export type CompareCacheName = (typeof SERIES_CACHES)[number] | typeof NOTES_CACHE;

// Forgets what is cached for experiment `id`, or for every experiment when `id` is null; with
// `keepNotes` only the curves go (the experiment's rows changed, its notes did not).
export function forgetCompareCaches(refs: Record<CompareCacheName, { current: Forgettable }>, id: string | null, keepNotes = false): void {
  const names: CompareCacheName[] = keepNotes ? [...SERIES_CACHES] : [...SERIES_CACHES, NOTES_CACHE];
  for (const name of names) {
    const cache = refs[name].current;
    if (id === null) cache.clear();
    else cache.delete(id);
  }
}
