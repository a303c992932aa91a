// @vitest-environment jsdom
import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { createFakeBridge, deferred } from '../test/fakeBridge';
import { gridColumns } from './AppLayout';
import { AppRoot } from './AppRoot';
import { createAppSession } from './appSession';
import type { PageRestartNotice } from '../devices/bridge';
import { THEME_STORAGE_KEY } from '../page/theme';
import { createAttachedSensor } from '../devices/attachedSensor';

const stored = [
  { id: 5, name: '气压实验', time: '2026-04-17  08:00' },
  { id: 4, name: 'pH 测试', time: '2026-04-16  20:55' },
];

let errors: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
  localStorage.clear();
});

function mount(handlers: Record<string, unknown> = {}, options: { inShell?: boolean; restart?: PageRestartNotice } = {}) {
  const bridge = createFakeBridge({ log_frontend_metric: null, append_runtime_log: null, take_recovered_window_recordings: { saved: [], failed: [] }, ...handlers });
  const session = createAppSession({ invoke: bridge.invoke, inShell: () => options.inShell ?? true, takeRestartNotice: async () => options.restart ?? null });
  const view = render(
    <StrictMode>
      <AppRoot session={session} />
    </StrictMode>,
  );
  const rowNames = () => screen.queryAllByRole('listitem').map((li) => li.textContent);
  return { bridge, session, view, rowNames, get: session.store.get };
}

const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));

