import { isHttpError } from '@sveltejs/kit';
import { describe, expect, it } from 'vitest';
import { load } from './+page';

describe('unmatched paths', () => {
  it('raise 404 "Not Found" inside the router', () => {
    let raised: unknown;
    try {
      load();
    } catch (err) {
      raised = err;
    }
    expect(isHttpError(raised, 404) && raised.body.message).toBe('Not Found');
  });
});
