// Start-up failures end the process with 101 and say why on the error stream.

import assert from 'node:assert/strict';
import { after, describe, it } from 'node:test';
import { runProgram, sandbox } from './harness.js';

describe('a failed start-up', { timeout: 60000 }, () => {
  const box = sandbox('startup');
  after(() => box.remove());

  it('exits 101 when there is no display', async () => {
    const env = { ...box.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const { code, stderr } = await runProgram({ env }, { args: ['--local', 'a'] });
    assert.equal(code, 101);
    assert.match(
      stderr,
      /^kestrolin: thread 'main' failed at host\/shell\/run_app\.cpp:\d+: error while running the application: cannot open the display \(DISPLAY is not set\)$/m,
    );
  });

  it('exits 101 when the application context cannot be built', async () => {
    // Test-only: honoured only while WEBKIT_INSPECTOR_SERVER is set.
    const { code, stderr } = await runProgram(box, {
      env: { KESTROLIN_TEST_FAIL: 'context', WEBKIT_INSPECTOR_SERVER: '127.0.0.1:1' },
    });
    assert.equal(code, 101);
    const lines = stderr.split('\n').filter((l) => l.startsWith('kestrolin:'));
    assert.equal(lines.length, 2, stderr);
    assert.match(
      lines[0],
      /^kestrolin: thread 'gen-app-context' failed at host\/shell\/run_app\.cpp:\d+: /,
    );
    assert.equal(lines[1], 'kestrolin: failed to create the generated application context');
  });

  it('ignores the test-only failure in a normal run', async () => {
    const env = { ...box.env, KESTROLIN_TEST_FAIL: 'context' };
    delete env.DISPLAY;
    const { code, stderr } = await runProgram({ env });
    // It gets as far as the display, so the context was built.
    assert.equal(code, 101);
    assert.match(stderr, /cannot open the display/);
  });
});
