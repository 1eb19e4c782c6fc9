// Files dragged from another program onto the window: the page gets their full paths and the
// drop point on the event channel, and may read them wherever they lie.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { dragFiles, invoke, launch, pageWait, sandbox } from './harness.js';

describe('a drop of files', { timeout: 120000 }, () => {
  let box;
  let app;
  let source;

  before(async () => {
    box = sandbox('drop');
    app = await launch(box);
  });

  after(async () => {
    if (source) process.kill(source.pid);
    await app?.end();
    box?.remove();
  });

  it('reaches the page with paths and position, and admits the files', async () => {
    const files = [
      box.write('deep/er/one.txt', 'one\n'),
      box.write('deep/er/two words.txt', 'two\n'),
    ];
    await app.browser.executeAsync(function (done) {
      const k = window.__KESTROLIN__;
      window.__drops = [];
      const handler = k.registerCallback((e) => window.__drops.push(e.payload), false);
      k.invoke('plugin:event|listen', {
        event: 'kestrolin://drag-drop',
        target: { kind: 'Any' },
        handler,
      }).then(done, done);
    });
    assert.equal(
      (await invoke(app.browser, 'plugin:fs|read_text_file', { path: files[0] })).ok,
      false,
    );

    source = await dragFiles(box, files, [
      [1100, 300],
      [700, 400],
      [650, 420],
    ]);

    const drops = await pageWait(app.browser, () => window.__drops.length && window.__drops);
    assert.equal(drops.length, 1);
    assert.deepEqual(drops[0].paths, files);
    // The menu bar sits above the web view: page coordinates are below the screen's.
    assert.equal(drops[0].position.x, 650);
    assert.ok(
      drops[0].position.y > 380 && drops[0].position.y < 420,
      JSON.stringify(drops[0].position),
    );
    for (const file of files) {
      const read = await invoke(app.browser, 'plugin:fs|read_text_file', { path: file });
      assert.ok(read.ok, JSON.stringify(read));
    }
  });
});
