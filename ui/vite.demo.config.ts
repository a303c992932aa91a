// Builds the chart development page into one script that the end-to-end harness can evaluate in
// the program's own page (the shell loads nothing but its embedded files).
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  define: { 'process.env.NODE_ENV': '"production"' },
  build: {
    target: 'chrome100',
    outDir: process.env.CHART_DEMO_OUT ?? '../build/chart-demo',
    emptyOutDir: true,
    lib: { entry: 'src/charts/demo/chartDemo.tsx', formats: ['iife'], name: 'chartDemo', fileName: () => 'chart-demo.js' },
  },
});
