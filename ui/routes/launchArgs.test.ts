import { describe, expect, it } from 'vitest';
import { launchArgValue, launchRequest } from './launchArgs';

const P = '/usr/bin/kestrolin';

describe('launchArgValue', () => {
  it.each([
    [[P, '--local', 'a.txt'], '--local', 'a.txt'],
    [[P, '--local', 'first', '--local', 'second'], '--local', 'first'],
    [[P, '--local', '--remote'], '--local', '--remote'],
    [[P, '--remote', 'b', '--local'], '--local', null],
    [[P, '--local', '', '--local', 'later'], '--local', null],
    [[P, '--LOCAL', 'a'], '--local', null],
    [[P, '--local=a'], '--local', null],
    [[P, '--local', ' a '], '--local', ' a '],
    [[P], '--local', null],
  ])('%j, %s → %j', (args, flag, expected) => {
    expect(launchArgValue(args, flag)).toBe(expected);
  });
});

describe('launchRequest', () => {
  it.each([
    [[P, '--local', 'A', '--remote', 'B'], { kind: 'diff', leftPath: 'A', rightPath: 'B' }],
    [
      [P, '--local', 'L', '--remote', 'R', '--base', 'X', '--merged', 'M'],
      { kind: 'merge', mergedPath: 'M' },
    ],
    [[P, '--local', 'L', '--merged', 'M'], { kind: 'none' }],
    [[P, '--remote', 'R', '--merged', 'M'], { kind: 'none' }],
    [[P, '--merged', 'M'], { kind: 'none' }],
    [[P, '--local', 'A'], { kind: 'none' }],
    [[P, '--local', 'A', '--remote', ''], { kind: 'none' }],
    [
      [P, '--local', 'A', '--remote', 'B', '--merged'],
      { kind: 'diff', leftPath: 'A', rightPath: 'B' },
    ],
    [[P], { kind: 'none' }],
  ])('%j → %j', (args, expected) => {
    expect(launchRequest(args)).toEqual(expected);
  });
});
