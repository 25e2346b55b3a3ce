/// <reference types="vitest/config" />
import { resolve } from 'node:path';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

const root = import.meta.dirname;

// The pages load shared modules by name (assets/<module>-<hash>.js and .css): `globals` on every page,
// `SoundMixerPanel` on the two desktop pages, `access` on the main-window and phone pages. The folders under
// src/ say what the code is; this table says which module ships it. The longest listed path that a source
// starts with decides; `null`, or no listed path, leaves the source with the page that imports it.
// A group also takes the modules its own modules import, so the module every page loads claims first.
const SHIPPED_IN: Record<string, SharedModule | null> = {
  'shell/': 'globals',
  'shell/listen.ts': 'SoundMixerPanel',
  'ui/': 'globals',
  'icons/': 'globals',
  // Icon data is loaded on demand: shards by the icons a page draws, the whole sets by the icon picker.
  'icons/generated/': null,
  'icons/iconSets.ts': null,
  'icons/searchIcons.ts': null,
  'icons/iconKeywords.ts': null,
  'account/': 'access',
  'account/accountClient.ts': 'globals',
  'account/accountConfig.ts': 'globals',
  'account/useDesktopSession.ts': 'SoundMixerPanel',
  'deck/': 'globals',
  'deck/pageTemplates.ts': null,
  'deck/profileBackup.ts': null,
  'deck/grid/ButtonGrid.tsx': 'SoundMixerPanel',
  'deck/drops/': 'SoundMixerPanel',
  'deck/drops/dropGuards.ts': null,
  'deck/editor/': null,
  'deck/actions/': null,
  'hotkeys/': 'SoundMixerPanel',
  'mixer/': 'SoundMixerPanel',
  'mixer/VerticalFader.tsx': 'globals',
  'mixer/fader.css': 'globals',
  'relay/': 'access',
  'relay/RelayStatus.tsx': null,
  'relay/resolveRelayButton.ts': null,
  'brand/': 'access',
  'smartProfiles/': null,
  'pages/': null,
};

type SharedModule = 'globals' | 'SoundMixerPanel' | 'access';

const srcDir = `${resolve(root, 'src').replaceAll('\\', '/')}/`;
const LISTED = Object.keys(SHIPPED_IN).sort((a, b) => b.length - a.length);

function sharedModuleOf(id: string): SharedModule | null {
  const path = id.replaceAll('\\', '/').replace(/[?#].*$/, '');
  // Libraries go with the module every page loads, drag and drop with the desktop pages' shared module.
  if (path.includes('/node_modules/')) return path.includes('/node_modules/@dnd-kit/') ? 'SoundMixerPanel' : 'globals';
  if (!path.startsWith(srcDir)) return null;
  const source = path.slice(srcDir.length);
  const listed = LISTED.find((prefix) => source.startsWith(prefix));
  return listed === undefined ? null : SHIPPED_IN[listed];
}

const MODULE_GROUPS = (['globals', 'SoundMixerPanel', 'access'] as const).map((name, i) => ({
  name,
  test: (id: string) => sharedModuleOf(id) === name,
  priority: 3 - i,
}));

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
    // The shared module carries the UI library and the account client; icon data comes on demand.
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
    // Components draw their icons at once, as they do in a page once its icon shards have come.
    setupFiles: ['src/testSetup.ts'],
    execArgv: ['--experimental-websocket'],
    // Tests wait for what they check, not for a time. A limit only names a test that hangs: Vitest's 5 s
    // would also fail a long synchronous test (the macro editor's) on a loaded or two-core machine.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
