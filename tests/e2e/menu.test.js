// The application menu on a real window: the accelerator, the items, and Exit.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { launch, pageWait, sandbox, windowId, xdotool } from './harness.js';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Subscribes the page to both menu events; what arrives collects in window.__menu.
async function listenToMenu(browser) {
  await browser.executeAsync(function (done) {
    const k = window.__KESTROLIN__;
    window.__menu = [];
    const subscribe = (event) =>
      k.invoke('plugin:event|listen', {
        event,
        target: { kind: 'Any' },
        handler: k.registerCallback((e) => window.__menu.push([e.event, e.payload]), false),
      });
    Promise.all([subscribe('show-about'), subscribe('show-settings')]).then(done, done);
  });
}

async function keys(id, ...names) {
  await xdotool('windowfocus', id);
  await sleep(200);
  for (const name of names) {
    await xdotool('key', name);
    await sleep(150);
  }
}

describe('the application menu', { timeout: 120000 }, () => {
  let box;
  let app;

  before(async () => {
    box = sandbox('menu');
    app = await launch(box);
  });

  after(async () => {
    await app?.end();
    box?.remove();
  });

  it('emits show-settings for Control+comma and show-about from Help', async () => {
    const { browser } = app;
    await listenToMenu(browser);
    const id = await windowId(app);
    await keys(id, 'ctrl+comma');
    const first = await pageWait(browser, () => window.__menu.length && window.__menu);
    assert.deepEqual(first, [['show-settings', null]]);

    // F10 opens the menu bar on File; Right moves to Help, whose only item is About.
    await keys(id, 'Escape', 'F10', 'Right', 'Down', 'Return');
    const both = await pageWait(browser, () => window.__menu.length > 1 && window.__menu);
    assert.deepEqual(both, [
      ['show-settings', null],
      ['show-about', null],
    ]);
  });

  it('ends with 0 and writes the window state when Exit is chosen', async () => {
    const id = await windowId(app);
    // File: Settings…, a separator, Exit.
    await keys(id, 'Escape', 'F10', 'Down', 'Down', 'Return');
    assert.equal(await app.exited(), 0);
    const state = JSON.parse(fs.readFileSync(`${box.appDir()}/.window-state.json`, 'utf8'));
    assert.deepEqual(Object.keys(state), ['main']);
    assert.deepEqual(Object.keys(state.main), [
      'width',
      'height',
      'x',
      'y',
      'prev_x',
      'prev_y',
      'maximized',
      'visible',
      'decorated',
      'fullscreen',
    ]);
    assert.equal(state.main.width, 1200);
    assert.equal(state.main.height, 800);
  });
});
