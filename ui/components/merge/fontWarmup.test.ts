import { afterEach, describe, expect, it, vi } from 'vitest';

// Each turn the warm-up gives the page is counted, so that a layout knows its task.
let task = 0;
vi.mock('../../bridge/tasks', () => ({
  nextTask: async () => {
    task++;
  },
}));

const { MERGE_FONTS, warmMergeFonts } = await import('./fontWarmup');

describe('warmMergeFonts', () => {
  const offsetWidth = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'offsetWidth')!;
  afterEach(() => {
    vi.restoreAllMocks();
    Object.defineProperty(HTMLElement.prototype, 'offsetWidth', offsetWidth);
  });

  // A layout costs `cost` ms of the clock; the fonts laid out in each task, in order.
  it.each<[number, number[]]>([
    [0, [12]],
    [12, [2, 2, 2, 2, 2, 2]],
    [30, Array(12).fill(1)],
  ])(
    'lays every font out after the calling task, as many a task as 20 ms hold (%i ms each)',
    async (cost, perTask) => {
      task = 0;
      let clock = 0;
      vi.spyOn(performance, 'now').mockImplementation(() => clock);
      const tasks: number[] = [];
      Object.defineProperty(HTMLElement.prototype, 'offsetWidth', {
        configurable: true,
        get() {
          tasks.push(task);
          clock += cost;
          return 0;
        },
      });
      await warmMergeFonts();
      expect(tasks).toHaveLength(MERGE_FONTS.length);
      expect(tasks[0]).toBeGreaterThan(0);
      const counts = [...new Set(tasks)].map((t) => tasks.filter((n) => n === t).length);
      expect(counts).toEqual(perTask);
    },
  );
});
