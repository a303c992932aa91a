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
    // Limits catch a hang, never a slow machine: a rendering test's first mount takes about a
    // second on a quiet machine, and these stay generous on one many times slower and busier.
    testTimeout: 60000,
    hookTimeout: 60000,
    projects: [
      { extends: true, test: { name: 'interface', include: ['src/**/*.test.{ts,tsx}'], exclude: ['src/test/*.test.ts'] } },
      // The checks over the whole source tree (exports, members, layers) run one after another
      // in one worker that keeps its modules: the compiler loads once and each file is parsed
      // once for all of them. Their work grows with the code and waits on nothing, so their
      // limit is wider still: the first of them parses the whole tree.
      {
        extends: true,
        test: { name: 'source tree', include: ['src/test/*.test.ts'], isolate: false, poolOptions: { forks: { singleFork: true } }, testTimeout: 180000 },
      },
    ],
  },
});
