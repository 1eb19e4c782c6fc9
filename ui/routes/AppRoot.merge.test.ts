import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { type BridgeDouble, checkWriteExpectation, installBridgeDouble } from '../bridge/testing';
import { type LayoutStub, stubLayout } from '../components/diff/testLayout';
import { MERGE_FONTS } from '../components/merge/fontWarmup';
import AppRoot from './AppRoot.svelte';

const PROGRAM = '/usr/bin/kestrolin';
const MERGED = '/work/repo/notes.txt';
const mergeArgs = (merged = MERGED) => [
  PROGRAM,
  '--local',
  '/t/L',
  '--remote',
  '/t/R',
  '--base',
  '/t/B',
  '--merged',
  merged,
];

const conflicted = (eol: string) =>
  ['top', '<<<<<<< HEAD', 'mine', '=======', 'theirs', '>>>>>>> topic', 'end'].join(eol);
const bytes = (...parts: (string | number[])[]) =>
  Uint8Array.from(
    parts.flatMap((p) => (typeof p === 'string' ? [...new TextEncoder().encode(p)] : p)),
  );
const BOM = [0xef, 0xbb, 0xbf];

let bridge: BridgeDouble;
let files: Map<string, Uint8Array>;
let reads: string[];
let layout: LayoutStub;

beforeEach(() => {
  // Lists tall enough to draw every row of these small files.
  layout = stubLayout(2000, 20, ['sections-scroll', 'preview-scroll']);
  localStorage.setItem('hasCompletedOnboarding', 'true');
  files = new Map();
  reads = [];
  bridge = installBridgeDouble({
    'plugin:fs|read_text_file': (args) => {
      const { path } = args as { path: string };
      reads.push(path);
      const content = files.get(path);
      if (!content) throw `forbidden path: ${path}`;
      return content.slice().buffer;
    },
    'plugin:fs|write_text_file': async (args, options) => {
      const { headers } = options as { headers: { path: string } };
      await checkWriteExpectation(
        options,
        decodeURIComponent(headers.path),
        files.get(decodeURIComponent(headers.path)),
      );
      files.set(decodeURIComponent(headers.path), (args as Uint8Array).slice());
    },
    run_git_diff: () => '',
  });
});
afterEach(() => {
  cleanup();
  layout.restore();
  bridge.uninstall();
  localStorage.clear();
});

function launch(args: string[]) {
  bridge.handle('get_launch_args', () => args);
  render(AppRoot);
}
const button = (name: string | RegExp) => screen.getByRole('button', { name });
const text = (selector: string) => document.querySelector(selector)?.textContent?.trim();
const mergeView = () => document.querySelector('.merge-view');
// The merge view draws its rows a frame after the view.
const mergeRows = () => document.querySelector('.merge-view .sections-scroll [data-index]');

