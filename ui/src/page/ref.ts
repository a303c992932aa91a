// A value that timers, handlers and awaiting flows read and write in place, without a render.
export interface Ref<T> {
  current: T;
}
