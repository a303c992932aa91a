// @vitest-environment jsdom
import { StrictMode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { AppRoot } from './AppRoot';
import { createAppSession } from './appSession';

afterEach(cleanup);

function mount() {
  const session = createAppSession({ invoke: async () => null, inShell: () => false });
  render(
    <StrictMode>
      <AppRoot session={session} />
    </StrictMode>,
  );
  return session;
}

describe('ThemeDialog', () => {
  it('Enter confirms a prompt, refused while blank when a name is required; Escape cancels', async () => {
    // Keys go to the focused field one after another, with no pause between them.
    const user = userEvent.setup({ delay: null });
    const s = mount();
    let answer!: Promise<string | null>;
    act(() => {
      answer = s.dialogs.showThemePrompt('导出', '请输入文件名', '', { requireNonEmpty: true, confirmText: '确认导出' });
    });
    const field = screen.getByRole('textbox');
    expect(document.activeElement).toBe(field);
    expect(screen.getByRole('button', { name: '确认导出' })).toHaveProperty('disabled', true);
    await user.keyboard('   {Enter}');
    expect(field).toHaveProperty('value', '   ');
    expect(screen.getByRole('dialog')).toBeTruthy(); // still open
    fireEvent.change(field, { target: { value: ' data ' } });
    fireEvent.keyDown(field, { key: 'Enter', isComposing: true }); // the input method's own Enter
    expect(screen.getByRole('dialog')).toBeTruthy();
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(await answer).toBe('data');

    act(() => {
      answer = s.dialogs.showThemePrompt('t', 'm', 'keep');
    });
    expect(document.activeElement).toBe(screen.getByRole('textbox'));
    await user.keyboard('{Escape}');
    expect(await answer).toBeNull();
  });

  it('an alert has no keyboard shortcut and keeps its line breaks', async () => {
    const user = userEvent.setup();
    const s = mount();
    let done = false;
    act(() => void s.dialogs.showThemeAlert('截图已保存', '截图已保存到：\n/tmp/a.png').then(() => (done = true)));
    const message = screen.getByText(/截图已保存到：/);
    expect(message.textContent).toBe('截图已保存到：\n/tmp/a.png');
    expect(message.className).toContain('whitespace-pre-line');
    await user.keyboard('{Enter}{Escape}');
    expect(done).toBe(false);
    await user.click(screen.getByRole('button', { name: '确定' }));
    expect(done).toBe(true);
  });

  it('a press on the backdrop neither closes the dialog nor reaches the page', () => {
    const s = mount();
    const pagePress = vi.fn();
    document.addEventListener('mousedown', pagePress);
    act(() => void s.dialogs.showThemeConfirm('删除确认', 'x'));
    const layer = screen.getByRole('dialog').parentElement!;
    fireEvent.mouseDown(layer);
    fireEvent.click(layer);
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(pagePress).not.toHaveBeenCalled();
    document.removeEventListener('mousedown', pagePress);
  });
});
