// CSV text for the tools' content exports: the core adds the byte-order mark and writes it as given.

const NEEDS_QUOTES = /[",\r\n]/;
// A spreadsheet reads a text cell starting with one of these as a formula; an apostrophe in
// front keeps it text. Numbers never pass here, so -1.5 stays a number.
const FORMULA_START = /^[=+\-@]/;

export function escapeCsvField(field: string): string {
  const text = FORMULA_START.test(field) ? `'${field}` : field;
  return NEEDS_QUOTES.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

// JavaScript's own number text is the shortest that reads back to the same double.
export function csvNumber(value: number | null | undefined): string {
  return typeof value === 'number' && Number.isFinite(value) ? String(value) : '';
}

export type CsvField = string | number | null | undefined;

export function csvField(field: CsvField): string {
  return typeof field === 'string' ? escapeCsvField(field) : csvNumber(field);
}

// Records end in CR LF except the last, as the spreadsheet programs of the classroom expect.
export function joinCsvRecords(records: readonly (readonly CsvField[])[]): string {
  return records.map((record) => record.map(csvField).join(',')).join('\r\n');
}
