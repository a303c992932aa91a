// Renders every app-level dialog in its fixed order, later ones on top; the app dialog last.
import { isValidElement, memo, type ReactElement, type ReactNode } from 'react';
import { ThemeDialog, type ThemeDialogProps } from './ThemeDialog';

export interface ModalHostProps {
  // connect dialog, precise-connect panel, fusion editor, settings, log viewer, sensor
  // dialogs, sampling dialog, firmware update: each feature passes its own element
  featureDialogs: ReactNode[];
  themeDialog: ThemeDialogProps;
}

// A dialog closed before and after a page render has nothing to redraw: it stays mounted (its
// state kept for the next opening) but is not rendered again until it opens.
const isClosed = (dialog: ReactElement) => (dialog.props as { open?: unknown }).open === false;
export const StillWhileClosed = memo(
  function StillWhileClosed({ dialog }: { dialog: ReactElement }) {
    return dialog;
  },
  (a, b) => a.dialog.type === b.dialog.type && isClosed(a.dialog) && isClosed(b.dialog),
);

export function ModalHost({ featureDialogs, themeDialog }: ModalHostProps) {
  return (
    <>
      {featureDialogs.map((d, i) => (isValidElement(d) ? <StillWhileClosed key={d.key ?? i} dialog={d} /> : d))}
      <ThemeDialog {...themeDialog} />
    </>
  );
}