describe('start-up', () => {
  it('shows the demo rows until the load answers, recovering drafts before reading the list, once', async () => {
    const recover = deferred<number>();
    const { bridge, rowNames } = mount({ recover_recording_drafts: () => recover.promise, get_all_experiments: stored });
    expect(rowNames()).toEqual(['565 → 2026-04-16 20:55', '853 → 2026-04-16 15:08', '123 → 2026-04-14 09:41']);
    expect(bridge.commands().filter((c) => c !== 'log_frontend_metric')).toEqual(['recover_recording_drafts']);
    await act(async () => recover.resolve(0));
    await flush();
    expect(rowNames()).toEqual(['气压实验 → 2026-04-17  08:00', 'pH 测试 → 2026-04-16  20:55']);
    expect(bridge.commands().filter((c) => c === 'recover_recording_drafts' || c === 'get_all_experiments')).toEqual(['recover_recording_drafts', 'get_all_experiments']);
    expect(screen.queryByRole('status')).toBeNull(); // 0 recovered: no notice
    expect(screen.getByText('实验名称 - 未选中')).toBeTruthy();
  });

  it('reports recovered drafts in a notice that clears after 3.2 s', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: false });
    mount({ recover_recording_drafts: 2, get_all_experiments: stored });
    await act(() => vi.advanceTimersByTimeAsync(0));
    const notice = screen.getByRole('status');
    expect(notice.textContent).toBe('已恢复 2 条上次未完成的采集记录。');
    expect(notice.dataset.noticeTone).toBe('alert');
    await act(() => vi.advanceTimersByTimeAsync(3199));
    expect(screen.queryByRole('status')).not.toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('tells in the same notice a window recording of the killed run saved from its segments, once the core has saved it', async () => {
    const saved = deferred<{ saved: string[]; failed: string[] }>();
    mount({ recover_recording_drafts: 1, get_all_experiments: stored, take_recovered_window_recordings: () => saved.promise });
    await flush();
    expect(screen.queryByRole('status')).toBeNull();
    await act(async () => saved.resolve({ saved: ['/p/recordings/录屏_1.mp4'], failed: [] }));
    await flush();
    expect(screen.getByRole('status').textContent).toBe('已恢复 1 条上次未完成的采集记录。上次未正常结束的录屏已补存为 录屏_1.mp4，在程序目录的 recordings 文件夹中。');
  });

  it.each([
    [
      'the list read fails',
      { recover_recording_drafts: 0, get_all_experiments: () => Promise.reject('查询实验列表失败: busy') },
      ['recover_recording_drafts', 'get_all_experiments'],
    ],
    ['the recovery fails', { recover_recording_drafts: () => Promise.reject('开启采集草稿恢复事务失败: locked'), get_all_experiments: stored }, ['recover_recording_drafts']],
  ])('when %s the list is empty, nothing selected, no dialog', async (_case, handlers, commands) => {
    const { bridge, rowNames, get } = mount(handlers);
    await flush();
    expect(rowNames()).toEqual([]);
    expect(get()).toMatchObject({ selectedId: null, projectId: '未选中', themeDialog: null });
    expect(bridge.commands().filter((c) => commands.includes(c) || c === 'get_all_experiments')).toEqual(commands);
    expect(errors.mock.calls.some((c) => c[0] === '[get_all_experiments]')).toBe(true);
  });

  it('after a restart of the page says so in an alert, with the recovered recording and the saved window recording', async () => {
    const restart: PageRestartNotice = { status: 'killed', exitCode: 9, windowRecordingPath: '/p/recordings/录屏_1.mp4' };
    mount({ recover_recording_drafts: 1, get_all_experiments: stored }, { restart });
    await flush();
    await flush();
    const alert = screen.getByRole('alertdialog', { name: '界面已重新载入' });
    expect(alert.textContent).toContain('程序界面的渲染进程被系统结束，程序已停止采集、断开传感器并重新载入界面。');
    expect(alert.textContent).toContain('已恢复为 1 条“未完成采集”记录');
    expect(alert.textContent).toContain('正在进行的录屏已保存到：\n/p/recordings/录屏_1.mp4');
    expect(screen.queryByRole('status')).toBeNull(); // the alert says it, not the notice
  });

  it('drops the answer when the root has gone', async () => {
    const list = deferred();
    const { view, get } = mount({ recover_recording_drafts: 0, get_all_experiments: () => list.promise });
    view.unmount();
    await act(async () => list.resolve(stored));
    expect(get().rows.map((r) => r.id)).toEqual(['1', '2', '3']);
  });

  it('keeps the demo rows outside the desktop shell and starts light, saving the mode', () => {
    localStorage.setItem(THEME_STORAGE_KEY, 'dark');
    const { bridge, view } = mount({}, { inShell: false });
    expect(bridge.calls).toEqual([]);
    expect(localStorage.getItem(THEME_STORAGE_KEY)).toBe('light');
    const frame = view.container.querySelector<HTMLElement>('[data-app-frame]')!;
    expect(frame.style.getPropertyValue('--app-bg')).toBe('#F5F6F8');
  });

  it('installs the log bridge once across the strict remount and logs the build tag once', async () => {
    const { bridge } = mount({ recover_recording_drafts: 0, get_all_experiments: [] });
    await flush();
    console.warn('ble probe');
    await flush();
    const forwarded = bridge.calls.filter((c) => c.command === 'append_runtime_log');
    expect(forwarded).toEqual([{ command: 'append_runtime_log', args: { level: 'WARN', module: 'BLE', message: 'ble probe' } }]);
    const metrics = bridge.calls.filter((c) => c.command === 'log_frontend_metric');
    expect(metrics).toEqual([{ command: 'log_frontend_metric', args: { stage: 'app_build', message: 'Quillmoor 0.2.0 / App244-history-heavy-watchdog-generic-ble-event' } }]);
  });
});

describe('notices', () => {
  it('shows a reconnect notice green, any other red, and holds one while the link is lost', async () => {
    vi.useFakeTimers();
    const { session } = mount({}, { inShell: false });
    act(() => session.setters.setDisconnectNotice('传感器1 已自动重连'));
    expect(screen.getByRole('status').dataset.noticeTone).toBe('success');
    act(() => {
      session.services.commitAcquisitionPhase('link_lost');
      session.setters.setDisconnectNotice('传感器连接已断开');
    });
    expect(screen.getByRole('status').dataset.noticeTone).toBe('alert');
    await act(() => vi.advanceTimersByTimeAsync(10000));
    expect(screen.getByRole('status')).toBeTruthy();
    act(() => session.services.commitAcquisitionPhase('running'));
    await act(() => vi.advanceTimersByTimeAsync(3200));
    expect(screen.queryByRole('status')).toBeNull();
  });
});

