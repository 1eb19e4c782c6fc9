// Onboarding, Settings with the git integration, and About in the real window, with real git in
// a sandboxed HOME; the appearance and the font size across two runs.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  closeWindow,
  git,
  launch,
  onScreen,
  pageWait,
  program,
  sandbox,
  screenshot,
  sleep,
  windowId,
  xdotool,
} from './harness.js';

const shots = process.env.KESTROLIN_E2E_SHOTS;

const text = (browser, selector) =>
  browser.execute(
    (s) => document.querySelector(s)?.textContent?.replace(/\s+/g, ' ').trim() ?? null,
    selector,
  );
const exists = (browser, selector) =>
  browser.execute((s) => document.querySelector(s) !== null, selector);

async function waitText(browser, selector, expected) {
  await browser.waitUntil(async () => (await text(browser, selector)) === expected, {
    timeout: 15000,
    timeoutMsg: `${selector} did not read "${expected}" (it read "${await text(browser, selector)}")`,
  });
}

/** The overlay that receives a click at the middle of the window: its first class. */
const topmostAtCentre = (browser) =>
  browser.execute(() => {
    const hit = document.elementFromPoint(innerWidth / 2, innerHeight / 2);
    if (hit.closest('.sheet')) return 'onboarding';
    if (hit.closest('[role="dialog"]')?.querySelector('.panel-title')) return 'settings';
    if (hit.closest('[role="dialog"]')?.querySelector('.header-title')) return 'about';
    return hit.className;
  });

/** Waits until the window has drawn the page's latest state. */
async function painted(browser) {
  await browser.executeAsync((done) =>
    requestAnimationFrame(() => requestAnimationFrame(() => done())),
  );
  await sleep(800);
}

/** Screenshots in light and in dark, leaving the stored appearance alone. */
async function shoot(browser, name) {
  if (!shots) return;
  await browser.waitUntil(
    () =>
      browser.execute(() =>
        [...document.images].every((img) => img.complete && img.naturalWidth > 0),
      ),
    { timeout: 10000, timeoutMsg: 'the images did not load' },
  );
  const set = (value) =>
    browser.execute((v) => {
      if (v) document.documentElement.setAttribute('data-appearance', v);
      else document.documentElement.removeAttribute('data-appearance');
    }, value);
  const stored = await browser.execute(() =>
    document.documentElement.getAttribute('data-appearance'),
  );
  for (const appearance of ['light', 'dark']) {
    await set(appearance);
    await painted(browser);
    await screenshot(path.join(shots, `${name}-${appearance}.png`));
  }
  await set(stored);
}

async function keys(...names) {
  const id = await windowId();
  await xdotool('windowfocus', id);
  await sleep(200);
  for (const name of names) {
    await xdotool('key', name);
    await sleep(150);
  }
}

/** The global git configuration as `git config --list` gives it. */
async function globalConfig(box) {
  const r = await git(box, ['config', '--global', '--list']);
  return r.stdout.split('\n').filter(Boolean);
}

