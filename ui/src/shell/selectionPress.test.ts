// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { listenForSelectionPresses, pressClearsSelection, type SelectionPressContext } from './selectionPress';

document.body.innerHTML = `
  <div id="page">
    <p id="text">text</p>
    <button id="button"><span id="in-button">x</span></button>
    <a id="link" href="#">l</a>
    <svg id="svg"><path id="path"/></svg>
    <div role="button" id="role-button">r</div>
    <div contenteditable="true" id="editable">e</div>
    <label id="label">l</label>
    <span data-disabled-reason="why" id="greyed"><button disabled>g</button></span>
    <div data-selection-protected="true"><div id="cell">c</div></div>
    <aside data-sidebar-root="true"><div id="sidebar">s</div></aside>
  </div>`;

const ctx: SelectionPressContext = { hasSelection: true, isCollecting: false, dialogOpen: false, sensorDialogProtectsSelection: false };
const at = (id: string) => document.getElementById(id);

describe('pressClearsSelection', () => {
  it.each([
    ['page', true],
    ['text', true],
    ['in-button', false],
    ['link', false],
    ['path', false],
    ['role-button', false],
    ['editable', false],
    ['label', false],
    ['greyed', false],
    ['cell', false],
    ['sidebar', false],
  ])('a press on #%s clears: %s', (id, clears) => {
    expect(pressClearsSelection(at(id), ctx)).toBe(clears);
  });

  it.each([
    ['no selection', { hasSelection: false }],
    ['collecting', { isCollecting: true }],
    ['a dialog open', { dialogOpen: true }],
    ['a protecting sensor dialog', { sensorDialogProtectsSelection: true }],
  ])('never with %s', (_case, change) => {
    expect(pressClearsSelection(at('page'), { ...ctx, ...change })).toBe(false);
  });
});

describe('listenForSelectionPresses', () => {
  // A dialog whose backdrop closes it on the press itself, before the press reaches the page;
  // then a press on the bare page, and one more after the listener has gone.
  function pressesThatClear(open: Partial<SelectionPressContext>): string[] {
    let state: SelectionPressContext = { ...ctx, ...open };
    const backdrop = document.createElement('div');
    backdrop.addEventListener('mousedown', () => {
      state = { ...state, dialogOpen: false, sensorDialogProtectsSelection: false };
      backdrop.remove();
    });
    document.body.appendChild(backdrop);
    const cleared: string[] = [];
    let current = '';
    const stop = listenForSelectionPresses(
      document,
      () => state,
      () => cleared.push(current),
    );
    const press = (name: string, target: Element) => {
      current = name;
      target.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    };
    press('backdrop', backdrop);
    press('page', at('page')!);
    stop();
    press('after the listener went', at('page')!);
    return cleared;
  }

  it.each([
    ['a guarding app dialog', { dialogOpen: true }, ['page']],
    ['a sensor dialog that protects the selection', { sensorDialogProtectsSelection: true }, ['page']],
    ['a sensor dialog that does not', {}, ['backdrop', 'page']],
  ])('closing %s by its backdrop', (_case, open, cleared) => {
    expect(pressesThatClear(open)).toEqual(cleared);
  });
});