describe('the discovered-sensor prompt', () => {
  it('shows in the automatic mode only, and "忽略" forgets it and remembers the module', () => {
    const { session, get } = mount({}, { inShell: false });
    act(() => session.setters.setPendingDevicePrompt({ deviceId: 'ble-1', name: 'QM_PH_H_A1B2C3D4E5F6', mac: 'A1:B2:C3:D4:E5:F6' }));
    const prompt = screen.getByRole('dialog', { name: '发现新传感器' });
    expect(within(prompt).getByText('A1:B2:C3:D4:E5:F6')).toBeTruthy();
    act(() => session.setters.setBleConnectionPolicy({ mode: 'precise', targets: [] }));
    expect(screen.queryByRole('dialog', { name: '发现新传感器' })).toBeNull();
    act(() => session.setters.setBleConnectionPolicy({ mode: 'automatic' }));
    fireEvent.click(screen.getByRole('button', { name: '忽略' }));
    expect(get().pendingDevicePrompt).toBeNull();
    expect([...session.refs.ignoredSensorPromptKeysRef.current]).toEqual(['physical:A1B2C3D4E5F6']);
  });
});

describe('the press that clears the selection', () => {
  it.each([
    ['the bare page', (c: HTMLElement) => c.querySelector('[data-app-frame]')!, true],
    ['a grid cell', (c: HTMLElement) => c.querySelector('[data-grid-cell="charts"] section')!, false],
    ['a toolbar button', () => screen.getByRole('button', { name: '截图' }), false],
    [
      'a canvas',
      (c: HTMLElement) => {
        const canvas = document.createElement('canvas');
        c.querySelector('[data-app-frame]')!.appendChild(canvas);
        return canvas;
      },
      false,
    ],
    ['the bare sidebar list', () => screen.getByRole('list', { name: '实验列表' }), true],
  ])('a press on %s', (_case, target, clears) => {
    const { session, view, get } = mount({}, { inShell: false });
    act(() => session.listActions.onSelect(get().rows[0]));
    fireEvent.mouseDown(target(view.container));
    expect(get().selectedId === null).toBe(clears);
  });

  it('keeps the selection while a dialog is open or while collecting', () => {
    const { session, view, get } = mount({}, { inShell: false });
    const page = view.container.querySelector('[data-app-frame]')!;
    act(() => session.listActions.onSelect(get().rows[0]));
    act(() => void session.dialogs.showThemeAlert('t', 'm'));
    fireEvent.mouseDown(page);
    expect(get().selectedId).toBe('1');
    act(() => session.dialogs.closeThemeDialog());
    act(() => session.services.commitAcquisitionPhase('running'));
    fireEvent.mouseDown(page);
    act(() => session.listActions.onSelect(get().rows[1]));
    expect(get().selectedId).toBe('1');
  });
});

describe('sidebar', () => {
  it('renames in place: blank keeps the field, the same name closes it unsent, Enter saves the trimmed text', async () => {
    const { bridge, session } = mount({ rename_experiment: { id: 1, name: '新名', time: '2026-04-16 20:55' } }, { inShell: false });
    const row = () => screen.getAllByRole('listitem')[0];
    const open = () => fireEvent.click(within(row()).getByTitle('修改实验名称'));
    open();
    const field = () => screen.getByRole('textbox', { name: '实验名称' }) as HTMLInputElement;
    expect(field().value).toBe('565');
    expect(field().maxLength).toBe(120);
    fireEvent.change(field(), { target: { value: '   ' } });
    expect(within(row()).getByTitle('保存实验名称')).toHaveProperty('disabled', true);
    fireEvent.keyDown(field(), { key: 'Enter' });
    expect(field()).toBeTruthy();
    fireEvent.change(field(), { target: { value: ' 565 ' } });
    fireEvent.keyDown(field(), { key: 'Enter' });
    expect(screen.queryByRole('textbox', { name: '实验名称' })).toBeNull();
    expect(bridge.calls).toEqual([]);

    open();
    fireEvent.change(field(), { target: { value: ' 新名 ' } });
    fireEvent.keyDown(field(), { key: 'Enter' });
    await flush();
    expect(bridge.calls).toEqual([{ command: 'rename_experiment', args: { expId: 1, name: '新名' } }]);
    expect(screen.queryByRole('textbox', { name: '实验名称' })).toBeNull();
    expect(session.store.get().rows[0].projectId).toBe('新名');
  });

  it('opens the context menu on a right click, selecting the row, and disables deletes while collecting', () => {
    const { session, get } = mount({}, { inShell: false });
    fireEvent.contextMenu(screen.getAllByRole('listitem')[1], { clientX: 40, clientY: 50 });
    expect(get().selectedId).toBe('2');
    const menu = screen.getByRole('menu');
    expect(
      within(menu)
        .getAllByRole('menuitem')
        .map((b) => b.textContent),
    ).toEqual(['另存为 CSV', '删除实验']);
    act(() => session.services.commitAcquisitionPhase('running'));
    expect(screen.getByRole('button', { name: '删除所有实验记录' })).toHaveProperty('disabled', true);
    expect(screen.getByRole('button', { name: '新建' })).toHaveProperty('disabled', true);
  });
});

