import { describe, expect, it } from 'vitest';
import { createAppSession } from '../shell/appSession';

const setup = () => {
  const s = createAppSession({ invoke: async () => null, inShell: () => false });
  return { ...s, dialog: () => s.store.get().themeDialog, input: () => s.store.get().themeDialogInput };
};

describe('the app dialog', () => {
  it.each([
    ['confirmed unchanged', '  实验_1 ', (close: (v?: unknown) => void, input: string) => close(input), '实验_1'],
    ['confirmed after clearing', '实验_1', (close: (v?: unknown) => void) => close('   '), null],
    ['escaped or cancelled', '实验_1', (close: (v?: unknown) => void) => close(null), null],
  ])('a prompt %s completes with %s', async (_case, initial, act, expected) => {
    const s = setup();
    const answer = s.dialogs.showThemePrompt('新建实验', '请输入实验名称', initial);
    expect(s.dialog()).toMatchObject({ kind: 'prompt', confirmText: '确定', cancelText: '取消', requireNonEmpty: false });
    expect(s.input()).toBe(initial);
    act(s.dialogs.closeThemeDialog, s.input());
    expect(await answer).toBe(expected);
    expect(s.dialog()).toBeNull();
    expect(s.input()).toBe('');
  });

  it('completes a confirm with true only when confirmed', async () => {
    const s = setup();
    const yes = s.dialogs.showThemeConfirm('删除确认', 'x', { tone: 'danger', confirmText: '删除' });
    expect(s.dialog()).toMatchObject({ tone: 'danger', confirmText: '删除' });
    s.dialogs.closeThemeDialog(true);
    const no = s.dialogs.showThemeConfirm('删除确认', 'x');
    s.dialogs.closeThemeDialog(false);
    expect([await yes, await no]).toEqual([true, false]);
  });

  it('completes a replaced dialog as cancelled, and only the newest through closing', async () => {
    const s = setup();
    const alert = s.dialogs.showThemeAlert('a', 'a');
    const confirm = s.dialogs.showThemeConfirm('b', 'b');
    expect(await alert).toBeUndefined();
    const prompt = s.dialogs.showThemePrompt('c', 'c', 'text');
    expect(await confirm).toBe(false);
    const last = s.dialogs.showThemeAlert('d', 'd');
    expect(await prompt).toBeNull();
    expect(s.dialog()?.title).toBe('d');
    expect(s.dialog()).not.toBeNull();
    s.dialogs.closeThemeDialog();
    await last;
    expect(s.dialog()).toBeNull();
  });
});
