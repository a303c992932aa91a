import { configure } from '@testing-library/dom';

// The interface's own waits reach their bound only when something is wrong: as generous as
// the test time-out allows, for a loaded two-core machine.
configure({ asyncUtilTimeout: 15000 });

// What jsdom lacks and the chart library asks for when it loads: a media query that never
// matches (the pixel ratio is then read once and polled).
if (typeof window !== 'undefined' && typeof window.matchMedia !== 'function') {
  window.matchMedia = ((query: string) => ({
    matches: false,
    media: query,
    onchange: null,
    addListener: () => {},
    removeListener: () => {},
    addEventListener: () => {},
    removeEventListener: () => {},
    dispatchEvent: () => false,
  })) as unknown as typeof window.matchMedia;
}

// jsdom draws nothing: a 2D context whose every method does nothing, so components that draw
// on a canvas can be rendered in tests.
if (typeof HTMLCanvasElement !== 'undefined') {
  const context = new Proxy(
    {},
    {
      get: (target: Record<string | symbol, unknown>, key) => (key in target ? target[key] : key === 'measureText' ? () => ({ width: 0 }) : () => undefined),
      set: (target: Record<string | symbol, unknown>, key, value) => {
        target[key] = value;
        return true;
      },
    },
  );
  HTMLCanvasElement.prototype.getContext = (() => context) as unknown as typeof HTMLCanvasElement.prototype.getContext;
}
