// A lab dialog mounted under StrictMode with props a test can change, and the queries its tests
// find things by.
import { StrictMode, type ReactElement } from 'react';
import { act, render } from '@testing-library/react';

export function mountStrict<P extends object>(Dialog: (props: P) => ReactElement | null, props: P) {
  const view = render(
    <StrictMode>
      <Dialog {...props} />
    </StrictMode>,
  );
  return (next: Partial<P>) => {
    Object.assign(props, next);
    view.rerender(
      <StrictMode>
        <Dialog {...props} />
      </StrictMode>,
    );
  };
}

// Found by text: role queries walk the accessibility tree and are slow on a loaded machine.
export function button(text: string | RegExp): HTMLButtonElement {
  const found = [...document.querySelectorAll('button')].find((b) => {
    const t = b.textContent?.trim() ?? '';
    return typeof text === 'string' ? t === text : text.test(t);
  });
  if (!found) throw new Error(`no button ${text}`);
  return found;
}
export const field = (label: string) => document.querySelector(`input[aria-label="${label}"]`) as HTMLInputElement;
export const flush = () => act(async () => {});
export const notice = () => document.querySelector('[data-notice]')?.textContent ?? null;
