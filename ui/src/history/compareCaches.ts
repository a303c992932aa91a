// What is kept per experiment laid over the charts (its curves, fusion groups, hydration and
// notes), made once per page by the history feature, and the one way to forget it: for one
// experiment, or for all of them at once.
import type { ChartAnnotation, ChartSeries } from '../charts/types';
import type { Ref } from '../page/ref';
import type { ExperimentFusionGroup } from './storeRecords';

export interface CompareCacheRefs {
  compareHistoryCacheRef: Ref<Map<string, ChartSeries[]>>;
  compareHistoryFusionGroupsRef: Ref<Map<string, ExperimentFusionGroup[]>>;
  compareHistoryHydratedIdsRef: Ref<Set<string>>;
  compareHistoryHydrationPromiseRef: Ref<Map<string, Promise<void>>>;
  compareHistoryHydrationTokenRef: Ref<Map<string, number>>;
  compareAnnotationCacheRef: Ref<Map<string, ChartAnnotation[]>>;
}

export const createCompareCaches = (): CompareCacheRefs => ({
  compareHistoryCacheRef: { current: new Map() },
  compareHistoryFusionGroupsRef: { current: new Map() },
  compareHistoryHydratedIdsRef: { current: new Set() },
  compareHistoryHydrationPromiseRef: { current: new Map() },
  compareHistoryHydrationTokenRef: { current: new Map() },
  compareAnnotationCacheRef: { current: new Map() },
});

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

type CompareCacheName = (typeof SERIES_CACHES)[number] | typeof NOTES_CACHE;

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
