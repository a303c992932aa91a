// Which offered sensor or device a tool dialog selects when it opens or its list changes.

export function pickOfferedId(offered: readonly string[], preferred: string | null | undefined): string | null {
  if (preferred && offered.includes(preferred)) return preferred;
  return offered.length > 0 ? offered[0] : null;
}
