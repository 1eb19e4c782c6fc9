// The dialog and URL-opening services, with the test-only dialog answers and a stand-in
// system browser registered the desktop's way (a .desktop file and mimeapps.list).

import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { invoke, launch, sandbox, sleep } from './harness.js';

describe('dialogs and links', { timeout: 120000 }, () => {
  let box;
  let app;
  let answers;
  let opened;

  before(async () => {
    box = sandbox('dialogs');
    answers = path.join(box.root, 'answers.json');
    opened = path.join(box.root, 'opened.txt');
    const browserScript = box.write('bin/e2e-browser', `#!/bin/sh\necho "$1" >> '${opened}'\n`);
    fs.chmodSync(browserScript, 0o755);
    box.write(
      '.local/share/applications/e2e-browser.desktop',
      `[Desktop Entry]\nType=Application\nName=E2E Browser\nExec=${browserScript} %u\n` +
        'MimeType=x-scheme-handler/http;x-scheme-handler/https;\n',
    );
    box.write(
      '.config/mimeapps.list',
      '[Default Applications]\nx-scheme-handler/https=e2e-browser.desktop\nx-scheme-handler/http=e2e-browser.desktop\n',
    );
    app = await launch(box, { env: { KESTROLIN_TEST_DIALOG_ANSWERS: answers } });
  });

  after(async () => {
    await app?.end();
    box?.remove();
  });

  it('admits the chosen files before answering', async () => {
    const deep = box.write('a/b/c/chosen.txt', 'chosen\n');
    const target = box.path('x/y/patch.diff');
    fs.mkdirSync(path.dirname(target), { recursive: true });
    fs.writeFileSync(answers, JSON.stringify([deep, target, null]));

    assert.deepEqual(
      await invoke(app.browser, 'plugin:dialog|open', {
        options: { multiple: false, directory: false },
      }),
      {
        ok: true,
        value: deep,
      },
    );
    const read = await invoke(app.browser, 'plugin:fs|read_text_file', { path: deep });
    assert.equal(Buffer.from(read.value.bytes).toString(), 'chosen\n');

    const saveOptions = {
      title: 'Export Patch',
      defaultPath: 'right.txt.patch',
      filters: [{ name: 'Patch', extensions: ['patch', 'diff'] }],
    };
    assert.deepEqual(await invoke(app.browser, 'plugin:dialog|save', { options: saveOptions }), {
      ok: true,
      value: target,
    });
    const written = await app.browser.executeAsync(function (target, done) {
      window.__KESTROLIN__
        .invoke('plugin:fs|write_text_file', new TextEncoder().encode('patch\n'), {
          headers: { path: encodeURIComponent(target), options: '{}' },
        })
        .then(
          (v) => done({ ok: true, value: v }),
          (e) => done({ ok: false, reason: e }),
        );
    }, target);
    const sha256 = crypto.createHash('sha256').update('patch\n').digest('hex');
    assert.deepEqual(written, { ok: true, value: { size: 6, sha256 } });
    assert.equal(fs.readFileSync(target, 'utf8'), 'patch\n');

    // Cancelled: null, and nothing admitted.
    assert.deepEqual(await invoke(app.browser, 'plugin:dialog|open', { options: {} }), {
      ok: true,
      value: null,
    });
    const log = fs
      .readFileSync(`${answers}.log`, 'utf8')
      .trim()
      .split('\n')
      .map((l) => JSON.parse(l));
    assert.deepEqual(
      log.map((l) => l.command),
      ['open', 'save', 'open'],
    );
    assert.deepEqual(log[1].request, saveOptions);
  });

  it('answers confirm() with a boolean and alert() without waiting', async () => {
    fs.writeFileSync(answers, JSON.stringify([true, false, null]));
    const result = await app.browser.executeAsync(function (done) {
      const first = window.confirm('Go on?');
      Promise.all([first, window.confirm('Really?')]).then((r) =>
        done([first instanceof Promise, ...r]),
      );
    });
    assert.deepEqual(result, [true, true, false]);
    assert.equal(await app.browser.execute(() => window.alert('Done') === undefined), true);
  });

  it('opens links that leave the page in the system browser', async () => {
    await app.browser.execute(() => {
      for (const [id, target] of [
        ['blank', '_blank'],
        ['plain', ''],
      ]) {
        const a = document.createElement('a');
        a.id = id;
        a.href = `https://example.com/${id}`;
        if (target) a.target = target;
        a.textContent = id;
        document.body.append(a);
      }
    });
    await app.browser.execute(() => document.getElementById('blank').click());
    await app.browser.execute(() =>
      document
        .getElementById('plain')
        .dispatchEvent(
          new MouseEvent('click', { bubbles: true, cancelable: true, ctrlKey: true, button: 0 }),
        ),
    );
    for (
      let i = 0;
      i < 50 && !(fs.existsSync(opened) && fs.readFileSync(opened, 'utf8').split('\n').length > 2);
      i++
    )
      await sleep(100);
    assert.deepEqual(fs.readFileSync(opened, 'utf8').trim().split('\n').sort(), [
      'https://example.com/blank',
      'https://example.com/plain',
    ]);
    assert.equal(await app.browser.getUrl(), 'kestrolin://localhost/');

    // A plain click on a link without a target leaves everything as it is, and a Ctrl click on
    // a scheme that is not allowed too; a Ctrl click after them tells when the clicks are done.
    await app.browser.execute(() => {
      for (const [id, href] of [
        ['plain-click', 'https://example.com/plain-click'],
        ['ftp', 'ftp://example.com/ftp'],
        ['after', 'https://example.com/after'],
      ]) {
        const a = document.createElement('a');
        a.id = id;
        a.href = href;
        a.textContent = id;
        // Above the first-launch sheet.
        a.style.cssText = 'position: fixed; left: 0; z-index: 100000; background: white';
        a.style.top = `${document.querySelectorAll('a[style]').length * 30}px`;
        document.body.append(a);
      }
    });
    await (await app.browser.$('#plain-click')).click();
    for (const id of ['ftp', 'after']) {
      await app.browser.execute(
        (id) =>
          document
            .getElementById(id)
            .dispatchEvent(
              new MouseEvent('click', { bubbles: true, cancelable: true, ctrlKey: true }),
            ),
        id,
      );
    }
    for (
      let i = 0;
      i < 50 && !fs.readFileSync(opened, 'utf8').includes('https://example.com/after');
      i++
    )
      await sleep(100);
    assert.deepEqual(fs.readFileSync(opened, 'utf8').trim().split('\n').slice(2), [
      'https://example.com/after',
    ]);
    assert.equal(await app.browser.getUrl(), 'kestrolin://localhost/');
    assert.deepEqual(
      await invoke(app.browser, 'plugin:opener|open_url', { url: 'ftp://example.com/' }),
      {
        ok: false,
        reason: 'Not allowed to open url ftp://example.com/',
      },
    );
  });
});
