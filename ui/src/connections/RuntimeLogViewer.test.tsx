// @vitest-environment jsdom
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import type { EventHandler } from '../devices/bridge';
import type { RuntimeLogEntry } from '../devices/commands';
import { createFakeBridge, deferred } from '../test/fakeBridge';
import { ThemeDialog } from '../shell/ThemeDialog';
import type { ThemeDialogRecord } from '../page/themeDialogService';
import { RuntimeLogViewer, type RuntimeLogPort } from './RuntimeLogViewer';

afterEach(cleanup);

const entry = (id: string, level: string, module: string, message: string): RuntimeLogEntry => ({ id, timestamp: `2026-12-16 09:30:0${id}.000`, level, module, message });

function fakePort(handlers: Record<string, unknown> = {}) {
  const bridge = createFakeBridge({ get_runtime_logs: [entry('1', 'INFO', 'SYSTEM', '运行日志已启动'), entry('2', 'WARN', 'BLE', 'connect_attempt_start')], ...handlers });
  const listeners = new Set<EventHandler<RuntimeLogEntry>>();
  const port: RuntimeLogPort & { copied: string[]; push(e: RuntimeLogEntry): void } = {
    invoke: bridge.invoke,
    listen: async <T,>(_: string, handler: EventHandler<T>) => {
      listeners.add(handler as unknown as EventHandler<RuntimeLogEntry>);
      return () => void listeners.delete(handler as unknown as EventHandler<RuntimeLogEntry>);
    },
    openRuntimeLogDir: vi.fn(async () => {}),
    copied: [],
    copyText: async (text) => void port.copied.push(text),
    push: (e) => act(() => listeners.forEach((l) => l({ event: 'runtime_log_entry', payload: e }))),
  };
  return { port, bridge, listeners };
}

function Host({ port, dialog = null }: { port: RuntimeLogPort; dialog?: ThemeDialogRecord | null }) {
  const [open, setOpen] = useState(true);
  const [appDialog, setAppDialog] = useState(dialog);
  return (
    <>
      <button onClick={() => setOpen((v) => !v)}>toggle</button>
      <RuntimeLogViewer open={open} themeMode="dark" onClose={() => setOpen(false)} port={port} />
      <ThemeDialog dialog={appDialog} input="" themeMode="dark" onInputChange={() => {}} onClose={() => setAppDialog(null)} />
    </>
  );
}

const rows = () => screen.queryAllByText(/2026-12-16/).map((el) => el.parentElement!.textContent);
const footer = () => document.querySelector('[data-log-footer]') as HTMLElement;

