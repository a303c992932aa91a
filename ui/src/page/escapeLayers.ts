// Escape closes only the topmost open dialog. Each dialog that Escape may close registers a
// layer with its stacking level while open; one key listener, ahead of every other, closes
// the highest layer (the latest opened among equals) and keeps the key from the ones below.
import { useEffect, useRef } from 'react';

interface Layer {
  close(): void;
  level: number;
  order: number;
}

const layers = new Set<Layer>();
let opened = 0;
let listening = false;

function onKeyDown(event: KeyboardEvent) {
  if (event.key !== 'Escape' || event.isComposing || layers.size === 0) return;
  let top: Layer | null = null;
  for (const l of layers) if (!top || l.level > top.level || (l.level === top.level && l.order > top.order)) top = l;
  event.preventDefault();
  event.stopImmediatePropagation();
  top!.close();
}

export function pushEscapeLayer(close: () => void, level: number): () => void {
  if (!listening && typeof window !== 'undefined') {
    window.addEventListener('keydown', onKeyDown, true);
    listening = true;
  }
  const layer: Layer = { close, level, order: ++opened };
  layers.add(layer);
  return () => void layers.delete(layer);
}

// While `open`, Escape calls the latest `close` when this dialog is the topmost one.
export function useEscapeLayer(open: boolean, close: () => void, level: number) {
  const latest = useRef(close);
  latest.current = close;
  useEffect(() => {
    if (!open) return;
    return pushEscapeLayer(() => latest.current(), level);
  }, [open, level]);
}
