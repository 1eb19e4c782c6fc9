// The git-integration panel's state and actions, shared by the panel's section and its removal
// confirmation, which the Settings surface renders outside its own box.
import {
  checkGitStatus,
  removeGitIntegration,
  runGitSetup,
  type GitStatus,
} from '../../bridge/git';

/** The panel's command block: what set-up configures, for the user to read or copy. */
export const GIT_CONFIG_COMMANDS: readonly string[] = [
  'git config --global diff.tool kestrolin',
  `git config --global difftool.kestrolin.cmd 'kestrolin-git "$LOCAL" "$REMOTE"'`,
  'git config --global difftool.prompt false',
  'git config --global merge.tool kestrolin',
  `git config --global mergetool.kestrolin.cmd 'kestrolin-git "$LOCAL" "$REMOTE" "$BASE" "$MERGED"'`,
  'git config --global mergetool.kestrolin.trustExitCode true',
  'git config --global mergetool.keepBackup false',
];

/** The primary button's label while no set-up runs. */
export function setupLabel(status: GitStatus): string {
  if (status.outdated) return 'Update CLI Helper';
  if (status.installed) return 'Reinstall';
  return 'Set Up Git Integration';
}

export type StatusBadge = 'ok' | 'warn' | null;

export function statusBadge(status: GitStatus): StatusBadge {
  if (status.installed && !status.outdated) return 'ok';
  if (status.outdated) return 'warn';
  return null;
}

function failureText(reason: unknown): string {
  return String(reason);
}

export class GitIntegration {
  gitStatus = $state<GitStatus>({ installed: false, outdated: false });
  isApplying = $state(false);
  setupDone = $state(false);
  setupError = $state<string | null>(null);
  isRemoving = $state(false);
  removeError = $state<string | null>(null);
  showRemoveConfirm = $state(false);
  showGitCommands = $state(false);

  /** Asks the host for the launcher's status; a failure is the caller's to handle. */
  async refreshGitStatus(): Promise<void> {
    const answer = await checkGitStatus();
    this.gitStatus = { installed: answer.installed === true, outdated: answer.outdated === true };
  }

  async runSetup(): Promise<void> {
    this.isApplying = true;
    this.setupError = null;
    this.setupDone = false;
    try {
      await runGitSetup();
      this.setupDone = true;
      await this.refreshGitStatus();
    } catch (reason) {
      this.setupError = failureText(reason);
    } finally {
      this.isApplying = false;
    }
  }

  async runRemoval(): Promise<void> {
    this.showRemoveConfirm = false;
    this.isRemoving = true;
    this.removeError = null;
    try {
      await removeGitIntegration();
      await this.refreshGitStatus();
    } catch (reason) {
      this.removeError = failureText(reason);
    } finally {
      this.isRemoving = false;
    }
  }
}
