import { resolve } from 'node:path';
import { defineConfig } from 'vite';

// While working on the pages, `npx vite` serves them with hot reload and hands the bridge's
// routes to a running `marbloft serve` (MARBLOFT_SERVE=http://127.0.0.1:PORT); open
// http://localhost:5173/index.html?token=<token printed by serve>.
const serve = process.env.MARBLOFT_SERVE ?? 'http://127.0.0.1:8123';
const bridgeRoutes = Object.fromEntries(['/invoke', '/events', '/emit', '/file'].map((route) => [route, serve]));

// Three documents; the build output in dist/ is compressed into the executable's asset table.
export default defineConfig({
  server: { proxy: bridgeRoutes },
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: false,
    reportCompressedSize: false,
    rollupOptions: {
      input: {
        index: resolve(__dirname, 'index.html'),
        overlay: resolve(__dirname, 'overlay.html'),
        picker: resolve(__dirname, 'picker.html'),
      },
    },
  },
  test: { environment: 'node', include: ['src/**/*.test.ts'] },
} as never);
