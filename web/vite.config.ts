/// <reference types="vitest/config" />
import { resolve } from 'node:path';
import { defineConfig, runnerImport, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';

const root = import.meta.dirname;

// The pages load shared modules by name (assets/<module>-<hash>.js and .css): `globals` on every page,
// `shared` on every page once it has drawn its first screen (the main window asks for it after its sign-in
// screen is drawn), `SoundMixerPanel` on the two desktop pages, `access` on the main-window and phone pages.
// `globals` holds what a first screen draws with: the UI library, the bridge, the stylesheet and the brand;
// the account client and the deck, which a first screen does without, are in `shared`. The folders under
// src/ say what the code is; this table says which module ships it. The longest listed path that a source
// starts with decides; `null`, or no listed path, leaves the source with the page that imports it.
// A group also takes the modules its own modules import, so the module every page loads claims first.
const SHIPPED_IN: Record<string, SharedModule | null> = {
  'shell/': 'globals',
  'shell/listen.ts': 'SoundMixerPanel',
  'ui/': 'globals',
  'brand/': 'globals',
  'icons/': 'shared',
  // Icon data is loaded on demand: shards by the icons a page draws, the whole sets by the icon picker.
  'icons/generated/': null,
  'icons/iconSets.ts': null,
  'icons/searchIcons.ts': null,
  'icons/iconKeywords.ts': null,
  'account/': 'access',
  'account/accountConfig.ts': 'globals',
  'account/serviceProbe.ts': 'globals',
  'account/waitForAccountService.ts': 'globals',
  'account/accountClient.ts': 'shared',
  // Error texts, asked for by the phone's sign-in too: with the desktop session's module they would bring
  // the whole desktop shared module into the phone page.
  'account/authErrorText.ts': 'globals',
  'account/useDesktopSession.ts': 'SoundMixerPanel',
  'deck/': 'shared',
  'deck/pageTemplates.ts': null,
  'deck/profileBackup.ts': null,
  'deck/grid/ButtonGrid.tsx': 'SoundMixerPanel',
  'deck/drops/': 'SoundMixerPanel',
  'deck/drops/dropGuards.ts': null,
  'deck/editor/': null,
  'deck/actions/': null,
  'hotkeys/': 'SoundMixerPanel',
  'mixer/': 'SoundMixerPanel',
  'mixer/VerticalFader.tsx': 'shared',
  'mixer/fader.css': 'shared',
  'relay/': 'access',
  'relay/RelayStatus.tsx': null,
  'relay/resolveRelayButton.ts': null,
  'smartProfiles/': null,
  'pages/': null,
};

// Libraries: the UI library and the font with the first screen, drag and drop with the desktop pages'
// shared module, every other one (the account client's) in `shared`.
const FIRST_SCREEN_LIBRARIES = [
  '/node_modules/react/',
  '/node_modules/react-dom/',
  '/node_modules/scheduler/',
  '/node_modules/@fontsource-variable/',
];

type SharedModule = 'globals' | 'shared' | 'SoundMixerPanel' | 'access';

const srcDir = `${resolve(root, 'src').replaceAll('\\', '/')}/`;
const LISTED = Object.keys(SHIPPED_IN).sort((a, b) => b.length - a.length);

function sharedModuleOf(id: string): SharedModule | null {
  const path = id.replaceAll('\\', '/').replace(/[?#].*$/, '');
  if (path.includes('/node_modules/')) {
    if (FIRST_SCREEN_LIBRARIES.some((library) => path.includes(library))) return 'globals';
    return path.includes('/node_modules/@dnd-kit/') ? 'SoundMixerPanel' : 'shared';
  }
  // The loader of modules asked for later, which a first screen asks with.
  if (path.endsWith('vite/preload-helper.js')) return 'globals';
  if (!path.startsWith(srcDir)) return null;
  const source = path.slice(srcDir.length);
  const listed = LISTED.find((prefix) => source.startsWith(prefix));
  return listed === undefined ? null : SHIPPED_IN[listed];
}

const MODULE_GROUPS = (['globals', 'shared', 'SoundMixerPanel', 'access'] as const).map((name, i, all) => ({
  name,
  test: (id: string) => sharedModuleOf(id) === name,
  priority: all.length - i,
}));

// dashboard.html carries its first screen's markup, and the script that picks the stored theme, accent and
// session's screen as it is parsed: the window draws its sign-in screen from the HTML and style sheets
// alone, before the page's modules have come (they then take it over). Rendered here from the views
// themselves, with style sheets left out.
function firstScreenInPage(): Plugin {
  const noStyles: Plugin = {
    name: 'no-styles',
    enforce: 'pre',
    resolveId: (id) => (id.endsWith('.css') ? '\0no-style' : null),
    load: (id) => (id === '\0no-style' ? 'export default {}' : null),
  };
  const load = <T,>(file: string) =>
    runnerImport<T>(resolve(root, file), { configFile: false, logLevel: 'warn', plugins: [noStyles] });
  return {
    name: 'first-screen-in-page',
    transformIndexHtml: {
      order: 'post',
      async handler(html, { filename }) {
        if (!filename.endsWith('dashboard.html')) return html;
        const [{ module: markup }, { module: paint }] = await Promise.all([
          load<typeof import('./src/pages/dashboard/firstScreenPage')>('src/pages/dashboard/firstScreenPage.tsx'),
          load<typeof import('./src/pages/dashboard/firstPaint')>('src/pages/dashboard/firstPaint.ts'),
        ]);
        const { signIn, loading } = markup.firstScreenMarkup();
        const script = `(${paint.firstPaint.toString()})(${JSON.stringify(loading).replaceAll('<', '\\u003c')});`;
        if (script.includes('</')) throw new Error('the first-paint script would end its element early');
        const empty = '<div id="root"></div>';
        if (!html.includes(empty)) throw new Error('dashboard.html: no empty root element');
        return html.replace(empty, () => `<div id="root">${signIn}</div>\n    <script>${script}</script>`);
      },
    },
  };
}

const DESKTOP_PAGES = ['dashboard.html', 'tray-menu.html'];
const LOADED_FIRST = /^assets\/(rolldown-runtime|globals)-[\w-]+\.js$/;

export default defineConfig({
  plugins: [react(), firstScreenInPage()],
  base: './',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Fonts and icons stay separate files: the embedding tables carry them as they are.
    assetsInlineLimit: 0,
    // Both web views and phone browsers load module preloads natively. The desktop pages' HTML names none:
    // their files come from the program's own scheme, whose responses the web view keeps no copy of (its
    // cache is that of a document viewer), so a preloaded module was fetched a second time when it was
    // imported. A phone's browser keeps them, and over the network the hints save round trips. A module
    // asked for later names none of those every page has loaded before it asks: they too were fetched again.
    modulePreload: {
      polyfill: false,
      resolveDependencies: (_file, deps, { hostId, hostType }) => {
        if (hostType === 'html') return DESKTOP_PAGES.includes(hostId) ? [] : deps;
        return deps.filter((dep) => !LOADED_FIRST.test(dep));
      },
    },
    // `shared` carries the account client, `globals` the UI library; icon data comes on demand.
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
