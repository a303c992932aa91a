// What the runtime-log viewer shows of the core's log: the held entries (newest 2,000), the
// filter by level, module and keyword, and the copied line layout, which is the day file's.
import type { RuntimeLogEntry } from '../devices/commands';

export const RUNTIME_LOG_LIMIT = 2000;
export const RUNTIME_LOG_LEVELS = ['INFO', 'WARN', 'ERROR'] as const;
export const RUNTIME_LOG_MODULES = ['ALL', 'SYSTEM', 'FRONTEND', 'BLE', 'USB', 'DB', 'RECORDING'] as const;
export const APP_VERSION = '0.2.0';

export interface RuntimeLogFilter {
  levels: ReadonlySet<string>;
  module: string;
  keyword: string;
}

export function levelColour(level: string): string {
  const l = level.toUpperCase();
  return l === 'ERROR' ? '#F87171' : l === 'WARN' ? '#FBBF24' : '#60A5FA';
}

// Appends in order and keeps only the newest entries.
export function appendRuntimeLogs(held: readonly RuntimeLogEntry[], more: readonly RuntimeLogEntry[]): RuntimeLogEntry[] {
  const all = held.concat(more);
  return all.length > RUNTIME_LOG_LIMIT ? all.slice(all.length - RUNTIME_LOG_LIMIT) : all;
}

export function filterRuntimeLogs(entries: readonly RuntimeLogEntry[], f: RuntimeLogFilter): RuntimeLogEntry[] {
  const module = f.module.trim().toUpperCase();
  const keyword = f.keyword.trim().toLowerCase();
  return entries.filter((e) => {
    if (f.levels.size > 0 && !f.levels.has(e.level.toUpperCase())) return false;
    if (module && module !== 'ALL' && e.module.toUpperCase() !== module) return false;
    return !keyword || `${e.timestamp} ${e.level} ${e.module} ${e.message}`.toLowerCase().includes(keyword);
  });
}

export function formatRuntimeLogLine(e: RuntimeLogEntry): string {
  return `${e.timestamp} [${e.level.padEnd(5)}] ${e.module.padEnd(10)} ${e.message}`;
}

export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}
