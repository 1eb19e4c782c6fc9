// The application menu on a real window: the accelerator, the items, and Exit.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { keys, keysUntil, launch, pageWait, sandbox, windowId } from './harness.js';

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
    const first = await pageWait(browser, () => window.__menu.length > 0 && window.__menu);
    assert.deepEqual(first, [['show-settings', null]]);

    // F10 opens the menu bar on File; Right moves to Help, whose only item is About.
    await keysUntil(id, ['Escape', 'Escape', 'F10', 'Right', 'Down', 'Return'], () =>
      browser.execute(() => window.__menu.length > 1),
    );
    const both = await pageWait(browser, () => window.__menu.length > 1 && window.__menu);
    assert.deepEqual(both, [
      ['show-settings', null],
      ['show-about', null],
    ]);
  });

  it('ends with 0 and writes the window state when Exit is chosen', async () => {
    const id = await windowId(app);
    // In the open File menu (Settings…, a separator, Exit), E is Exit's access key.
    let code;
    await keysUntil(id, ['Escape', 'Escape', 'F10', 'Down', 'e'], async () => {
      code = await app.exited(1).catch(() => undefined);
      return code !== undefined;
    });
    assert.equal(code ?? (await app.exited()), 0);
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
