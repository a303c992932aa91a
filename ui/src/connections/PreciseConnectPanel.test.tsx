// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { PreciseConnectPanel, type PreciseConnectPanelProps } from './PreciseConnectPanel';

afterEach(cleanup);

function mount(o: Partial<PreciseConnectPanelProps> = {}) {
  const onConfirm = vi.fn();
  render(
    <PreciseConnectPanel
      open
      targets={[]}
      discoveryActive={false}
      readOnly={false}
      themeMode="light"
      onClose={() => {}}
      onConfirm={onConfirm}
      onStopSearch={() => {}}
      onExitPreciseMode={() => {}}
      exitPreciseDisabled={false}
      onReconnectTarget={() => true}
      onDeleteTarget={() => true}
      {...o}
    />,
  );
  const cell = (row: number, digit: number) => screen.getByLabelText(`第 ${row} 个 MAC 后四位第 ${digit} 位`) as HTMLInputElement;
  const rowText = (row: number) => [1, 2, 3, 4].map((d) => cell(row, d).value).join('');
  return { onConfirm, cell, rowText };
}

describe('the suffix cells', () => {
  it('typing moves on, arrows move, Backspace in an empty cell goes back', () => {
    const { cell, rowText } = mount();
    fireEvent.change(cell(1, 1), { target: { value: 'e' } });
    expect(document.activeElement).toBe(cell(1, 2));
    fireEvent.change(cell(1, 2), { target: { value: 'g' } }); // not hex
    expect(rowText(1)).toBe('E');
    fireEvent.change(cell(1, 2), { target: { value: 'EFF' } });
    expect(rowText(1)).toBe('EEFF');
    fireEvent.keyDown(cell(1, 4), { key: 'ArrowLeft' });
    expect(document.activeElement).toBe(cell(1, 3));
    fireEvent.change(cell(1, 4), { target: { value: '' } });
    fireEvent.keyDown(cell(1, 4), { key: 'Backspace' });
    expect([rowText(1), document.activeElement]).toEqual(['EE', cell(1, 3)]);
    expect(screen.getByText('请补全已填写的 MAC 后四位。')).toBeTruthy();
  });

  it('a pasted full MAC fills the row with its last four digits; 5 to 11 digits are refused', () => {
    const { cell, rowText, onConfirm } = mount();
    fireEvent.paste(cell(1, 3), { clipboardData: { getData: () => 'AABBC' } });
    expect(rowText(1)).toBe('');
    fireEvent.paste(cell(1, 3), { clipboardData: { getData: () => 'aa:bb:cc:dd:ee:ff' } });
    expect(rowText(1)).toBe('EEFF');
    expect(screen.getByText('已识别后四位：EEFF')).toBeTruthy();
    fireEvent.click(screen.getByText('确认连接'));
    expect(onConfirm).toHaveBeenCalledWith(['EEFF']);
  });

  it('managed targets: a connected one is read-only and offers no reconnect, a dropped one does', () => {
    const t = (suffix: string, status: 'connected' | 'disconnected') => ({
      suffix,
      status,
      resolvedMac: `AA:00:00:00:${suffix.slice(0, 2)}:${suffix.slice(2)}`,
      resolvedDeviceId: suffix,
      error: null,
    });
    const { cell } = mount({ mode: 'manage', targets: [t('0A01', 'connected'), t('0B02', 'disconnected')] });
    expect(cell(1, 1).readOnly).toBe(true);
    expect(screen.getByText('已连接 AA:00:00:00:0A:01')).toBeTruthy();
    expect((screen.getByLabelText('重连第 1 个 MAC 后四位') as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByLabelText('重连第 2 个 MAC 后四位') as HTMLButtonElement).disabled).toBe(false);
    // nothing differs from the connected targets but the dropped one
    expect((screen.getByText('连接未接入设备') as HTMLButtonElement).disabled).toBe(false);
  });
});
