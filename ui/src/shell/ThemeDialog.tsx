// Renders the one app dialog: alert, confirm or prompt, in the default or the danger tone.
import { useEffect, useRef } from 'react';
import type { ThemeMode } from '../page/appState';
import type { ThemeDialogRecord } from '../page/themeDialogService';
import { useEscapeLayer } from '../page/escapeLayers';

// its rank for Escape: the app dialog's layer in the theme's order (z-dialog), above every
// feature dialog
export const APP_DIALOG_LEVEL = 160;

export interface ThemeDialogProps {
  dialog: ThemeDialogRecord | null;
  input: string;
  themeMode: ThemeMode;
  onInputChange: (text: string) => void;
  onClose: (value?: unknown) => void;
}

// A press here must neither close the dialog nor reach the page's selection handler.
const swallow = (event: React.SyntheticEvent) => event.stopPropagation();

export function ThemeDialog({ dialog, input, themeMode, onInputChange, onClose }: ThemeDialogProps) {
  const inputRef = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (dialog?.kind === 'prompt') inputRef.current?.focus();
  }, [dialog]);
  // Escape cancels a prompt; alerts and confirms have no shortcut, but as the topmost dialog
  // they still keep the key from the dialogs below them.
  useEscapeLayer(dialog !== null, () => dialog?.kind === 'prompt' && onClose(null), APP_DIALOG_LEVEL);
  if (!dialog) return null;

  const dark = themeMode === 'dark';
  const danger = dialog.tone === 'danger';
  const blank = input.trim() === '';
  const confirmDisabled = dialog.kind === 'prompt' && dialog.requireNonEmpty && blank;
  const cancelValue = dialog.kind === 'confirm' ? false : null;
  const confirm = () => {
    if (confirmDisabled) return;
    onClose(dialog.kind === 'confirm' ? true : dialog.kind === 'prompt' ? input : undefined);
  };

  const panel = dark ? 'bg-dialog-panel-dark' : 'bg-dialog-panel-light';
  const edge = danger ? (dark ? 'border-dialog-danger-edge-dark' : 'border-dialog-danger-edge-light') : dark ? 'border-dialog-edge-dark' : 'border-dialog-edge-light';
  const title = dark ? 'text-dialog-title-dark' : 'text-dialog-title-light';
  const message = danger ? (dark ? 'text-dialog-danger-text-dark' : 'text-dialog-danger-text-light') : dark ? 'text-dialog-text-dark' : 'text-dialog-text-light';
  const field = dark ? 'bg-dialog-input-bg-dark border-dialog-input-edge-dark text-dialog-input-text-dark' : 'bg-white border-dialog-input-edge-light text-dialog-input-text-light';
  const cancelButton = dark
    ? 'border-dialog-cancel-edge-dark bg-dialog-cancel-bg-dark text-dialog-cancel-text-dark'
    : 'border-dialog-cancel-edge-light bg-dialog-cancel-bg-light text-dialog-cancel-text-light';
  const confirmButton = danger
    ? dark
      ? 'border-dialog-danger-ok-edge-dark bg-dialog-danger-ok-bg-dark text-dialog-danger-ok-text-dark'
      : 'border-dialog-danger-ok-edge-light bg-dialog-danger-ok-bg-light text-dialog-danger-ok-text-light'
    : dark
      ? 'border-dialog-ok-edge-dark bg-dialog-ok-bg-dark text-dialog-ok-text-dark'
      : 'border-dialog-cancel-edge-light bg-dialog-cancel-bg-light text-dialog-cancel-text-light';

  return (
    <div
      className="fixed inset-0 z-dialog flex items-center justify-center bg-black/[.38] p-4 backdrop-blur-[1px]"
      onMouseDown={swallow}
      onPointerDown={swallow}
      onClick={swallow}
      onContextMenu={swallow}
    >
      <div
        role={dialog.kind === 'alert' ? 'alertdialog' : 'dialog'}
        aria-modal="true"
        aria-label={dialog.title}
        className={`w-full max-w-[520px] rounded-dialog border p-5 shadow-dialog ${panel} ${edge}`}
      >
        <h2 className={`text-[17px] font-semibold ${title}`}>{dialog.title}</h2>
        <p className={`mt-2 whitespace-pre-line break-words text-[14px] leading-6 ${message}`}>{dialog.message}</p>
        {dialog.kind === 'prompt' && (
          <input
            ref={inputRef}
            className={`mt-4 w-full rounded-xl border px-3 py-2 text-[14px] outline-none ${field}`}
            value={input}
            placeholder={dialog.placeholder}
            onChange={(e) => onInputChange(e.target.value)}
            onKeyDown={(e) => {
              // Enter that ends a Chinese input method's composition is not an answer
              if (e.nativeEvent.isComposing) return;
              if (e.key === 'Enter') {
                e.preventDefault();
                confirm();
              } else if (e.key === 'Escape') {
                e.preventDefault();
                onClose(null);
              }
            }}
          />
        )}
        <div className="mt-5 flex justify-end gap-2">
          {dialog.kind !== 'alert' && (
            <button type="button" className={`rounded-xl border px-4 py-1.5 text-[13px] font-medium ${cancelButton}`} onClick={() => onClose(cancelValue)}>
              {dialog.cancelText}
            </button>
          )}
          <button
            type="button"
            className={`rounded-xl border px-4 py-1.5 text-[13px] font-medium disabled:cursor-not-allowed disabled:opacity-40 ${confirmButton}`}
            disabled={confirmDisabled}
            onClick={confirm}
          >
            {dialog.kind === 'alert' ? '确定' : dialog.confirmText}
          </button>
        </div>
      </div>
    </div>
  );
}
