import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  // Relative asset paths: the shell serves the build from its own URL scheme.
  base: './',
  server: { port: 1420, strictPort: true },
  build: {
    // Qt WebEngine 6.4 is Chromium 102.
    target: 'chrome100',
    outDir: 'dist',
    emptyOutDir: true,
    // The shell serves a fixed set of files: keep images as files, no preload polyfill.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  test: {
    environment: 'node',
    setupFiles: ['src/test/domSetup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
    // Rendering tests take seconds on a small, busy CI machine; a hang still fails in 20 s.
    testTimeout: 20000,
  },
});
