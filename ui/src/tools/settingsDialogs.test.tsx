// @vitest-environment jsdom
import { StrictMode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { BridgeClient, EventHandler } from '../devices/bridge';
import { createFakeBridge } from '../test/fakeBridge';
import { SettingsPopover, type SettingsPopoverProps } from './SettingsPopover';
import { OtaUpdateDialog } from './OtaUpdateDialog';
import { otaDevicesOf, otaEntryState } from './otaEntry';

afterEach(cleanup);

function popover(extra: Partial<SettingsPopoverProps> = {}) {
  const props: SettingsPopoverProps = {
    open: true,
    themeMode: 'dark',
    anchorRect: { top: 12, left: 1800, width: 40, height: 36 },
    onClose: vi.fn(),
    onThemeModeChange: vi.fn(),
    usbEnabled: false,
    usbStatus: 'idle',
    usbStatusText: 'USB 有线未启用',
    onUsbEnabledChange: vi.fn(),
    onOpenOtaUpgrade: vi.fn(),
    onOpenRuntimeLog: vi.fn(),
    ...extra,
  };
  render(<SettingsPopover {...props} />);
  return props;
}

const entry = (name: string) => document.querySelector(`[data-settings-entry="${name}"]`) as HTMLElement;
const openIn = (name: string) => entry(name).querySelector('button') as HTMLButtonElement;

describe('settings popover', () => {
  it('sits on its layer under its button and closes on Escape and on the bare layer only', () => {
    const p = popover();
    const layer = document.querySelector('[data-popover="settings"]') as HTMLElement;
    expect(layer.classList).toContain('z-settings-popover');
    const panel = document.querySelector('[data-settings-panel]') as HTMLElement;
    expect(panel.style).toMatchObject({ top: '58px', width: '320px' });
    fireEvent.mouseDown(panel);
    expect(p.onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(layer);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(p.onClose).toHaveBeenCalledTimes(2);
  });

  it('routes its entries; the firmware entry refuses while disabled and says why', () => {
    const p = popover({ otaDisabled: true, otaStatusText: '当前为 USB 模式，请先切回 BLE', usbStatus: 'error', usbStatusText: '连接失败' });
    fireEvent.click(screen.getByRole('button', { name: '浅色' }));
    fireEvent.click(openIn('runtime-log'));
    fireEvent.click(screen.getByRole('switch', { name: 'USB 有线' }));
    expect([p.onThemeModeChange, p.onOpenRuntimeLog, p.onUsbEnabledChange].map((f) => vi.mocked(f as () => void).mock.calls)).toEqual([[['light']], [[]], [[true]]]);
    expect(openIn('ota').disabled).toBe(true);
    fireEvent.click(openIn('ota'));
    expect(p.onOpenOtaUpgrade).not.toHaveBeenCalled();
    expect(entry('ota').textContent).toContain('当前为 USB 模式，请先切回 BLE');
    expect((entry('usb').querySelector('div:last-child') as HTMLElement).style.color).toBe('rgb(248, 113, 113)');
  });

  it.each([
    ['usb', false, 1, { otaDisabled: true, otaStatusText: '当前为 USB 模式，请先切回 BLE' }],
    ['ble', true, 1, { otaDisabled: true, otaStatusText: '采集中不可升级' }],
    ['ble', false, 0, { otaDisabled: true, otaStatusText: '暂无已连接 BLE 设备' }],
    ['ble', false, 2, { otaDisabled: false, otaStatusText: '可升级 2 台已连接 BLE 设备' }],
  ] as const)('entry on %s, collecting %s, %i devices', (transport, collecting, n, expected) => {
    const devices = Array.from({ length: n }, (_, i) => ({ deviceId: `d${i}`, name: 'QM_PH', mac: `m${i}` }));
    expect(otaEntryState({ transport, collecting, devices })).toEqual(expected);
  });

  it('offers connected Bluetooth modules whose driver can update', () => {
    const s = (deviceId: string, name: string, connected = true) => ({ deviceId, name, mac: 'AA:00', connected });
    const drivers: Record<string, boolean> = { ph: true, none: false };
    const offered = otaDevicesOf([s('a', 'ph'), s('usb-b', 'ph'), s('c', 'ph', false), s('d', 'none'), s('e', 'unknown')], (x) =>
      x.name in drivers ? { capabilities: { ota: drivers[x.name] } } : null,
    );
    expect(offered.map((d) => d.deviceId)).toEqual(['a']);
  });
});

describe('firmware update dialog', () => {
  function fakeListen() {
    const handlers = new Map<string, Set<EventHandler>>();
    const listen: BridgeClient['listen'] = async (name, handler) => {
      if (!handlers.has(name)) handlers.set(name, new Set());
      handlers.get(name)!.add(handler as EventHandler);
      return () => void handlers.get(name)!.delete(handler as EventHandler);
    };
    const emit = (name: string, payload: unknown) => handlers.get(name)?.forEach((h) => h({ event: name, payload }));
    return { listen, emit, count: (name: string) => handlers.get(name)?.size ?? 0 };
  }

  it('takes a .bin file, runs the transfer for the chosen module and cannot close while busy', async () => {
    const bridge = createFakeBridge({ stop_ble_scan: null, start_ble_scan: null, send_ble_command: null, send_ble_bytes: null });
    const events = fakeListen();
    const onClose = vi.fn();
    const devices = [
      { deviceId: 'A', name: 'QM_PH_A', mac: 'AA:01' },
      { deviceId: 'B', name: 'QM_BP_B', mac: 'AA:02' },
    ];
    render(
      <StrictMode>
        <OtaUpdateDialog open devices={devices} onClose={onClose} invoke={bridge.invoke} listen={events.listen} />
      </StrictMode>,
    );
    const start = screen.getByRole('button', { name: '开始升级' }) as HTMLButtonElement;
    expect(start.disabled).toBe(true);
    const input = document.querySelector('input[type=file]') as HTMLInputElement;
    expect(input.accept).toBe('.bin,application/octet-stream');
    fireEvent.change(screen.getByRole('combobox'), { target: { value: 'B' } });
    const file = new File([new Uint8Array(300)], 'fw.bin', { type: 'application/octet-stream' });
    await act(async () => void fireEvent.change(input, { target: { files: [file] } }));
    expect(document.querySelector('[data-ota-message]')!.textContent).toBe('已选择 fw.bin');
    expect(screen.getByText('文件大小 300 B')).toBeTruthy();

    await act(async () => void fireEvent.click(start));
    expect((screen.getByRole('button', { name: '关闭' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: '关闭 OTA 升级弹窗' }));
    expect(onClose).not.toHaveBeenCalled();
    // One subscription each, even under StrictMode; an event of the other module is ignored.
    expect([events.count('ble_ota_event'), events.count('ble_connection_state')]).toEqual([1, 1]);
    await act(async () => events.emit('ble_ota_event', { deviceId: 'A', payload: { event: 'ota_ready' } }));
    expect(bridge.commands()).not.toContain('send_ble_bytes');
    await act(async () => events.emit('ble_ota_event', { deviceId: 'B', payload: { event: 'ota_ready', chunk_size: 512 } }));
    await act(async () => events.emit('ble_ota_event', { deviceId: 'B', payload: { event: 'ota_done' } }));
    expect(bridge.calls.filter((c) => c.command === 'send_ble_bytes').map((c) => (c.args as { data: number[] }).data.length)).toEqual([301]);
    expect(document.querySelector('[data-ota-message]')!.textContent).toBe('升级完成，等待传感器重启');
    expect(document.querySelector('[data-ota-progress]')!.textContent).toBe('100%');
    expect(screen.getByText('目标设备：QM_BP_B [AA:02]')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '关闭' }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
