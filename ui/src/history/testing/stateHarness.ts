// Plain state cells with React-style setters, for controllers tested outside React.
export type Cell<T> = { value: T; set: (v: T | ((prev: T) => T)) => void; writes: T[] };

export function cell<T>(initial: T): Cell<T> {
  const c: Cell<T> = {
    value: initial,
    writes: [],
    set: (v) => {
      c.value = typeof v === 'function' ? (v as (prev: T) => T)(c.value) : v;
      c.writes.push(c.value);
    },
  };
  return c;
}
