// Number reading and formatting shared by the lab tools' fields and tables.

// A blank field reads as 0, so the refusal texts cover blank input too.
export function parseToolNumber(text: string): number {
  const trimmed = text.trim();
  return trimmed === '' ? 0 : Number(trimmed);
}

export function fixedOrDash(value: number | null | undefined, decimals: number): string {
  return typeof value === 'number' && Number.isFinite(value) ? value.toFixed(decimals) : '--';
}

const STORED_TIME = /^(\d{4})-(\d{1,2})-(\d{1,2}) (\d{1,2}):(\d{2}):(\d{2})$/;

// The store writes local "YYYY-MM-DD HH:MM:SS"; parsed by hand because Date's own parser
// treats such text differently across engines.
export function formatToolTime(text: string): string {
  const m = STORED_TIME.exec(text.trim());
  if (!m) return text;
  const [year, month, day, hour, minute, second] = m.slice(1).map(Number);
  const date = new Date(year, month - 1, day, hour, minute, second);
  if (
    date.getFullYear() !== year ||
    date.getMonth() !== month - 1 ||
    date.getDate() !== day ||
    date.getHours() !== hour ||
    date.getMinutes() !== minute ||
    date.getSeconds() !== second
  ) {
    return text;
  }
  return formatLocalDateTime(date);
}

// zh-CN style with a 24-hour clock, e.g. "2026/3/5 14:07:09".
export function formatLocalDateTime(date: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${date.getFullYear()}/${date.getMonth() + 1}/${date.getDate()} ${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`;
}

// The tools store points only under an experiment id above 0; the router hands it as text.
export function experimentNumber(id: string | null | undefined): number | null {
  if (id == null || id.trim() === '') return null;
  const n = Number(id);
  return Number.isFinite(n) && n > 0 ? n : null;
}
