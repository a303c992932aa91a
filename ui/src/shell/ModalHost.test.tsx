// @vitest-environment jsdom
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { ModalHost } from './ModalHost';

afterEach(cleanup);

const renders: string[] = [];
// A dialog with a state of its own that must survive its closing.
function Counter({ open, label }: { open: boolean; label: string }) {
  const [n, setN] = useState(0);
  renders.push(label);
  if (!open) return null;
  return <button onClick={() => setN(n + 1)}>{`${label} ${n}`}</button>;
}

describe('modal host', () => {
  it('renders a closed dialog again only once it opens, with its newest props and its state kept', () => {
    const theme = { dialog: null, input: '', themeMode: 'light' as const, onInputChange: () => {}, onClose: () => {} };
    const host = (open: boolean, label: string) => <ModalHost featureDialogs={[<Counter key="c" open={open} label={label} />]} themeDialog={theme} />;
    const { rerender } = render(host(true, 'a'));
    fireEvent.click(screen.getByText('a 0'));
    rerender(host(false, 'b'));
    renders.length = 0;
    rerender(host(false, 'c'));
    rerender(host(false, 'd'));
    expect(renders).toEqual([]);
    rerender(host(true, 'e'));
    expect(renders).toEqual(['e']);
    expect(screen.getByText('e 1')).toBeTruthy();
  });
});
