// Builds ui/bench into one script for bench/chart_figures.mjs; never part of the program.
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  define: { 'process.env.NODE_ENV': '"production"' },
  build: {
    target: 'chrome100',
    outDir: process.env.CHART_BENCH_OUT ?? '../build/chart-bench',
    emptyOutDir: true,
    lib: { entry: 'bench/chartBench.tsx', formats: ['iife'], name: 'chartBench', fileName: () => 'chart-bench.js' },
  },
});
