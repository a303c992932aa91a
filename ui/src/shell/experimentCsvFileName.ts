// The default file name of an experiment's CSV export: its name and creation time, with the
// characters file names cannot hold and the blanks turned into single underscores, within the
// 255 bytes a file name may take (the name is shortened, never the time). A part never begins
// with a dot, so no export is a hidden file.
import type { ExperimentListItem } from '../devices/storeClient';

export function sanitizeFileNamePart(text: string | null | undefined, fallback: string): string {
  let part = (text ?? fallback).trim();
  if (part === '') part = fallback;
  const clean = part
    .replace(/[\\/:*?"<>|]+/g, '_')
    .replace(/\s+/g, '_')
    .replace(/_+/g, '_')
    .replace(/^[._]+|_+$/g, '');
  return clean === '' ? fallback : clean;
}

export const MAX_FILE_NAME_BYTES = 255;

const utf8 = new TextEncoder();

// The longest run of whole characters from the start of `text` that fits in `maxBytes`.
export function fitUtf8Bytes(text: string, maxBytes: number): string {
  let bytes = 0;
  let out = '';
  for (const ch of text) {
    bytes += utf8.encode(ch).length;
    if (bytes > maxBytes) break;
    out += ch;
  }
  return out;
}

export function experimentCsvFileName(item: Pick<ExperimentListItem, 'projectId' | 'label'>, fallback: string): string {
  const rest = `_${sanitizeFileNamePart(item.label, fallback)}.csv`;
  const room = Math.max(0, MAX_FILE_NAME_BYTES - utf8.encode(rest).length);
  return `${fitUtf8Bytes(sanitizeFileNamePart(item.projectId, '实验记录'), room)}${rest}`;
}