describe('AppRoot, merge mode', () => {
  it.each<[string, Uint8Array, Uint8Array]>([
    ['LF with a final line feed', bytes(conflicted('\n'), '\n'), bytes('top\ntheirs\nend\n')],
    ['CRLF without a final line feed', bytes(conflicted('\r\n')), bytes('top\r\ntheirs\r\nend')],
    ['a byte-order mark', bytes(BOM, conflicted('\n')), bytes(BOM, 'top\ntheirs\nend')],
  ])('opens the --merged file (%s) and saves it back in its own form', async (_, input, output) => {
    files.set(MERGED, input);
    launch(mergeArgs());
    await waitFor(() => expect(mergeRows()).toBeTruthy());
    expect(reads).toEqual([MERGED]);
    expect(text('.col-header-filename')).toBe('notes.txt');
    await fireEvent.click(button('Use Theirs'));
    await fireEvent.click(button('Mark as Resolved'));
    await waitFor(() => expect(text('.save-success')).toBe('Saved to notes.txt'));
    expect([...files.get(MERGED)!]).toEqual([...output]);
  });

  it.each<[string, Uint8Array | null, string]>([
    ['a path the file service refuses', null, `Could not read file: forbidden path: ${MERGED}`],
    [
      'a file that is not UTF-8',
      bytes('ok\n<<<<<<< HEAD\n', [0xff], '\n=======\nx\n>>>>>>> t\n'),
      'Could not read file: the file is not valid UTF-8 text (invalid byte at offset 16)',
    ],
  ])('shows the welcome screen with the path and an error for %s', async (_, content, error) => {
    if (content) files.set(MERGED, content);
    launch(mergeArgs());
    await waitFor(() => expect(text('.error')).toBe(error));
    expect(mergeView()).toBeNull();
    expect(text('.dz-path')).toBe(MERGED);
    expect(bridge.callsOf('plugin:fs|write_text_file')).toEqual([]);
    expect(button('Open File →')).toBeTruthy();
  });

  it('opens a file chosen on the welcome screen and clears the error of the last try', async () => {
    bridge.handle('plugin:dialog|open', () => '/w/chosen.txt');
    files.set('/w/chosen.txt', bytes(conflicted('\n')));
    launch(mergeArgs('/w/missing.txt'));
    await waitFor(() => expect(text('.error')).toContain('Could not read file'));
    await fireEvent.click(button('Conflicted file'));
    await waitFor(() => expect(text('.dz-filename')).toBe('chosen.txt'));
    expect(text('.error')).toContain('missing.txt');
    await fireEvent.click(button('Open File →'));
    await waitFor(() => expect(mergeRows()).toBeTruthy());
    expect(text('.col-header-filename')).toBe('chosen.txt');
  });

  it('keeps the resolutions across a switch to diff mode and back', async () => {
    files.set(MERGED, bytes(conflicted('\n')));
    launch(mergeArgs());
    await waitFor(() => expect(mergeRows()).toBeTruthy());
    await fireEvent.click(button('Use Both'));
    await fireEvent.click(button('Diff'));
    expect(mergeView()).toBeNull();
    await fireEvent.click(button('Merge'));
    await waitFor(() => expect(text('.resolved-label')).toBe('Using Both — Mine then Theirs'));
    expect(text('.status-done')).toBe('All resolved');
    expect(reads).toEqual([MERGED]);
  });

  it('back leaves an empty welcome screen, and opening again starts afresh', async () => {
    bridge.handle('plugin:dialog|open', () => MERGED);
    files.set(MERGED, bytes(conflicted('\n')));
    launch(mergeArgs());
    await waitFor(() => expect(mergeRows()).toBeTruthy());
    await fireEvent.click(button('Use Mine'));
    await fireEvent.click(button(/Open Files/));
    expect(mergeView()).toBeNull();
    expect(text('.dz-hint')).toBe('Drop conflicted file here or click to browse');
    await fireEvent.click(button('Conflicted file'));
    await waitFor(() => expect(text('.dz-filename')).toBe('notes.txt'));
    await fireEvent.click(button('Open File →'));
    await waitFor(() => expect(mergeRows()).toBeTruthy());
    expect(text('.status-conflicts')).toBe('1 conflict remaining');
  });

  it("lays the view's fonts out before its first drawing, in tasks after the launch's, out of reach and gone", async () => {
    files.set(MERGED, bytes(conflicted('\n'), '\n'));
    // What each task (each delivery of the observer's records) added to the page and took out.
    const tasks: { added: Element[]; removed: Element[]; view: boolean }[] = [];
    const observer = new MutationObserver((records) => {
      const nodes = (pick: (r: MutationRecord) => NodeList) =>
        records.flatMap((r) => [...pick(r)]).filter((n): n is Element => n instanceof Element);
      tasks.push({
        added: nodes((r) => r.addedNodes).filter((n) => n.parentNode === null),
        removed: nodes((r) => r.removedNodes),
        view: mergeView() !== null,
      });
    });
    observer.observe(document.body, { childList: true });
    launch(mergeArgs());
    await waitFor(() => expect(mergeRows()).toBeTruthy());
    observer.disconnect();
    const samples = tasks.filter((t) => t.added.length > 0 && !t.view);
    expect(samples.length).toBeGreaterThan(0);
    for (const { added, removed } of samples) expect(removed).toEqual(added);
    const laid = samples.flatMap((t) => t.added);
    for (const sample of laid) {
      expect(sample.getAttribute('aria-hidden')).toBe('true');
      expect(sample.hasAttribute('inert')).toBe(true);
      expect(sample.textContent).toBe('Aa0');
    }
    const fonts = laid.map((s) => {
      const { fontFamily, fontSize, fontWeight } = (s as HTMLElement).style;
      return { family: fontFamily, size: fontSize, weight: Number(fontWeight) };
    });
    expect(fonts).toEqual(MERGE_FONTS);
    expect(document.querySelectorAll('[inert]')).toHaveLength(0);
  });
});
