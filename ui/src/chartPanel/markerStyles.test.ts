import { describe, expect, it } from 'vitest';
import { nextMarkerStyles } from './markerStyles';

describe('marker styles', () => {
  it('keeps at most 64 styles; setting a style again makes it newest', () => {
    let styles = new Map<string, string>();
    for (let i = 0; i < 64; i += 1) styles = nextMarkerStyles(styles, `s${i}`, 'circle');
    styles = nextMarkerStyles(styles, 's0', 'square');
    styles = nextMarkerStyles(styles, 's64', 'circle');
    expect(styles.size).toBe(64);
    expect([styles.get('s0'), styles.has('s1')]).toEqual(['square', false]);
    expect(nextMarkerStyles(styles, 's0', 'none').has('s0')).toBe(false);
  });
});
