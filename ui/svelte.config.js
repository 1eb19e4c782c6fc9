import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

/** @type {import('@sveltejs/kit').Config} */
const config = {
  preprocess: vitePreprocess(),
  kit: {
    // The host serves the build from its own page-file table: one fallback shell page, no
    // prerendered pages, every page built in the web view.
    adapter: adapter({ pages: 'build', assets: 'build', fallback: 'index.html', strict: true }),
    paths: { base: '', relative: false },
    // One script and one style sheet: the page starts without waiting for further module loads.
    output: { bundleStrategy: 'single' },
    files: {
      src: '.',
      assets: 'static',
      routes: 'routes',
      appTemplate: 'app.html',
      hooks: { client: 'hooks.client', server: 'hooks.server', universal: 'hooks' },
    },
    alias: {
      $bridge: 'bridge',
      $components: 'components',
      $model: 'model',
      $styles: 'styles',
    },
  },
};

export default config;
