// The default file name of an experiment's CSV export: its name and creation time, with the
// characters file names cannot hold and the blanks turned into single underscores.
import type { ExperimentListItem } from '../devices/storeClient';

export function sanitizeFileNamePart(text: string | null | undefined, fallback: string): string {
  let part = (text ?? fallback).trim();
  if (part === '') part = fallback;
  return part
    .replace(/[\\/:*?"<>|]+/g, '_')
    .replace(/\s+/g, '_')
    .replace(/_+/g, '_')
    .replace(/^_+|_+$/g, '');
}

export function experimentCsvFileName(item: Pick<ExperimentListItem, 'projectId' | 'label'>, fallback: string): string {
  return `${sanitizeFileNamePart(item.projectId, '实验记录')}_${sanitizeFileNamePart(item.label, fallback)}.csv`;
}
