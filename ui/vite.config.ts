import { sveltekit } from '@sveltejs/kit/vite';
import { svelteTesting } from '@testing-library/svelte/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [sveltekit(), svelteTesting()],
  test: {
    environment: 'jsdom',
    include: ['{model,bridge,components,routes,styles,art}/**/*.test.ts'],
    restoreMocks: true,
    // A test's time limit only catches a hang: the heaviest (a search stepping through a long
    // diff redraws its rows six times, about 1 s of work alone) took 6.6 s on a busy machine.
    testTimeout: 30000,
  },
});
