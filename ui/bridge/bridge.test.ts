import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { getVersion } from './app';
import { invoke, windowLabel, type HostRuntime } from './core';
import { openFileDialog, saveFileDialog } from './dialog';
import { emit, listen, type HostEvent } from './event';
import { WRITE_PIECES_IN_FLIGHT, WRITE_PIECE_BYTES, readTextFile, writeTextFile } from './fs';
import {
  checkGitStatus,
  getLaunchArgs,
  removeGitIntegration,
  runGitDiff,
  runGitSetup,
} from './git';
import { openUrl } from './opener';
import { type BridgeDouble, installBridgeDouble } from './testing';
import { restoreWindowState } from './window-state';

let bridge: BridgeDouble;
beforeEach(() => {
  bridge = installBridgeDouble();
});
afterEach(() => bridge.uninstall());

describe('service calls', () => {
  const saveOptions = {
    title: 'Export Patch',
    defaultPath: 'x.patch',
    filters: [{ name: 'Patch', extensions: ['patch'] }],
  };
  it.each<[string, () => Promise<unknown>, string, unknown, unknown]>([
    [
      'openFileDialog',
      () => openFileDialog(),
      'plugin:dialog|open',
      { options: { multiple: false, directory: false } },
      '/picked',
    ],
    [
      'saveFileDialog',
      () => saveFileDialog(saveOptions),
      'plugin:dialog|save',
      { options: saveOptions },
      null,
    ],
    [
      'openUrl',
      () => openUrl('https://example.org/'),
      'plugin:opener|open_url',
      { url: 'https://example.org/' },
      undefined,
    ],
    ['getVersion', () => getVersion(), 'plugin:app|version', {}, '1.0.0'],
    [
      'restoreWindowState',
      () => restoreWindowState(),
      'plugin:window-state|restore_state',
      { label: 'main', flags: 7 },
      undefined,
    ],
    [
      'restoreWindowState(1)',
      () => restoreWindowState(1),
      'plugin:window-state|restore_state',
      { label: 'main', flags: 1 },
      undefined,
    ],
    [
      'runGitDiff',
      () =>
        runGitDiff({ leftPath: 'a', rightPath: 'b', ignoreWhitespace: true, extra: 1 } as never),
      'run_git_diff',
      { leftPath: 'a', rightPath: 'b', ignoreWhitespace: true },
      'diff text',
    ],
    [
      'runGitDiff with keepBytes',
      () => runGitDiff({ leftPath: 'a', rightPath: 'b', ignoreWhitespace: false, keepBytes: true }),
      'run_git_diff',
      { leftPath: 'a', rightPath: 'b', ignoreWhitespace: false, keepBytes: true },
      'diff text',
    ],
    ['runGitSetup', () => runGitSetup(), 'run_git_setup', {}, undefined],
    [
      'checkGitStatus',
      () => checkGitStatus(),
      'check_git_status',
      {},
      { installed: true, outdated: false },
    ],
    ['removeGitIntegration', () => removeGitIntegration(), 'remove_git_integration', {}, undefined],
    ['getLaunchArgs', () => getLaunchArgs(), 'get_launch_args', {}, ['/bin/k', '--local', 'a']],
  ])('%s sends its command and gives the answer', async (_name, call, cmd, args, answer) => {
    bridge.handle(cmd, () => (answer === undefined ? null : answer));
    const result = await call();
    expect(bridge.calls).toEqual([{ cmd, args, options: undefined }]);
    expect(result).toEqual(answer);
  });

  it.each([null, 'text', [1, 2], {}])(
    'getLaunchArgs rejects a non-list answer %j',
    async (answer) => {
      bridge.handle('get_launch_args', () => answer);
      await expect(getLaunchArgs()).rejects.toBeTypeOf('string');
    },
  );

  it('getLaunchArgs takes the arguments the host gave the page, checked alike, without a call', async () => {
    try {
      window.__KESTROLIN_LAUNCH_ARGS__ = Object.freeze(['/bin/k', '--local', 'a']);
      await expect(getLaunchArgs()).resolves.toEqual(['/bin/k', '--local', 'a']);
      window.__KESTROLIN_LAUNCH_ARGS__ = [1];
      await expect(getLaunchArgs()).rejects.toBeTypeOf('string');
      expect(bridge.calls).toEqual([]);
    } finally {
      delete window.__KESTROLIN_LAUNCH_ARGS__;
    }
  });
});