describe('RuntimeLogViewer', () => {
  it('shows the held log and live entries, filters them and copies what is shown in the file layout', async () => {
    const { port, bridge } = fakePort();
    render(<Host port={port} />);
    await waitFor(() => expect(rows()).toHaveLength(2));
    expect(bridge.calls[0]).toEqual({ command: 'get_runtime_logs', args: { limit: 2000 } });
    port.push(entry('3', 'ERROR', 'USB', 'USB 有线断开: EIO'));
    expect(screen.getByText('显示 3 / 3 条')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: /INFO/ }));
    fireEvent.change(screen.getByPlaceholderText('搜索日志内容'), { target: { value: 'usb' } });
    expect(rows()).toEqual(['2026-12-16 09:30:03.000ERRORUSBUSB 有线断开: EIO']);
    expect(screen.getByText('显示 1 / 3 条')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '复制当前日志' }));
    await waitFor(() => expect(footer().textContent).toBe('已复制 1 条日志'));
    expect(port.copied).toEqual(['2026-12-16 09:30:03.000 [ERROR] USB        USB 有线断开: EIO']);

    fireEvent.change(screen.getByPlaceholderText('搜索日志内容'), { target: { value: 'nothing like it' } });
    expect(screen.getByText('暂无符合筛选条件的日志')).toBeTruthy();
  });

  it('reports each action in the footer, failures in red, and the core line about the clearing stays', async () => {
    const { port } = fakePort({
      export_runtime_logs: '/opt/q/logs/exports/Quillmoor-runtime-log-export-20261216-093000.log',
      clear_runtime_log_view: () => {
        port.push(entry('9', 'INFO', 'SYSTEM', '已清空当前日志查看器内容；磁盘日志文件保留'));
        return null;
      },
    });
    render(<Host port={port} />);
    await waitFor(() => expect(rows()).toHaveLength(2));
    const press = async (name: string, text: string) => {
      fireEvent.click(screen.getByRole('button', { name }));
      await waitFor(() => expect(footer().textContent).toBe(text));
    };
    await press('导出日志', '日志已导出：/opt/q/logs/exports/Quillmoor-runtime-log-export-20261216-093000.log');
    expect(footer().style.color).not.toBe('rgb(239, 68, 68)');
    await press('打开日志目录', '已打开日志目录');
    expect(port.openRuntimeLogDir).toHaveBeenCalledTimes(1);
    port.openRuntimeLogDir = async () => Promise.reject('目录不存在');
    await press('打开日志目录', '打开日志目录失败：目录不存在');
    expect(footer().style.color).toBe('rgb(239, 68, 68)');
    await press('清空查看器', '已清空当前查看器，磁盘日志文件仍保留');
    expect(rows()).toEqual(['2026-12-16 09:30:09.000INFOSYSTEM已清空当前日志查看器内容；磁盘日志文件保留']);
    fireEvent.click(screen.getByRole('button', { name: '暂停自动滚动' }));
    expect(screen.getByRole('button', { name: '恢复自动滚动' })).toBeTruthy();
  });

  it('ignores a read that answers after closing and a failed read leaves it to live entries', async () => {
    const late = deferred<RuntimeLogEntry[]>();
    const { port, bridge, listeners } = fakePort({ get_runtime_logs: () => late.promise });
    render(<Host port={port} />);
    await waitFor(() => expect(listeners.size).toBe(1));
    fireEvent.click(screen.getByText('toggle'));
    expect(listeners.size).toBe(0);
    bridge.on('get_runtime_logs', () => Promise.reject('运行日志尚未初始化'));
    fireEvent.click(screen.getByText('toggle'));
    await waitFor(() => expect(footer().textContent).toBe('读取运行日志失败：运行日志尚未初始化'));
    await act(async () => late.resolve([entry('1', 'INFO', 'SYSTEM', 'stale')]));
    expect(rows()).toEqual([]);
    await waitFor(() => expect(listeners.size).toBe(1));
    port.push(entry('4', 'INFO', 'BLE', 'live'));
    expect(rows()).toHaveLength(1);
  });

  it('Escape closes only the topmost dialog; an alert above the viewer keeps it open', async () => {
    const { port } = fakePort();
    const alert: ThemeDialogRecord = {
      kind: 'alert',
      title: '低电量',
      message: 'm',
      tone: 'default',
      confirmText: '确定',
      cancelText: '取消',
      placeholder: '',
      requireNonEmpty: false,
    };
    render(<Host port={port} dialog={alert} />);
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.getByRole('alertdialog')).toBeTruthy();
    expect(screen.getByRole('dialog', { name: '运行日志' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '确定' }));
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: '运行日志' })).toBeNull();
  });

  it('closes on a press outside the panel and by its close button', () => {
    const { port } = fakePort();
    render(<Host port={port} />);
    fireEvent.mouseDown(screen.getByRole('dialog', { name: '运行日志' }));
    expect(screen.getByRole('dialog', { name: '运行日志' })).toBeTruthy();
    fireEvent.mouseDown(document.querySelector('[data-dialog="runtime-log"]')!);
    expect(screen.queryByRole('dialog', { name: '运行日志' })).toBeNull();
    fireEvent.click(screen.getByText('toggle'));
    fireEvent.click(screen.getByRole('button', { name: '关闭运行日志' }));
    expect(screen.queryByRole('dialog', { name: '运行日志' })).toBeNull();
  });
});
