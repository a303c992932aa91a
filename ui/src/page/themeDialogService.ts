// The one app dialog through which every feature asks, confirms and warns. A caller waits
// until its dialog is closed; a dialog replaced by a newer one completes as cancelled, so no
// caller waits for ever.
import type { Ref } from './ref';

export type DialogTone = 'default' | 'danger';

export interface ThemeDialogRecord {
  kind: 'alert' | 'confirm' | 'prompt';
  tone: DialogTone;
  title: string;
  message: string;
  confirmText: string;
  cancelText: string;
  placeholder: string;
  requireNonEmpty: boolean;
}

export interface ConfirmOptions {
  tone?: DialogTone;
  confirmText?: string;
  cancelText?: string;
}

export interface PromptOptions extends ConfirmOptions {
  placeholder?: string;
  requireNonEmpty?: boolean;
}

export interface ThemeDialogDeps {
  setThemeDialog: (dialog: ThemeDialogRecord | null) => void;
  setThemeDialogInput: (text: string) => void;
}

// What a cancelled dialog of each kind completes with.
const CANCELLED: Record<ThemeDialogRecord['kind'], unknown> = { alert: undefined, confirm: false, prompt: null };

export function createThemeDialogService(deps: ThemeDialogDeps) {
  const { setThemeDialog, setThemeDialogInput } = deps;
  // The open dialog's caller and kind.
  const themeDialogResolveRef: Ref<((value: unknown) => void) | null> = { current: null };
  let openKind: ThemeDialogRecord['kind'] | null = null;

  const closeThemeDialog = (value?: unknown) => {
    const resolve = themeDialogResolveRef.current;
    themeDialogResolveRef.current = null;
    openKind = null;
    setThemeDialog(null);
    setThemeDialogInput('');
    resolve?.(value);
  };

  const open = (record: ThemeDialogRecord, input: string) =>
    new Promise<unknown>((resolve) => {
      const replaced = themeDialogResolveRef.current;
      const replacedKind = openKind;
      themeDialogResolveRef.current = resolve;
      openKind = record.kind;
      setThemeDialogInput(input);
      setThemeDialog(record);
      if (replaced && replacedKind) replaced(CANCELLED[replacedKind]);
    });

  const record = (kind: ThemeDialogRecord['kind'], title: string, message: string, options: PromptOptions = {}): ThemeDialogRecord => ({
    kind,
    tone: options.tone ?? 'default',
    title,
    message,
    confirmText: options.confirmText ?? '确定',
    cancelText: options.cancelText ?? '取消',
    placeholder: options.placeholder ?? '',
    requireNonEmpty: options.requireNonEmpty ?? false,
  });

  const showThemeAlert = async (title: string, message: string, tone: DialogTone = 'default'): Promise<void> => {
    await open(record('alert', title, message, { tone }), '');
  };

  const showThemeConfirm = async (title: string, message: string, options: ConfirmOptions = {}) => (await open(record('confirm', title, message, options), '')) === true;

  const showThemePrompt = async (title: string, message: string, initialText = '', options: PromptOptions = {}): Promise<string | null> => {
    const value = await open(record('prompt', title, message, options), initialText);
    if (typeof value !== 'string') return null;
    const trimmed = value.trim();
    return trimmed === '' ? null : trimmed;
  };

  return { closeThemeDialog, showThemeAlert, showThemeConfirm, showThemePrompt };
}

export type ThemeDialogService = ReturnType<typeof createThemeDialogService>;