describe('onboarding, settings and about in the real window', { timeout: 300000 }, () => {
  let box;
  let app;
  let launcher;

  before(async () => {
    box = sandbox('settings');
    launcher = box.path('.local/bin/kestrolin-git');
    app = await launch(box);
  });
  after(async () => {
    await app?.end();
    box?.remove();
  });

  it('shows the onboarding sheet over the whole window on the first launch', async () => {
    const { browser } = app;
    await pageWait(browser, () => document.querySelector('.sheet') !== null);
    assert.equal(await text(browser, '.sheet h1'), 'Welcome to Kestrolin');
    // The title bar lies under the sheet's backdrop.
    const covered = await browser.execute(() => {
      const bar = document.querySelector('.titlebar').getBoundingClientRect();
      return document
        .elementFromPoint(bar.left + 5, bar.top + bar.height / 2)
        .classList.contains('backdrop');
    });
    assert.equal(covered, true);
    await shoot(browser, 'onboarding');
  });

  it('its link opens Settings over it, and set-up writes the launcher and the seven settings', async () => {
    const { browser } = app;
    await browser.$('button=Settings → Git Integration').click();
    await pageWait(browser, () => document.querySelector('.panel-title') !== null);
    assert.equal(await topmostAtCentre(browser), 'settings');
    assert.equal(await exists(browser, '.sheet'), true);
    await waitText(browser, '.primary-btn', 'Set Up Git Integration');
    assert.equal(await exists(browser, '.status-ok, .status-warn, .section-title.danger'), false);
    await shoot(browser, 'settings');

    await browser.$('.primary-btn').click();
    await waitText(browser, '.primary-btn', 'Reinstall');
    assert.equal(await text(browser, '.status-ok'), 'Up to date');
    assert.equal(
      await text(browser, '.info-note'),
      'Done! Restart any open Terminal sessions to pick up the new PATH.',
    );

    // The path the panel names is where the launcher is.
    const named = await text(browser, '.section-desc code');
    assert.equal(named.replace(/^~\//, `${box.home}/`), launcher);
    assert.equal(fs.statSync(launcher).mode & 0o777, 0o755);
    const script = fs.readFileSync(launcher, 'utf8');
    assert.ok(script.startsWith('#!/bin/sh\n'));
    assert.equal(script.split('\n')[2], `KESTROLIN_BIN="${fs.realpathSync(program)}"`);
    assert.ok(script.endsWith('\nfi\n'));
    assert.deepEqual(await globalConfig(box), [
      'diff.tool=kestrolin',
      `difftool.kestrolin.cmd="${launcher}" "$LOCAL" "$REMOTE"`,
      'difftool.prompt=false',
      'merge.tool=kestrolin',
      `mergetool.kestrolin.cmd="${launcher}" "$LOCAL" "$REMOTE" "$BASE" "$MERGED"`,
      'mergetool.kestrolin.trustexitcode=true',
      'mergetool.keepbackup=false',
    ]);
  });

  it('an edited launcher shows as outdated until it is updated', async () => {
    const { browser } = app;
    fs.appendFileSync(launcher, 'echo edited\n');
    // The status is asked for when the dialog opens.
    await browser.keys('Escape');
    await pageWait(browser, () => document.querySelector('.panel-title') === null);
    await browser.$('button=Settings → Git Integration').click();
    await waitText(browser, '.primary-btn', 'Update CLI Helper');
    assert.equal(await exists(browser, '.primary-btn.orange'), true);
    assert.equal(await text(browser, '.status-warn'), 'Update available');

    await browser.$('.primary-btn').click();
    await waitText(browser, '.primary-btn', 'Reinstall');
    assert.equal(fs.readFileSync(launcher, 'utf8').includes('echo edited'), false);
  });

  it('removes the integration through its confirmation', async () => {
    const { browser } = app;
    await browser.$('.section .danger-btn').click();
    await pageWait(browser, () => document.querySelector('.confirm-modal') !== null);
    const named = await text(browser, '.confirm-modal .modal-body code');
    assert.equal(named.replace(/^~\//, `${box.home}/`), launcher);
    // Neither Escape nor a click beside the modal closes anything.
    await browser.keys('Escape');
    await browser.execute(() =>
      document
        .querySelector('.confirm-backdrop')
        .dispatchEvent(new MouseEvent('click', { bubbles: true })),
    );
    assert.equal(await exists(browser, '.confirm-modal'), true);
    assert.equal(await exists(browser, '.panel-title'), true);
    if (shots) {
      await painted(browser);
      await screenshot(path.join(shots, 'settings-remove-confirm.png'));
    }

    await browser.$('.confirm-modal .danger-btn').click();
    await waitText(browser, '.primary-btn', 'Set Up Git Integration');
    assert.equal(await exists(browser, '.section-title.danger'), false);
    assert.equal(fs.existsSync(launcher), false);
    assert.deepEqual(await globalConfig(box), ['mergetool.keepbackup=false']);
  });

  it('Escape closes Settings only; the sheet stays until "Get Started"', async () => {
    const { browser } = app;
    await browser.keys('Escape');
    await pageWait(browser, () => document.querySelector('.panel-title') === null);
    assert.equal(await topmostAtCentre(browser), 'onboarding');
    await browser.$('button=Get Started').click();
    await pageWait(browser, () => document.querySelector('.sheet') === null);
  });

  it('the menu opens Settings with Control+comma and About from Help', async () => {
    const { browser } = app;
    await keys('ctrl+comma');
    await pageWait(browser, () => document.querySelector('.panel-title') !== null);
    await browser.keys('Escape');
    await pageWait(browser, () => document.querySelector('.panel-title') === null);

    // F10 opens the menu bar on File; Right moves to Help, whose only item is About.
    await keys('F10', 'Right', 'Down', 'Return');
    await pageWait(browser, () => document.querySelector('.header-title') !== null);
    await waitText(browser, '.version', 'Version 1.0.0 Beta 1');
    assert.equal(await text(browser, '.notice'), `© ${new Date().getFullYear()} Pemberfox`);
    await shoot(browser, 'about');
    await browser.keys('Escape');
    await pageWait(browser, () => document.querySelector('.header-title') === null);
  });

  it('Settings and About close only for a press and a release both on the backdrop', async () => {
    const { browser } = app;
    const centre = (selector) =>
      browser.execute((s) => {
        const r = document.querySelector(s).getBoundingClientRect();
        return [r.left + r.width / 2, r.top + r.height / 2];
      }, selector);
    // On the backdrop, 30 pixels left of the panel.
    const beside = () =>
      browser.execute(() => {
        const r = document.querySelector('[role="dialog"]').getBoundingClientRect();
        return [r.left - 30, r.top + r.height / 2];
      });
    /** The real pointer pressed at one point of the page and let go at another. */
    const pressAndRelease = async (from, to) => {
      const [x0, y0] = await onScreen(browser, ...from);
      const [x1, y1] = await onScreen(browser, ...to);
      await xdotool('mousemove', String(x0), String(y0), 'mousedown', '1');
      await xdotool('mousemove', String((x0 + x1) >> 1), String((y0 + y1) >> 1));
      await xdotool('mousemove', String(x1), String(y1), 'mouseup', '1');
      await painted(browser);
    };
    await keys('ctrl+comma');
    await pageWait(browser, () => document.querySelector('.panel-title') !== null);
    // Selecting the command text and letting go past the panel's edge keeps the dialog open.
    await pressAndRelease(await centre('.usage-row code'), await beside());
    assert.equal(await exists(browser, '.panel-title'), true);
    await pressAndRelease(await beside(), await centre('.panel-title'));
    assert.equal(await exists(browser, '.panel-title'), true);
    await pressAndRelease(await beside(), await beside());
    assert.equal(await exists(browser, '.panel-title'), false);

    await keys('F10', 'Right', 'Down', 'Return');
    await pageWait(browser, () => document.querySelector('.header-title') !== null);
    await pressAndRelease(await centre('.tagline'), await beside());
    assert.equal(await exists(browser, '.header-title'), true);
    await pressAndRelease(await beside(), await beside());
    assert.equal(await exists(browser, '.header-title'), false);
  });

  it('the appearance and the font size take effect at once and persist to the next run', async () => {
    let { browser } = app;
    const look = () =>
      browser.execute(() => ({
        appearance: document.documentElement.getAttribute('data-appearance'),
        fontSize: document.documentElement.style.getPropertyValue('--code-font-size'),
        background: getComputedStyle(document.body).backgroundColor,
      }));
    assert.deepEqual(await look(), {
      appearance: null,
      fontSize: '13px',
      background: 'rgb(252, 250, 247)',
    });

    await keys('ctrl+comma');
    await pageWait(browser, () => document.querySelector('.panel-title') !== null);
    await browser.$('button.seg-btn=Dark').click();
    const plus = await browser.$('.step-btn=+');
    await plus.click();
    await plus.click();
    const dark = {
      appearance: 'dark',
      fontSize: '15px',
      background: 'rgb(33, 31, 28)',
    };
    assert.deepEqual(await look(), dark);
    assert.equal(await text(browser, '.font-size-value'), '15pt');

    // Closing the window ends the run as a user's close would.
    await closeWindow(browser);
    assert.equal(await app.exited(), 0);
    await app.end();
    app = await launch(box);
    browser = app.browser;
    await pageWait(
      browser,
      () => document.documentElement.getAttribute('data-appearance') !== null,
    );
    assert.deepEqual(await look(), dark);
    assert.equal(await exists(browser, '.sheet'), false);
    await keys('ctrl+comma');
    await pageWait(browser, () => document.querySelector('.panel-title') !== null);
    assert.equal(await text(browser, '.seg-btn.active'), 'Dark');
    assert.equal(await text(browser, '.font-size-value'), '15pt');
  });
});