describe('files', () => {
  it.each([
    ['an ArrayBuffer', new Uint8Array([0xef, 0xbb, 0xbf, 0x61]).buffer],
    ['a list of byte values', [0xef, 0xbb, 0xbf, 0x61]],
  ])('readTextFile gives the raw bytes of %s', async (_case, answer) => {
    bridge.handle('plugin:fs|read_text_file', () => answer);
    const bytes = await readTextFile('/tmp/a b.txt');
    expect(bytes).toBeInstanceOf(Uint8Array);
    expect([...bytes]).toEqual([0xef, 0xbb, 0xbf, 0x61]);
    expect(bridge.calls[0].args).toEqual({ path: '/tmp/a b.txt' });
  });

  it('writeTextFile sends the bytes as the body and the path percent-encoded in a header', async () => {
    bridge.handle('plugin:fs|write_text_file', () => null);
    const path = '/tmp/dir #1/naïve?.txt';
    await writeTextFile(path, 'é\n');
    await writeTextFile(path, new Uint8Array([1, 2]));
    const [text, raw] = bridge.callsOf('plugin:fs|write_text_file');
    expect([...(text.args as Uint8Array)]).toEqual([0xc3, 0xa9, 0x0a]);
    expect([...(raw.args as Uint8Array)]).toEqual([1, 2]);
    expect(text.options).toEqual({
      headers: { path: '%2Ftmp%2Fdir%20%231%2Fna%C3%AFve%3F.txt', options: '{}' },
    });
  });

  describe('an announced write of parts', () => {
    const parts = [
      Uint8Array.of(1, 2, 3),
      new Uint8Array(WRITE_PIECE_BYTES + 5).map((_, k) => k % 251),
      Uint8Array.of(4),
    ];
    const whole = Buffer.concat(parts);
    // The bytes of each call as they were when it was made (the page reuses its buffer).
    let sent: { cmd: string; bytes: Buffer; headers: Record<string, string> }[];
    const keep = (cmd: string, answer: (n: number) => unknown) =>
      bridge.handle(cmd, (args, options) => {
        const { headers } = options as { headers: Record<string, string> };
        sent.push({ cmd, bytes: Buffer.from(args as Uint8Array), headers });
        return answer(sent.length);
      });
    beforeEach(() => {
      sent = [];
      bridge.handle('plugin:fs|withdraw_write', () => null);
    });

    it('sends them in pieces of at most WRITE_PIECE_BYTES, the last with the write', async () => {
      keep('plugin:fs|write_piece', () => null);
      keep('plugin:fs|write_text_file', () => ({ size: whole.length, sha256: 'ab' }));
      const answer = await writeTextFile('/w/f.txt', parts, { announced: 7 });
      expect(answer).toEqual({ size: whole.length, sha256: 'ab' });
      expect(sent.map((c) => [c.cmd, c.bytes.length])).toEqual([
        ['plugin:fs|write_piece', WRITE_PIECE_BYTES],
        ['plugin:fs|write_text_file', 9],
      ]);
      expect(sent[0].headers).toEqual({ announced: '7', at: '0' });
      expect(sent[1].headers).toEqual({ path: '%2Fw%2Ff.txt', options: '{}', announced: '7' });
      expect(Buffer.concat(sent.map((c) => c.bytes)).equals(whole)).toBe(true);
      expect(bridge.callsOf('plugin:fs|withdraw_write')).toEqual([]);
    });

    it('has several pieces on their way at once, each array kept until its answer', async () => {
      const count = WRITE_PIECES_IN_FLIGHT + 2;
      const long = [new Uint8Array(count * WRITE_PIECE_BYTES + 1).map((_, k) => (k * 7) % 253)];
      // Each piece's bytes when it was sent, and its array, to be compared at its answer.
      const given: { piece: Uint8Array; copy: Buffer; at: string; answer?: () => void }[] = [];
      bridge.handle('plugin:fs|write_piece', (args, options) => {
        const piece = args as Uint8Array;
        const { at } = (options as { headers: Record<string, string> }).headers;
        return new Promise<null>((resolve) => {
          given.push({ piece, copy: Buffer.from(piece), at, answer: () => resolve(null) });
        });
      });
      keep('plugin:fs|write_text_file', () => null);
      const writing = writeTextFile('/w/f.txt', long, { announced: 7 });
      const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
      await settle();
      expect(given.map((g) => g.at)).toEqual(
        Array.from({ length: WRITE_PIECES_IN_FLIGHT }, (_, k) => String(k * WRITE_PIECE_BYTES)),
      );
      // Answered out of order, one at a time; none of the pieces changed before its answer.
      for (let answered = 0; answered < count; answered++) {
        const open = given.filter((g) => g.answer);
        const next = open[open.length > 1 ? 1 : 0];
        expect(Buffer.from(next.piece).equals(next.copy)).toBe(true);
        next.answer!();
        next.answer = undefined;
        await settle();
        if (answered < count - 1) expect(sent).toEqual([]);
      }
      await writing;
      expect(given).toHaveLength(count);
      const order = [...given].sort((a, b) => Number(a.at) - Number(b.at));
      expect(order.map((g) => g.at)).toEqual(
        Array.from({ length: count }, (_, k) => String(k * WRITE_PIECE_BYTES)),
      );
      const bytes = Buffer.concat([...order.map((g) => g.copy), ...sent.map((c) => c.bytes)]);
      expect(bytes.equals(Buffer.from(long[0]))).toBe(true);
    });

    it('withdraws the announcement when a piece is refused, and writes nothing', async () => {
      keep('plugin:fs|write_piece', () => {
        throw 'refused';
      });
      keep('plugin:fs|write_text_file', () => null);
      await expect(writeTextFile('/w/f.txt', parts, { announced: 7 })).rejects.toBe('refused');
      expect(sent.map((c) => c.cmd)).toEqual(['plugin:fs|write_piece']);
      expect(bridge.callsOf('plugin:fs|withdraw_write').map((c) => c.args)).toEqual([{ id: 7 }]);
    });
  });

  it.each([
    ['/tmp/dir #1/naïve?.txt', encodeURIComponent('/tmp/dir #1/naïve?.txt')],
    ["a-_.!~*'()z", "a-_.!~*'()z"],
    // A byte of a name that is not UTF-8 goes as that byte.
    ['/tmp/caf\udce9 \udcff.txt', '%2Ftmp%2Fcaf%E9%20%FF.txt'],
    ['/tmp/back\\slash\u{1F600}', '%2Ftmp%2Fback%5Cslash%F0%9F%98%80'],
  ])('writeTextFile sends the path %j as %s', async (path, header) => {
    bridge.handle('plugin:fs|write_text_file', () => null);
    await writeTextFile(path, 'x');
    expect(bridge.calls[0].options).toEqual({ headers: { path: header, options: '{}' } });
  });
});

