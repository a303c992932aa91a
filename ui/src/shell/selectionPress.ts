// Whether a mouse press on the page clears the experiment selection: only a press on the
// bare page does, never one on a control, a chart, a grid cell or while a dialog is open.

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
