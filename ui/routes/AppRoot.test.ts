import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type BridgeDouble, installBridgeDouble } from '../bridge/testing';
import { stubLayout, type LayoutStub } from '../components/diff/testLayout';
import AppRoot from './AppRoot.svelte';
import { startLaunch, takeLaunch } from './launchStart';

const PROGRAM = '/usr/bin/kestrolin';

/** git's text for a pair with changes: a file header, then the hunk lines given. */
function gitDiff(...hunkLines: string[]): string {
  return [
    'diff --git a/x b/y',
    'index 1111111..2222222 100644',
    '--- a/x',
    '+++ b/y',
    ...hunkLines,
    '',
  ].join('\n');
}
const CHANGED = gitDiff('@@ -1,2 +1,2 @@', ' same', '-old', '+new');

interface DiffCall {
  leftPath: string;
  rightPath: string;
  ignoreWhitespace: boolean;
}

let bridge: BridgeDouble;
let layout: LayoutStub;

function setup(launchArgs: string[] | (() => unknown), gitAnswer: (call: DiffCall) => unknown) {
  bridge.handle(
    'get_launch_args',
    typeof launchArgs === 'function' ? launchArgs : () => launchArgs,
  );
  bridge.handle('run_git_diff', (args) => gitAnswer(args as DiffCall));
  return render(AppRoot);
}

const diffCalls = () => bridge.callsOf('run_git_diff').map((c) => c.args as DiffCall);
const stored = () => JSON.parse(localStorage.getItem('recentFilePairs') ?? '[]');
/** Leaves recent pairs as an earlier run stores them, most recent first. */
const storeRecentPairs = (...pairs: [string, string][]) =>
  localStorage.setItem(
    'recentFilePairs',
    JSON.stringify(
      pairs.map(([l, r]) => ({ leftPath: l, rightPath: r, date: 'd', id: `${l}|${r}` })),
    ),
  );
const button = (name: string | RegExp) => screen.getByRole('button', { name });
const byTitle = (title: string) => screen.getByTitle(title);
const text = (selector: string) => document.querySelector(selector)?.textContent?.trim();

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

beforeEach(() => {
  localStorage.setItem('hasCompletedOnboarding', 'true');
  bridge = installBridgeDouble();
  layout = stubLayout();
});
afterEach(() => {
  cleanup();
  takeLaunch();
  bridge.uninstall();
  layout.restore();
  localStorage.clear();
});