describe('invoke', () => {
  it('rejects an unanswered command with its name', async () => {
    await expect(invoke('no_such')).rejects.toBe('command no_such not found');
  });

  it('passes the host error text on as a string', async () => {
    bridge.handle('run_git_diff', () => {
      throw 'forbidden path: /etc/x';
    });
    await expect(
      runGitDiff({ leftPath: 'a', rightPath: 'b', ignoreWhitespace: false }),
    ).rejects.toBe('forbidden path: /etc/x');
  });

  it.each([
    ['an Error', new Error('network gone'), 'network gone'],
    ['a record', { code: 1 }, '{"code":1}'],
  ])('turns %s from the runtime into text', async (_case, reason, text) => {
    const runtime = window.__KESTROLIN__ as HostRuntime;
    runtime.invoke = () => Promise.reject(reason);
    await expect(invoke('x')).rejects.toBe(text);
  });

  it('rejects with a text when no host runtime is present', async () => {
    bridge.uninstall();
    await expect(invoke('x')).rejects.toBeTypeOf('string');
    expect(windowLabel()).toBe('main');
  });
});

describe('events', () => {
  it('subscribes with a callback id and delivers host events as {event, id, payload}', async () => {
    const seen: HostEvent<unknown>[] = [];
    const unlisten = await listen('show-about', (e) => seen.push(e));
    const [call] = bridge.callsOf('plugin:event|listen');
    expect(call.args).toEqual({
      event: 'show-about',
      target: { kind: 'Any' },
      handler: expect.any(Number),
    });
    bridge.emitFromHost('show-about');
    bridge.emitFromHost('show-settings');
    expect(seen).toEqual([{ event: 'show-about', id: 1, payload: null }]);

    unlisten();
    unlisten();
    expect(bridge.callsOf('plugin:event|unlisten').map((c) => c.args)).toEqual([
      { event: 'show-about', eventId: 1 },
    ]);
    bridge.emitFromHost('show-about');
    expect(seen).toHaveLength(1);
    expect(bridge.listenerCount('show-about')).toBe(0);
  });

  it('delivers a page emit to the page itself and leaves the payload out', async () => {
    const seen: unknown[] = [];
    await listen('show-settings', (e) => seen.push(e.payload));
    await emit('show-settings');
    await emit('show-settings', { a: 1 });
    expect(bridge.callsOf('plugin:event|emit').map((c) => c.args)).toEqual([
      { event: 'show-settings' },
      { event: 'show-settings', payload: { a: 1 } },
    ]);
    expect(seen).toEqual([null, { a: 1 }]);
  });

  it('forgets the callback when the host refuses the subscription', async () => {
    const runtime = window.__KESTROLIN__ as HostRuntime;
    const registered: number[] = [];
    const unregistered: number[] = [];
    const register = runtime.registerCallback.bind(runtime);
    runtime.registerCallback = (fn, once) => {
      const id = register(fn, once);
      registered.push(id);
      return id;
    };
    runtime.unregisterCallback = (id) => unregistered.push(id);
    bridge.handle('plugin:event|listen', () => {
      throw 'Command plugin:event|listen not allowed by ACL';
    });
    await expect(listen('show-about', () => {})).rejects.toBe(
      'Command plugin:event|listen not allowed by ACL',
    );
    expect(unregistered).toEqual(registered);
  });
});