describe('layout', () => {
  it('the focus layout drops the sidebar and the experiment bar and centres the acquisition buttons', () => {
    const { session, view } = mount({}, { inShell: false });
    // (jsdom does not parse clamp(); the page's own measure is in the end-to-end suite)
    expect(gridColumns(false, false)).toBe('clamp(200px, 13.1vw, 225px) clamp(320px, 25.3vw, 435px) minmax(0, 1fr)');
    expect(screen.getAllByRole('button', { name: '开始采集' })).toHaveLength(1);
    act(() => session.setters.setIsFocusMode(true));
    expect(view.container.querySelector('[data-sidebar-root]')).toBeNull();
    expect(screen.queryByText(/实验名称 -/)).toBeNull();
    expect(view.container.querySelector('[data-panel="playback"]')).toBeNull();
    expect(gridColumns(true, false)).toBe('clamp(330px, 24.5vw, 420px) minmax(0, 1fr)');
    act(() => session.setters.setShowRealtimeTable(true));
    expect(gridColumns(true, true)).toBe('clamp(330px, 24.5vw, 420px) minmax(0, 1fr) clamp(240px, 9.1vw, 320px)');
    expect(view.container.querySelector('[data-grid-cell="table"]')).not.toBeNull();
    expect(view.container.querySelectorAll('[data-selection-protected="true"]')).toHaveLength(3);
  });

  it('refuses settings, reconnect and precise connect while collecting with their alerts', async () => {
    const { session, get } = mount({}, { inShell: false });
    act(() => session.services.commitAcquisitionPhase('running'));
    fireEvent.click(screen.getByRole('button', { name: '按 MAC 精准连接' }));
    expect(get().themeDialog).toMatchObject({
      title: '采集中不可修改连接',
      message: '当前正在采集，不能修改蓝牙连接设置。\n\n请先停止采集后再进行精准连接。',
      tone: 'danger',
    });
    expect(get().macConnectModalOpen).toBe(false);
    expect(screen.getByRole('button', { name: '采集中不能修改设置' })).toHaveProperty('disabled', true);
  });

  it('shows the device row of the selected sensor with its count', () => {
    const bridge = createFakeBridge();
    const session = createAppSession({
      invoke: bridge.invoke,
      inShell: () => false,
      ports: { connectedDeviceName: () => 'pH 传感器1', connectedDeviceMac: () => 'A1:B2:C3:D4:E5:F6', selectedSamplingLabel: () => '10 Hz' },
    });
    render(<AppRoot session={session} />);
    const one = { deviceId: 'a', name: 'QM_PH', mac: '', index: 1, color: '#ef4444', displayDecimals: 2, kind: 'ph' as const, connected: true };
    act(() => {
      session.setters.setConnected(true);
      session.setters.setSensors({ a: one });
    });
    expect(document.querySelector('[data-device-row]')!.textContent).toContain('当前选中设备: pH 传感器1 (A1:B2:C3:D4:E5:F6) (已就绪)');
    act(() => session.setters.setSensors({ a: one, b: { ...one, deviceId: 'b', index: 2 }, c: { ...one, deviceId: 'c', index: 3 } }));
    expect(document.querySelector('[data-device-row]')!.textContent).toContain('(共 3 台)');
    expect(screen.getByRole('button', { name: '新建' })).toHaveProperty('disabled', false);
    // nothing is protocol-ready yet: no start
    expect(screen.getByRole('button', { name: '开始采集' })).toHaveProperty('disabled', true);
  });
});

