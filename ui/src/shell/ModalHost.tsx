// Renders every app-level dialog in its fixed order, later ones on top; the app dialog last.
import type { ReactNode } from 'react';
import { ThemeDialog, type ThemeDialogProps } from './ThemeDialog';

export interface ModalHostProps {
  // connect dialog, precise-connect panel, fusion editor, settings, log viewer, sensor
  // dialogs, sampling dialog, firmware update: each feature passes its own element
  featureDialogs: ReactNode[];
  themeDialog: ThemeDialogProps;
}

export function ModalHost({ featureDialogs, themeDialog }: ModalHostProps) {
  return (
    <>
      {featureDialogs}
      <ThemeDialog {...themeDialog} />
    </>
  );
}
