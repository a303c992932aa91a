// Whether a mouse press on the page clears the experiment selection: only a press on the
// bare page does, never one on a control, a chart, a grid cell or while a dialog is open; and
// the page-wide listener that applies it.

export interface SelectionPressContext {
  hasSelection: boolean;
  isCollecting: boolean;
  // any app dialog, connect dialog, settings popover, log viewer, sampling dialog or prompt
  dialogOpen: boolean;
  // a sensor dialog that asks to keep the selection
  sensorDialogProtectsSelection: boolean;
}

const INTERACTIVE = [
  'button',
  'input',
  'textarea',
  'select',
  'option',
  'label',
  'a',
  'canvas',
  'svg',
  '[role="button"]',
  // a greyed control lets the pointer through to the wrapper that shows its reason
  '[data-disabled-reason]',
  '[contenteditable=""]',
  '[contenteditable="true"]',
  '[data-selection-protected="true"]',
  '[data-sidebar-root="true"]',
].join(',');

export function pressClearsSelection(target: EventTarget | null, ctx: SelectionPressContext): boolean {
  if (!ctx.hasSelection || ctx.isCollecting || ctx.dialogOpen || ctx.sensorDialogProtectsSelection) return false;
  const element = target instanceof Element ? target : target instanceof Node ? target.parentElement : null;
  if (!element) return false;
  if ((element as HTMLElement).isContentEditable) return false;
  return element.closest(INTERACTIVE) === null;
}

/**
 * Listens for presses on `doc` and clears the selection when one lands on the bare page. The
 * dialogs that guard the selection are judged as the press begins (capture phase): a press on
 * a guarding dialog's backdrop closes that dialog before the press reaches the page, and it
 * still belongs to the dialog.
 */
export function listenForSelectionPresses(doc: Document, context: () => SelectionPressContext, clear: () => void): () => void {
  let guardedPress: Event | null = null;
  const onPressBegins = (event: MouseEvent) => {
    const ctx = context();
    guardedPress = ctx.dialogOpen || ctx.sensorDialogProtectsSelection ? event : null;
  };
  const onPress = (event: MouseEvent) => {
    const guarded = guardedPress === event;
    guardedPress = null;
    if (!guarded && pressClearsSelection(event.target, context())) clear();
  };
  doc.addEventListener('mousedown', onPressBegins, true);
  doc.addEventListener('mousedown', onPress);
  return () => {
    doc.removeEventListener('mousedown', onPressBegins, true);
    doc.removeEventListener('mousedown', onPress);
  };
}
