import { describe, expect, it } from 'vitest';
import { createAppSession } from './appSession';
import { playbackControls, preciseConnectView, settingsPopoverStatus } from './rootViewProps';

describe('settings popover status', () => {
  const device = { deviceId: 'd', name: 'QM_PH', mac: 'A1' };
  it.each([
    [{ activeTransport: 'usb', isCollecting: true, usbStatus: 'idle', otaBleDevices: [device] }, '当前为 USB 模式，请先切回 BLE', true, true],
    [{ activeTransport: 'ble', isCollecting: true, usbStatus: 'idle', otaBleDevices: [device] }, '采集中不可升级', true, true],
    [{ activeTransport: 'ble', isCollecting: false, usbStatus: 'connecting', otaBleDevices: [] }, '暂无已连接 BLE 设备', true, true],
    [{ activeTransport: 'ble', isCollecting: false, usbStatus: 'idle', otaBleDevices: [device, device] }, '可升级 2 台已连接 BLE 设备', false, false],
  ] as const)('%j → %s', (input, text, otaDisabled, usbDisabled) => {
    const status = settingsPopoverStatus({ ...input, otaBleDevices: [...input.otaBleDevices] });
    expect(status).toMatchObject({ otaStatusText: text, otaDisabled, usbDisabled, usbEnabled: input.activeTransport === 'usb' });
  });

  it('gives the precise panel its mode', () => {
    expect(preciseConnectView({ mode: 'automatic', targets: [1] }, true)).toEqual({ preciseTargetViews: [], preciseMacModalMode: 'edit' });
    expect(preciseConnectView({ mode: 'precise', targets: [1] }, true).preciseMacModalMode).toBe('searching');
    expect(preciseConnectView({ mode: 'precise' }, false)).toEqual({ preciseTargetViews: [], preciseMacModalMode: 'manage' });
  });
});

describe('playback bar', () => {
  it('rewinds to 0 when play is pressed at the end, and does nothing while disabled', () => {
    const s = createAppSession({ invoke: async () => null, inShell: () => false });
    s.setters.setHistoryDurationSec(12);
    s.refs.playbackPosRef.current = 12;
    s.setters.setPlaybackPos(12);
    playbackControls(s.store.get(), s.refs.playbackPosRef, s.setters).onPlayToggle();
    expect(s.store.get()).toMatchObject({ playbackPos: 0, playbackPlaying: true });

    s.setters.setPlaybackPlaying(false);
    s.setters.setHistoryLoadPhase('loading');
    const loading = playbackControls(s.store.get(), s.refs.playbackPosRef, s.setters);
    expect(loading.disabled).toBe(true);
    loading.onPlayToggle();
    expect(s.store.get().playbackPlaying).toBe(false);
  });
});
