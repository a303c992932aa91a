// The arrays one chart builds its data tables in, kept from frame to frame. A live chart builds
// a table of thousands of rows every frame; made anew, each frame's arrays are garbage a frame
// later, and typed arrays' data lives outside the script heap, where the page's memory climbs
// between collections. Two sets are used in turn, so the table on screen (and the one the next
// is extended from) is never written over while it is read.

/** A value cell: a number, null where a line breaks, undefined (joined across) where a curve has no row. */
export type Cell = number | null | undefined;

// Room for a third more than asked, so a growing curve does not reallocate every frame.
const roomFor = (n: number): number => Math.max(64, Math.ceil(n * 1.34));

/** One set of arrays: the table it last made, and the columns that table's cells sit in. */
export class TableSlot {
  table: object | null = null;
  private times: Float64Array[] = [];
  private values: Float64Array[] = [];
  private rows = new Float64Array(0);
  private cells: Cell[][] = [];

  private static fit(list: Float64Array[], i: number, n: number): Float64Array {
    const have = list[i];
    if (have && have.length >= n) return have;
    return (list[i] = new Float64Array(roomFor(n)));
  }

  /** Curve `i`'s time and value buffers, each holding at least `n`. */
  curve(i: number, n: number): { t: Float64Array; v: Float64Array } {
    return { t: TableSlot.fit(this.times, i, n), v: TableSlot.fit(this.values, i, n) };
  }

  /** The horizontal column's buffer, holding at least `n`. */
  xs(n: number): Float64Array {
    if (this.rows.length < n) this.rows = new Float64Array(roomFor(n));
    return this.rows;
  }

  /** Value column `c` at length `n`, holding the last table's cells: the caller writes every one. */
  cellsOf(c: number, n: number): Cell[] {
    const col = (this.cells[c] ??= new Array<Cell>(roomFor(n)));
    col.length = n;
    return col;
  }
}

// Tables whose arrays a later table was built in: never read again, nor extended.
const retired = new WeakSet<object>();
export const isRetired = (table: object): boolean => retired.has(table);

/** A chart's two slots, handed out in turn. */
export class TableBuffers {
  private readonly slots = [new TableSlot(), new TableSlot()];
  private last: object | null = null;

  /**
   * The slot to build the next table in: not the one holding the table last built (the one on
   * screen), nor the one holding `extendedFrom`. Null when that leaves none (extending a table
   * made two frames ago); that build makes arrays of its own.
   */
  take(extendedFrom: object | null | undefined): TableSlot | null {
    const slot = this.slots.find((s) => !s.table || (s.table !== this.last && s.table !== extendedFrom));
    if (!slot) return null;
    if (slot.table) retired.add(slot.table);
    slot.table = null;
    return slot;
  }

  /** Notes the table just built, in `slot` or not, as the one on screen. */
  keep<T extends object>(slot: TableSlot | null, table: T): T {
    if (slot) slot.table = table;
    this.last = table;
    return table;
  }
}
