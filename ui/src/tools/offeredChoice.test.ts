import { describe, expect, it } from 'vitest';
import { pickOfferedId } from './offeredChoice';

describe('offered choice', () => {
  it.each([
    [['a', 'b'], 'b', 'b'],
    [['a', 'b'], 'gone', 'a'],
    [['a', 'b'], undefined, 'a'],
    [[], 'a', null],
  ])('from %o preferring %j picks %j', (offered, preferred, picked) => {
    expect(pickOfferedId(offered, preferred)).toBe(picked);
  });
});
