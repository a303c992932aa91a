// The point-marker style chosen per series, kept for the most recent 64 series.

export const MAX_MARKER_STYLES = 64;

// Setting a series' style (again) makes it the newest entry; beyond 64 the oldest goes.
export function nextMarkerStyles(styles: ReadonlyMap<string, string>, seriesId: string, style: string): Map<string, string> {
  const next = new Map(styles);
  next.delete(seriesId);
  if (style !== 'none') next.set(seriesId, style);
  while (next.size > MAX_MARKER_STYLES) next.delete(next.keys().next().value as string);
  return next;
}
