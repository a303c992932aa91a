// The rules for a CSV file name the user types, worded for the interface; the core checks again.

export type ExportFileNameCheck = { filename: string } | { error: string };

export const EXPORT_FILE_NAME_MAX_CHARS = 120;
const FORBIDDEN = /[\\/:*?"<>|\u0000-\u001f]/;
const RESERVED = /^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])$/;

export function validateExportFileName(text: string): ExportFileNameCheck {
  const trimmed = text.trim();
  if (trimmed === '') return { error: '文件名不能为空。' };
  // Counted in code points, as the core counts characters.
  if ([...trimmed].length > EXPORT_FILE_NAME_MAX_CHARS) return { error: '文件名不能超过 120 个字符。' };
  if (FORBIDDEN.test(trimmed)) return { error: '文件名不能包含 \\ / : * ? " < > | 或换行等控制字符。' };
  const rest = /\.csv$/i.test(trimmed) ? trimmed.slice(0, -4) : trimmed;
  if (rest.trim() === '') return { error: '文件名不能为空。' };
  // Checked before trimming the rest, so "data .csv" is refused rather than quietly renamed.
  if (/[.\s]$/.test(rest)) return { error: '文件名不能以点或空格结尾。' };
  // A name that begins with a dot would be a hidden file.
  if (rest.trim().startsWith('.')) return { error: '文件名不能以点开头。' };
  const stem = rest.split('.')[0].trim().toUpperCase();
  if (RESERVED.test(stem)) return { error: '该文件名是 Windows 保留名称，请使用其他名称。' };
  return { filename: `${rest}.csv` };
}

export function stripCsvExtension(filename: string): string {
  return filename.replace(/\.csv$/i, '');
}

// The core's "already exists" refusal carries the existing path after its marker.
export function existingFilePath(errorText: string, marker: string, filename: string): string | null {
  const at = errorText.indexOf(marker);
  if (at < 0) return null;
  return errorText.slice(at + marker.length).trim() || filename;
}
