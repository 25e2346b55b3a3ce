/// <reference types="vitest/config" />
import { resolve } from 'node:path';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

const root = import.meta.dirname;

// Each built file is named after the module it belongs to (assets/<module>-<hash>.js), so the shared code
// is grouped by the folder it lives in; libraries go with the module that every page loads (drag and drop
// with the desktop pages' shared module).
// A group also takes the modules its own modules import, so the module every page loads claims first.
const MODULE_GROUPS = [
  {
    name: 'globals',
    test: /[\\/]node_modules[\\/](?!@dnd-kit[\\/])|[\\/]web[\\/]src[\\/]globals[\\/]/,
    priority: 3,
  },
  { name: 'SoundMixerPanel', test: /[\\/]node_modules[\\/]@dnd-kit[\\/]|[\\/]web[\\/]src[\\/]SoundMixerPanel[\\/]/, priority: 2 },
  { name: 'access', test: /[\\/]web[\\/]src[\\/]access[\\/]/, priority: 1 },
];

export default defineConfig({
  plugins: [react()],
  base: './',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Fonts and icons stay separate files: the embedding tables carry them as they are.
    assetsInlineLimit: 0,
    // Both web views and phone browsers load module preloads natively.
    modulePreload: { polyfill: false },
    // The shared module carries the UI library, the account client and the icon sets.
    chunkSizeWarningLimit: 1500,
    rolldownOptions: {
      input: {
        dashboard: resolve(root, 'dashboard.html'),
        trayMenu: resolve(root, 'tray-menu.html'),
        mobile: resolve(root, 'index.html'),
      },
      output: {
        codeSplitting: { groups: MODULE_GROUPS },
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    execArgv: ['--experimental-websocket'],
  },
});