describe('AppRoot start-up', () => {
  it('opens the comparison of --local and --remote directly, without recording the pair', async () => {
    setup([PROGRAM, '--local', '/a/left.txt', '--remote', '/b/right.txt'], () => CHANGED);
    await waitFor(() => expect(document.querySelector('.diff-view')).toBeTruthy());
    expect(diffCalls()).toEqual([
      { leftPath: '/a/left.txt', rightPath: '/b/right.txt', ignoreWhitespace: false },
    ]);
    expect(text('.col-filename.left-name')).toBe('left.txt');
    expect(text('.stat-added')).toBe('+1');
    expect(localStorage.getItem('recentFilePairs')).toBeNull();
  });

  it('takes the launch comparison asked for as the page started, without asking again', async () => {
    bridge.handle('get_launch_args', () => [
      PROGRAM,
      '--local',
      '/a/left.txt',
      '--remote',
      '/b/right.txt',
    ]);
    bridge.handle('run_git_diff', () => CHANGED);
    await startLaunch();
    render(AppRoot);
    await waitFor(() => expect(text('.stat-added')).toBe('+1'));
    expect(bridge.callsOf('get_launch_args')).toHaveLength(1);
    expect(diffCalls()).toHaveLength(1);
  });

  it('shows the failure of a launch comparison asked for as the page started', async () => {
    bridge.handle('get_launch_args', () => [
      PROGRAM,
      '--local',
      '/a/left.txt',
      '--remote',
      '/b/gone.txt',
    ]);
    bridge.handle('run_git_diff', () => Promise.reject("error: Could not access '/b/gone.txt'"));
    await startLaunch();
    render(AppRoot);
    await waitFor(() => expect(text('.error')).toBe("error: Could not access '/b/gone.txt'"));
    expect(diffCalls()).toHaveLength(1);
  });

  it('draws no welcome screen before the rows of a launch comparison that answers at once', async () => {
    let welcomeDrawn = false;
    const observer = new MutationObserver(() => {
      welcomeDrawn ||= document.querySelector('.welcome') !== null;
    });
    observer.observe(document.body, { childList: true, subtree: true });
    setup([PROGRAM, '--local', '/a/left.txt', '--remote', '/b/right.txt'], () => CHANGED);
    await waitFor(() => expect(document.querySelector('.diff-view')).toBeTruthy());
    observer.disconnect();
    expect(welcomeDrawn).toBe(false);
  });

  it('opens the --merged file in merge mode and reads none of the others', async () => {
    const reads: string[] = [];
    bridge.handle('plugin:fs|read_text_file', (args) => {
      reads.push((args as { path: string }).path);
      return new TextEncoder().encode('a\n').buffer;
    });
    setup(
      [PROGRAM, '--local', 'L', '--remote', 'R', '--base', 'B', '--merged', '/w/m.txt'],
      () => '',
    );
    await waitFor(() => expect(reads).toEqual(['/w/m.txt']));
    expect(button('Merge').classList.contains('active-merge')).toBe(true);
    expect(diffCalls()).toEqual([]);
  });

  it.each([
    ['--merged alone', [PROGRAM, '--merged', 'M']],
    ['--merged with only --local', [PROGRAM, '--local', 'L', '--merged', 'M']],
    ['an empty --remote', [PROGRAM, '--local', 'L', '--remote', '']],
    ['a rejected get_launch_args', () => Promise.reject('no arguments')],
    ['an answer that is not a list', () => ({ args: [] })],
  ])('with %s shows the diff welcome screen and still subscribes', async (_, args) => {
    setup(args as string[] | (() => unknown), () => CHANGED);
    await waitFor(() => expect(bridge.listenerCount('show-settings')).toBe(1));
    expect(bridge.listenerCount('show-about')).toBe(1);
    expect(document.querySelector('.welcome')).toBeTruthy();
    expect(button('Diff').classList.contains('active-diff')).toBe(true);
    expect(diffCalls()).toEqual([]);
  });

  it('loads the recent pairs first; the menu opens About and Settings while the launch comparison runs', async () => {
    localStorage.setItem(
      'recentFilePairs',
      JSON.stringify([{ leftPath: '/r/one.txt', rightPath: '/r/two.txt', date: 'd', id: 'x' }]),
    );
    const git = deferred<string>();
    setup([PROGRAM, '--local', 'A', '--remote', 'B'], () => git.promise);
    await waitFor(() => expect(bridge.listenerCount('show-settings')).toBe(1));
    expect(bridge.listenerCount('show-about')).toBe(1);
    bridge.emitFromHost('show-about');
    await waitFor(() => expect(document.querySelector('.header-title')).toBeTruthy());
    bridge.emitFromHost('show-settings');
    await waitFor(() => expect(document.querySelector('.panel-title')).toBeTruthy());
    // The welcome screen shows once the launch comparison has run for a second.
    await waitFor(() => expect(button('Comparing…')).toBeTruthy(), { timeout: 3000 });
    expect(text('.recent-row .left-name')).toBe('one.txt');
    git.resolve(CHANGED);
    await waitFor(() => expect(document.querySelector('.diff-view')).toBeTruthy());
  });

  it('each start-up step fails on its own: a storage that cannot be read, a refused subscription', async () => {
    const getItem = Storage.prototype.getItem;
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(function (this: Storage, key) {
      if (key === 'recentFilePairs' || key === 'hasCompletedOnboarding')
        throw new DOMException('The storage cannot be read', 'SecurityError');
      return getItem.call(this, key);
    });
    bridge.handle('plugin:event|listen', (args) =>
      (args as { event: string }).event === 'show-about' ? Promise.reject('refused') : 7,
    );
    setup([PROGRAM, '--local', '/a/left.txt', '--remote', '/b/right.txt'], () => CHANGED);
    await waitFor(() => expect(document.querySelector('.diff-view')).toBeTruthy());
    await waitFor(() =>
      expect(
        bridge.callsOf('plugin:event|listen').map((c) => (c.args as { event: string }).event),
      ).toEqual(['show-about', 'show-settings']),
    );
    expect(document.querySelector('.sheet')).toBeNull();
  });

  it('releases both subscriptions when destroyed', async () => {
    const view = setup([PROGRAM], () => CHANGED);
    await waitFor(() => expect(bridge.listenerCount('show-settings')).toBe(1));
    view.unmount();
    expect(bridge.listenerCount('show-about')).toBe(0);
    expect(bridge.listenerCount('show-settings')).toBe(0);
  });
});

