// What a run leaves for the next: local storage, and the window's geometry in its state file.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, describe, it } from 'node:test';
import { closeWindow, launch, sandbox, sleep, windowId, xdotool } from './harness.js';

async function geometry(id) {
  const text = await xdotool('getwindowgeometry', id);
  const [, x, y] = text.match(/Position: (-?\d+),(-?\d+)/);
  const [, width, height] = text.match(/Geometry: (\d+)x(\d+)/);
  return { x: Number(x), y: Number(y), width: Number(width), height: Number(height) };
}

describe('between runs', { timeout: 180000 }, () => {
  const box = sandbox('persist');
  const stateFile = () => `${box.appDir()}/.window-state.json`;
  after(() => box.remove());

  it('keeps local storage and the window geometry', async () => {
    let app = await launch(box);
    const id = await windowId(app);
    assert.deepEqual(await geometry(id), { x: 0, y: 0, width: 1200, height: 800 });
    assert.equal(await app.browser.execute(() => localStorage.getItem('e2e-probe')), null);
    await app.browser.execute(() => localStorage.setItem('e2e-probe', 'kept'));
    await xdotool('windowsize', id, '1000', '640');
    await xdotool('windowmove', id, '130', '70');
    await sleep(500);
    await closeWindow(app.browser);
    assert.equal(await app.exited(), 0);
    await app.end();

    const text = fs.readFileSync(stateFile(), 'utf8');
    assert.equal(
      text,
      '{\n  "main": {\n    "width": 1000,\n    "height": 640,\n    "x": 130,\n    "y": 70,\n' +
        '    "prev_x": 0,\n    "prev_y": 0,\n    "maximized": false,\n    "visible": true,\n' +
        '    "decorated": true,\n    "fullscreen": false\n  }\n}',
    );

    app = await launch(box);
    assert.deepEqual(await geometry(await windowId(app)), {
      x: 130,
      y: 70,
      width: 1000,
      height: 640,
    });
    assert.equal(await app.browser.execute(() => localStorage.getItem('e2e-probe')), 'kept');
    await app.end();
  });

  it('opens at the configured geometry when the state file is malformed', async () => {
    fs.writeFileSync(stateFile(), '{"main": {"width": "wide"}}');
    const app = await launch(box);
    assert.deepEqual(await geometry(await windowId(app)), { x: 0, y: 0, width: 1200, height: 800 });
    await closeWindow(app.browser);
    assert.equal(await app.exited(), 0);
    await app.end();
    assert.equal(JSON.parse(fs.readFileSync(stateFile(), 'utf8')).main.width, 1200);
  });
});