describe('the sensor panel', () => {
  it('shows a settings report of the selected module as soon as it is taken', () => {
    const { session } = mount({}, { inShell: false });
    const { acq } = session.acquisition;
    act(() => {
      acq.sensors.set(createAttachedSensor({ id: 'ph-1', name: 'QM_PH_H_C0FFEE000001', mac: 'C0:FF:EE:00:00:01' }, 1));
      session.acquisition.selectSensor('ph-1');
    });
    fireEvent.click(screen.getByRole('button', { name: '传感器设置' }));
    const brightness = () => within(screen.getByRole('region', { name: '传感器设置' })).getByText('屏幕亮度').nextElementSibling!.textContent;
    expect(brightness()).toBe('未同步');
    act(() =>
      acq.moduleReports.takeSettings('ph-1', {
        autoRotate: true,
        bleEnabled: true,
        brightnessLevel: 6,
        sleepTimeoutSeconds: 300,
        wakeSensitivity: 2,
        calibration: null,
        raw: { type: 'settings', bri: 6 },
      }),
    );
    expect(brightness()).toBe('全亮');
  });
});

describe('dialogs while collecting', () => {
  it('closes the sampling dialog, settings, fusion editor and a closing sensor dialog; the log viewer stays', () => {
    const { session, get } = mount({}, { inShell: false });
    const open = () =>
      act(() => {
        session.setters.setIsSamplingSettingsOpen(true);
        session.setters.setIsSettingsOpen(true);
        session.setters.setIsSensorFusionModalOpen(true);
        session.setters.setIsRuntimeLogOpen(true);
        session.setters.setSensorModalRequest({ modalId: 'ph-calibration', sensorId: null, behavior: { closeWhenCollecting: true } });
      });
    open();
    act(() => session.services.commitAcquisitionPhase('starting'));
    const closed = { isSamplingSettingsOpen: false, isSettingsOpen: false, isSensorFusionModalOpen: false, sensorModalRequest: null };
    expect(get()).toMatchObject({ ...closed, isRuntimeLogOpen: true });
    open(); // opened again while it runs
    expect(get()).toMatchObject(closed);
    const staying = { modalId: 'pressure-boyle-law', sensorId: null, behavior: { closeWhenCollecting: false } };
    act(() => session.setters.setSensorModalRequest(staying));
    expect(get().sensorModalRequest).toEqual(staying);
  });
});

describe('live and history views', () => {
  it('loads the selected history, none for a fresh experiment, drops loads while collecting and skips once after a stop', () => {
    const load = vi.fn();
    const session = createAppSession({ invoke: createFakeBridge().invoke, inShell: () => false });
    // The history feature installs the real loader; watch the calls in its place.
    session.ports.loadHistoryForExperiment = load;
    render(<AppRoot session={session} />);
    const { setters, refs, services, listActions } = session;
    expect(load).toHaveBeenLastCalledWith(null);
    act(() => listActions.onSelect({ id: '2', projectId: '853', label: '' }));
    expect(load).toHaveBeenLastCalledWith('2');
    expect(screen.getByText('历史回放')).toBeTruthy();

    act(() => {
      refs.freshExperimentIdsRef.current.add('3');
      listActions.onSelect({ id: '3', projectId: '123', label: '' });
    });
    expect(load).toHaveBeenLastCalledWith(null);
    expect(screen.getByText('实时采集')).toBeTruthy();

    load.mockClear();
    act(() => setters.setHistoryLoadPhase('metadata'));
    act(() => services.commitAcquisitionPhase('running'));
    expect(refs.historyLoadRequestVersionRef.current).toBe(1);
    expect(session.store.get().historyLoadPhase).toBe('idle');
    refs.skipNextHistoryReloadRef.current = true;
    act(() => services.commitAcquisitionPhase('idle'));
    expect(load).not.toHaveBeenCalled();
    expect(refs.skipNextHistoryReloadRef.current).toBe(false);
  });
});
