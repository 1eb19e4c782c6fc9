import { cleanup, fireEvent, render } from '@testing-library/svelte';
import type { Component } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { GitStatus } from '../../bridge/git';
import { type BridgeDouble, type CommandHandler, installBridgeDouble } from '../../bridge/testing';
import SettingsPage from '../../routes/settings/SettingsPage.svelte';
import SettingsDialog from './SettingsDialog.svelte';

interface Deferred {
  promise: Promise<unknown>;
  resolve: (value?: unknown) => void;
  reject: (reason: unknown) => void;
}

function deferred(): Deferred {
  let resolve!: Deferred['resolve'];
  let reject!: Deferred['reject'];
  const promise = new Promise<unknown>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const status = (installed: boolean, outdated: boolean): GitStatus => ({ installed, outdated });
const NONE = status(false, false);
const CURRENT = status(true, false);
const OUTDATED = status(true, true);

const $ = <T extends Element = HTMLElement>(selector: string) =>
  document.querySelector<T>(selector) as T | null;
const text = (selector: string) => $(selector)?.textContent?.replace(/\s+/g, ' ').trim() ?? null;
const primary = () => $<HTMLButtonElement>('.primary-btn')!;
const dangerButton = () => $<HTMLButtonElement>('.section .danger-btn');
const removalSection = () => $('.section-title.danger');
/** The status badge as its class and text, or null. */
const badgeOf = () => {
  const badge = $('.status-ok, .status-warn');
  return badge ? [badge.classList[0], badge.textContent!.trim()] : null;
};

let bridge: BridgeDouble;

afterEach(() => {
  cleanup();
  bridge?.uninstall();
  localStorage.clear();
  document.documentElement.removeAttribute('data-appearance');
  document.documentElement.style.removeProperty('--code-font-size');
});

/** The host's git commands in the order the page sent them. */
const gitCalls = () =>
  bridge.calls.map((call) => call.cmd).filter((cmd) => !cmd.startsWith('plugin:'));

const surfaces: [string, Component<{ onClose?: () => void }>, string, string][] = [
  ['SettingsDialog', SettingsDialog, 'confirm-backdrop', 'confirm-modal'],
  ['SettingsPage', SettingsPage as Component<{ onClose?: () => void }>, 'modal-backdrop', 'modal'],
];

describe.each(surfaces)(
  'git-integration panel in %s',
  (_name, Surface, backdropClass, modalClass) => {
    async function open(handlers: Record<string, CommandHandler>, initial: GitStatus = NONE) {
      bridge = installBridgeDouble({ check_git_status: () => initial, ...handlers });
      const onClose = vi.fn();
      render(Surface, { props: { onClose } });
      await flush();
      return onClose;
    }

    it.each<[string, GitStatus, string, boolean, string[] | null, boolean]>([
      ['nothing installed', NONE, 'Set Up Git Integration', false, null, false],
      ['a current launcher', CURRENT, 'Reinstall', false, ['status-ok', 'Up to date'], true],
      [
        'an outdated launcher',
        OUTDATED,
        'Update CLI Helper',
        true,
        ['status-warn', 'Update available'],
        true,
      ],
    ])('shows %s', async (_case, answer, label, orange, badge, removal) => {
      await open({}, answer);
      expect(text('.primary-btn')).toBe(label);
      expect(primary().classList.contains('orange')).toBe(orange);
      expect(badgeOf()).toEqual(badge);
      expect(removalSection() !== null).toBe(removal);
      expect(gitCalls()).toEqual(['check_git_status']);
    });

    it('keeps the initial status until the first answer, and when it fails', async () => {
      const answer = deferred();
      await open({ check_git_status: () => answer.promise });
      expect(text('.primary-btn')).toBe('Set Up Git Integration');
      expect(badgeOf()).toBeNull();
      answer.reject('channel closed');
      await flush();
      expect(text('.primary-btn')).toBe('Set Up Git Integration');
      expect($('.error-note')).toBeNull();
    });

    it('runs set-up, then refreshes, with a busy label that keeps the orange class', async () => {
      const setup = deferred();
      let answer = OUTDATED;
      await open({ run_git_setup: () => setup.promise, check_git_status: () => answer }, OUTDATED);
      await fireEvent.click(primary());
      expect(text('.primary-btn')).toBe('Applying…');
      expect($('.primary-btn .spinner')).not.toBeNull();
      expect(primary().disabled).toBe(true);
      expect(primary().classList.contains('orange')).toBe(true);
      expect(gitCalls()).toEqual(['check_git_status', 'run_git_setup']);

      answer = CURRENT;
      setup.resolve(null);
      await flush();
      expect(gitCalls()).toEqual(['check_git_status', 'run_git_setup', 'check_git_status']);
      expect(text('.primary-btn')).toBe('Reinstall');
      expect(primary().disabled).toBe(false);
      expect(primary().classList.contains('orange')).toBe(false);
      expect(badgeOf()).toEqual(['status-ok', 'Up to date']);
      expect(text('.info-note')).toBe(
        'Done! Restart any open Terminal sessions to pick up the new PATH.',
      );
    });

    it.each<[string, 'setup' | 'refresh', string, string[]]>([
      [
        'a failed set-up shows its text and does not refresh',
        'setup',
        'git config failed: error: could not lock config file',
        ['check_git_status', 'run_git_setup'],
      ],
      [
        'a failed refresh after set-up shows both notes',
        'refresh',
        'status unavailable',
        ['check_git_status', 'run_git_setup', 'check_git_status'],
      ],
    ])('%s', async (_case, failing, message, calls) => {
      let checks = 0;
      await open({
        run_git_setup: () => {
          if (failing === 'setup') throw message;
          return null;
        },
        check_git_status: () => {
          if (checks++ > 0 && failing === 'refresh') throw message;
          return NONE;
        },
      });
      await fireEvent.click(primary());
      await flush();
      expect($('.info-note') !== null).toBe(failing === 'refresh');
      expect(text('.error-note')).toBe(message);
      expect(text('.primary-btn')).toBe('Set Up Git Integration');
      expect(primary().disabled).toBe(false);
      expect(gitCalls()).toEqual(calls);
    });

    it('clears the notes of the last set-up only when the next one starts', async () => {
      let setup: () => unknown = () => null;
      await open({ run_git_setup: () => setup() });
      await fireEvent.click(primary());
      await flush();
      expect($('.info-note')).not.toBeNull();

      const pending = deferred();
      setup = () => pending.promise;
      await fireEvent.click(primary());
      expect($('.info-note')).toBeNull();
      pending.reject('disk full');
      await flush();
      expect(text('.error-note')).toBe('disk full');

      setup = () => new Promise(() => {});
      await fireEvent.click(primary());
      expect($('.error-note')).toBeNull();
    });

    it('asks before removing; Cancel, a click beside it and Escape change nothing', async () => {
      const onClose = await open({ remove_git_integration: () => null }, CURRENT);
      await fireEvent.click(dangerButton()!);
      const backdrop = $(`.${backdropClass}`)!;
      expect(backdrop.getAttribute('role')).toBe('dialog');
      expect(backdrop.getAttribute('aria-modal')).toBe('true');
      expect(backdrop.closest('.panel, .settings')).toBeNull();
      expect(text(`.${modalClass} .modal-title`)).toBe('Remove Git Integration?');
      expect(text(`.${modalClass} .modal-body`)).toBe(
        "This will delete ~/.local/bin/kestrolin-git and unset git's diff.tool and merge.tool — " +
          'but only if they are currently set to Kestrolin. Your other git settings will not be changed.',
      );

      await fireEvent.click(backdrop);
      await fireEvent.keyDown(window, { key: 'Escape' });
      expect($(`.${backdropClass}`)).not.toBeNull();
      expect(onClose).not.toHaveBeenCalled();

      await fireEvent.click($(`.${modalClass} .ghost-btn`)!);
      expect($(`.${backdropClass}`)).toBeNull();
      expect(gitCalls()).toEqual(['check_git_status']);
      expect(removalSection()).not.toBeNull();
    });

    it('removes after confirmation, refreshes, and keeps the last set-up note', async () => {
      const removal = deferred();
      let answer = CURRENT;
      await open(
        {
          run_git_setup: () => null,
          remove_git_integration: () => removal.promise,
          check_git_status: () => answer,
        },
        CURRENT,
      );
      await fireEvent.click(primary());
      await flush();
      expect($('.info-note')).not.toBeNull();

      await fireEvent.click(dangerButton()!);
      await fireEvent.click($(`.${modalClass} .danger-btn`)!);
      expect($(`.${backdropClass}`)).toBeNull();
      expect(text('.section .danger-btn')).toBe('Removing…');
      expect(dangerButton()!.disabled).toBe(true);

      answer = NONE;
      removal.resolve(null);
      await flush();
      expect(gitCalls()).toEqual([
        'check_git_status',
        'run_git_setup',
        'check_git_status',
        'remove_git_integration',
        'check_git_status',
      ]);
      expect(removalSection()).toBeNull();
      expect(text('.primary-btn')).toBe('Set Up Git Integration');
      expect($('.info-note')).not.toBeNull();
    });

    it('shows a failed removal in the removal section', async () => {
      await open(
        {
          remove_git_integration: () => {
            throw 'Is a directory (os error 21)';
          },
        },
        CURRENT,
      );
      await fireEvent.click(dangerButton()!);
      await fireEvent.click($(`.${modalClass} .danger-btn`)!);
      await flush();
      expect(text('.section .button-row .error-note')).toBe('Is a directory (os error 21)');
      expect(text('.section .danger-btn')).toBe('Remove Git Integration');
      expect(gitCalls()).toEqual(['check_git_status', 'remove_git_integration']);
    });

    it('discloses the seven git config lines and turns the chevron', async () => {
      await open({});
      const chevron = () => $<SVGElement>('.disclosure-btn svg')!.style.transform;
      expect($('.code-block')).toBeNull();
      expect(chevron()).toBe('rotate(0deg)');
      await fireEvent.click($('.disclosure-btn')!);
      const lines = $('.code-block')!.textContent!.split('\n');
      expect(lines).toEqual([
        'git config --global diff.tool kestrolin',
        `git config --global difftool.kestrolin.cmd 'kestrolin-git "$LOCAL" "$REMOTE"'`,
        'git config --global difftool.prompt false',
        'git config --global merge.tool kestrolin',
        `git config --global mergetool.kestrolin.cmd 'kestrolin-git "$LOCAL" "$REMOTE" "$BASE" "$MERGED"'`,
        'git config --global mergetool.kestrolin.trustExitCode true',
        'git config --global mergetool.keepBackup false',
      ]);
      expect(chevron()).toBe('rotate(90deg)');
      await fireEvent.click($('.disclosure-btn')!);
      expect($('.code-block')).toBeNull();
    });
  },
);

describe('git-integration panel texts', () => {
  it('describes the launcher, the usage and the removal', async () => {
    bridge = installBridgeDouble({ check_git_status: () => CURRENT });
    render(SettingsDialog);
    await flush();
    const descs = [...document.querySelectorAll('.section-desc')].map((el) =>
      el.textContent!.replace(/\s+/g, ' ').trim(),
    );
    expect(descs).toContain(
      'One click installs the CLI helper to ~/.local/bin/kestrolin-git and configures git ' +
        'globally. Works for every repository on your machine.',
    );
    expect(descs).toContain(
      'Removes the CLI helper and restores your git config. Only unsets diff.tool and ' +
        'merge.tool if they currently point to Kestrolin.',
    );
    const rows = [...document.querySelectorAll('.usage-row')].map((row) => [
      row.querySelector('code')!.textContent,
      row.textContent!.slice(row.querySelector('code')!.textContent!.length).trim(),
    ]);
    expect(rows).toEqual([
      ['git difftool <file>', 'Diff a specific file in Kestrolin'],
      ['git difftool HEAD~1 <file>', 'Diff a file against a commit'],
      ['git mergetool', 'Resolve all merge conflicts'],
    ]);
    expect(text('.tip')).toBe(
      'Tip: always specify a filename with git difftool. Without one, git will prompt you to ' +
        'open every changed file.',
    );
  });

  it('starts afresh on every opening of the dialog', async () => {
    bridge = installBridgeDouble({
      check_git_status: () => NONE,
      run_git_setup: () => {
        throw 'no git';
      },
    });
    render(SettingsDialog);
    await flush();
    await fireEvent.click($('.disclosure-btn')!);
    await fireEvent.click(primary());
    await flush();
    expect($('.error-note')).not.toBeNull();
    cleanup();

    bridge.handle('check_git_status', () => OUTDATED);
    render(SettingsDialog);
    await flush();
    expect($('.code-block')).toBeNull();
    expect($('.error-note')).toBeNull();
    expect(text('.primary-btn')).toBe('Update CLI Helper');
    expect(bridge.callsOf('check_git_status')).toHaveLength(2);
  });
});