describe('AppRoot comparisons', () => {
  async function launchInto(answer: (call: DiffCall) => unknown) {
    setup([PROGRAM, '--local', '/a/left.txt', '--remote', '/b/right.txt'], answer);
    await waitFor(() => expect(document.querySelector('.diff-view')).toBeTruthy());
  }

  it('shows a failed launch comparison on the welcome screen with both paths kept', async () => {
    setup([PROGRAM, '--local', '/a/left.txt', '--remote', '/b/gone.txt'], () =>
      Promise.reject("error: Could not access '/b/gone.txt'"),
    );
    await waitFor(() => expect(text('.error')).toBe("error: Could not access '/b/gone.txt'"));
    expect(text('[aria-label="Original file"] .dz-hint')).toBe('left.txt');
    expect(text('[aria-label="Modified file"] .dz-hint')).toBe('gone.txt');
    expect(button('Compare Files →')).toBeTruthy();
  });

  it('shows folder output as an error instead of one jumbled pair', async () => {
    const folders = [
      'diff --git a/l/f1 b/r/f1',
      '--- a/l/f1',
      '+++ b/r/f1',
      '@@ -1 +1 @@',
      '-a',
      '+b',
      'diff --git a/l/f2 b/r/f2',
      '--- a/l/f2',
      '+++ b/r/f2',
      '@@ -1 +1 @@',
      '-c',
      '+d',
      '',
    ].join('\n');
    setup([PROGRAM, '--local', '/l', '--remote', '/r'], () => folders);
    await waitFor(() =>
      expect(text('.error')).toBe('Folders cannot be compared: choose two files.'),
    );
    expect(document.querySelector('.diff-view')).toBeNull();
  });

  it('a failed swap keeps the previous result on screen, says why, and keeps the swapped paths', async () => {
    let fail = false;
    await launchInto(() => (fail ? Promise.reject('git failed') : CHANGED));
    fail = true;
    await fireEvent.click(byTitle('Swap files'));
    await waitFor(() => expect(diffCalls()).toHaveLength(2));
    await waitFor(() => expect(text('.rerun-error')).toBe('Could not compare again: git failed'));
    expect(text('.col-filename.left-name')).toBe('left.txt');
    // A second swap takes its paths from the result still shown, not from the swapped paths.
    await fireEvent.click(byTitle('Swap files'));
    await waitFor(() => expect(diffCalls()).toHaveLength(3));
    expect(diffCalls()[1]).toEqual({
      leftPath: '/b/right.txt',
      rightPath: '/a/left.txt',
      ignoreWhitespace: false,
    });
    expect(diffCalls()[2]).toEqual(diffCalls()[1]);
    // Back shows the swapped paths; the failed re-runs left no error behind.
    await fireEvent.click(button('Open Files'));
    expect(text('[aria-label="Original file"] .dz-hint')).toBe('right.txt');
    expect(document.querySelector('.error, .rerun-error')).toBeNull();
    expect(stored().map((p: { id: string }) => p.id)).toEqual(['/b/right.txt|/a/left.txt']);
  });

  it('after a failed whitespace re-run the switch shows what the result on screen was made with', async () => {
    let fail = false;
    await launchInto(() => (fail ? Promise.reject("fatal: '/b/right.txt' is gone") : CHANGED));
    fail = true;
    await fireEvent.click(byTitle('Ignore whitespace changes'));
    await waitFor(() =>
      expect(text('.rerun-error')).toBe("Could not compare again: fatal: '/b/right.txt' is gone"),
    );
    expect(diffCalls()[1].ignoreWhitespace).toBe(true);
    expect(byTitle('Ignore whitespace changes').classList.contains('active')).toBe(false);
    // The next run that succeeds shows its result, its setting, and no error.
    fail = false;
    await fireEvent.click(byTitle('Ignore whitespace changes'));
    await waitFor(() =>
      expect(byTitle('Whitespace ignored — click to show').classList.contains('active')).toBe(true),
    );
    expect(document.querySelector('.rerun-error')).toBeNull();
  });

  it('a swap shows the swapped result and records the swapped pair', async () => {
    await launchInto(() => CHANGED);
    await fireEvent.click(byTitle('Swap files'));
    await waitFor(() => expect(text('.col-filename.left-name')).toBe('right.txt'));
    expect(text('.col-filename.right-name')).toBe('left.txt');
    expect(stored()[0].id).toBe('/b/right.txt|/a/left.txt');
  });

  it('the whitespace toggle re-runs git with the new setting and leaves the recent pairs alone', async () => {
    await launchInto(() => CHANGED);
    await fireEvent.click(byTitle('Ignore whitespace changes'));
    await waitFor(() => expect(diffCalls()).toHaveLength(2));
    expect(diffCalls()[1]).toEqual({
      leftPath: '/a/left.txt',
      rightPath: '/b/right.txt',
      ignoreWhitespace: true,
    });
    await waitFor(() =>
      expect(byTitle('Whitespace ignored — click to show').classList.contains('active')).toBe(true),
    );
    expect(localStorage.getItem('recentFilePairs')).toBeNull();
  });

  it('back keeps both paths on the welcome screen; compare records the pair before running', async () => {
    let fail = false;
    await launchInto(() => (fail ? Promise.reject('boom') : CHANGED));
    await fireEvent.click(button('Open Files'));
    expect(document.querySelector('.diff-view')).toBeNull();
    expect(text('[aria-label="Original file"] .dz-hint')).toBe('left.txt');
    expect(text('[aria-label="Modified file"] .dz-hint')).toBe('right.txt');
    expect(screen.queryByText('Open Files')).toBeNull();
    fail = true;
    await fireEvent.click(button('Compare Files →'));
    await waitFor(() => expect(text('.error')).toBe('boom'));
    expect(stored().map((p: { id: string }) => p.id)).toEqual(['/a/left.txt|/b/right.txt']);
  });

  it('a recent pair sets both paths, moves to the front and opens its comparison', async () => {
    storeRecentPairs(['/1', '/2'], ['/x/old.c', '/y/new.c']);
    setup([PROGRAM], () => CHANGED);
    await waitFor(() => expect(screen.getAllByRole('button', { name: /new\.c/ })).toHaveLength(1));
    await fireEvent.click(screen.getByRole('button', { name: /new\.c/ }));
    await waitFor(() => expect(document.querySelector('.diff-view')).toBeTruthy());
    expect(diffCalls()).toEqual([
      { leftPath: '/x/old.c', rightPath: '/y/new.c', ignoreWhitespace: false },
    ]);
    expect(stored().map((p: { id: string }) => p.id)).toEqual(['/x/old.c|/y/new.c', '/1|/2']);
  });

  it.each([
    ['with changes', CHANGED, true],
    ['identical', '', false],
    ['not text', 'diff --git a/x b/y\nindex 1..2 100644\nBinary files a/x and b/y differ\n', false],
  ])('shows Export Patch for a comparison %s: %#', async (_, answer, shown) => {
    await launchInto(() => answer);
    expect(screen.queryByText('Export Patch') !== null).toBe(shown);
    expect(button('Open Files')).toBeTruthy();
  });

  it('Export Patch exports the shown pair and a failing export changes nothing', async () => {
    await launchInto(() => CHANGED);
    bridge.handle('plugin:dialog|save', () => Promise.reject('dialog failed'));
    await fireEvent.click(button('Export Patch'));
    await waitFor(() => expect(bridge.callsOf('plugin:dialog|save')).toHaveLength(1));
    expect(diffCalls()[1]).toEqual({
      leftPath: '/a/left.txt',
      rightPath: '/b/right.txt',
      ignoreWhitespace: false,
      keepBytes: true,
    });
    expect(document.querySelector('.diff-view')).toBeTruthy();
    expect(document.querySelector('.error')).toBeNull();
  });

  it('switching to merge mode and back shows the same comparison with the view at its defaults', async () => {
    await launchInto(() => CHANGED);
    await fireEvent.click(byTitle('Switch to unified view'));
    expect(document.querySelector('.unified-headers')).toBeTruthy();
    await fireEvent.click(button('Merge'));
    expect(document.querySelector('.diff-view')).toBeNull();
    expect(screen.queryByText('Export Patch')).toBeNull();
    await fireEvent.click(button('Diff'));
    expect(document.querySelector('.diff-view')).toBeTruthy();
    expect(document.querySelector('.unified-headers')).toBeNull();
    expect(diffCalls()).toHaveLength(1);
  });

  /** Lets every answer already given run its course. */
  const settle = async () => {
    for (let k = 0; k < 5; k++) await new Promise((done) => setTimeout(done, 0));
  };

  it('drops a slow answer that comes after the answer to a later request', async () => {
    const slow = deferred<string>();
    const quick = deferred<string>();
    const pending = [slow, quick];
    storeRecentPairs(['/p/one', '/p/two'], ['/q/three', '/q/four']);
    setup([PROGRAM], () => pending.shift()!.promise);
    await waitFor(() => expect(bridge.listenerCount('show-settings')).toBe(1));
    await fireEvent.click(screen.getByRole('button', { name: /two/ }));
    await fireEvent.click(screen.getByRole('button', { name: /four/ }));
    quick.resolve(CHANGED);
    await waitFor(() => expect(text('.col-filename.left-name')).toBe('three'));
    slow.resolve(gitDiff('@@ -1 +1,2 @@', ' same', '+a', '+b'));
    await settle();
    expect(text('.col-filename.left-name')).toBe('three');
    expect(text('.stat-added')).toBe('+1');
  });

  it('Back stays: a swap answered after Back leaves the welcome screen with the swapped pair', async () => {
    const swapped = deferred<string>();
    let calls = 0;
    await launchInto(() => (++calls === 1 ? CHANGED : swapped.promise));
    await fireEvent.click(byTitle('Swap files'));
    await fireEvent.click(button('Open Files'));
    swapped.resolve(CHANGED);
    await settle();
    expect(document.querySelector('.diff-view')).toBeNull();
    expect(text('[aria-label="Original file"] .dz-hint')).toBe('right.txt');
    expect(button('Compare Files →')).toBeTruthy();
  });

  // A hundred clicks, each with its rounds of tasks: more than the default time on a busy machine.
  it('100 quick whitespace clicks end where 100 clicks lead, each answer coming after the next click', async () => {
    const answers: ReturnType<typeof deferred<string>>[] = [];
    let launched = false;
    await launchInto((call) => {
      if (!launched) return ((launched = true), CHANGED);
      const answer = deferred<string>();
      const ignored = gitDiff('@@ -1,2 +1,3 @@', ' same', '-old', '+new', '+more');
      answers.push(answer);
      return answer.promise.then(() => (call.ignoreWhitespace ? ignored : CHANGED));
    });
    for (let k = 0; k < 100; k++) {
      await fireEvent.click(document.querySelector<HTMLElement>('button[title*="hitespace"]')!);
      answers[k - 1]?.resolve('');
      await settle();
    }
    answers[99].resolve('');
    await settle();
    expect(
      diffCalls()
        .slice(1)
        .map((c) => c.ignoreWhitespace),
    ).toEqual(Array.from({ length: 100 }, (_, k) => k % 2 === 0));
    expect(byTitle('Ignore whitespace changes').classList.contains('active')).toBe(false);
    expect(text('.stat-added')).toBe('+1');
  }, 30000);

  it.each([
    ['two swaps', ['Swap files', 'Swap files'], '/a/left.txt', false],
    [
      'a swap and a whitespace change',
      ['Swap files', 'Ignore whitespace changes'],
      '/b/right.txt',
      true,
    ],
  ])('%s in quick succession compare what they add up to', async (_, clicks, left, ignored) => {
    let launched = false;
    const held = deferred<void>();
    await launchInto(() =>
      launched ? held.promise.then(() => CHANGED) : ((launched = true), CHANGED),
    );
    for (const title of clicks) await fireEvent.click(byTitle(title));
    held.resolve();
    await settle();
    expect(diffCalls().at(-1)).toMatchObject({ leftPath: left, ignoreWhitespace: ignored });
    expect(text('.col-filename.left-name')).toBe(left.split('/').pop());
  });
});
