import { describe, expect, it } from 'vitest';
import { createFakeBridge, deferred } from '../test/fakeBridge';
import { createAppSession } from './appSession';

function setup(handlers: Record<string, unknown>) {
  const bridge = createFakeBridge(handlers);
  const s = createAppSession({ invoke: bridge.invoke, inShell: () => true });
  const flush = () => new Promise((r) => setTimeout(r, 0));
  return { ...s, bridge, get: s.store.get, flush };
}

describe('capture buttons', () => {
  it('a double press starts one recording; busy clears only after the failure alert is closed', async () => {
    const start = deferred();
    const s = setup({ start_window_recording: () => start.promise });
    const first = s.capture.handleToggleRecording();
    void s.capture.handleToggleRecording();
    start.reject('已有录屏正在进行，请先停止当前录屏');
    await s.flush();
    expect(s.get().themeDialog).toMatchObject({ title: '录屏启动失败', message: '已有录屏正在进行，请先停止当前录屏', tone: 'danger' });
    expect(s.get().recordingBusy).toBe(true);
    s.dialogs.closeThemeDialog();
    await first;
    expect(s.get()).toMatchObject({ recordingBusy: false, isRecording: false });
    expect(s.bridge.commands()).toEqual(['start_window_recording']);
  });

  it('stops once, keeps the button busy and red until the saved alert is closed', async () => {
    const stop = deferred();
    const s = setup({
      start_window_recording: { recordingId: 'r1', path: '/rec/a.mp4', fps: 30 },
      stop_window_recording: () => stop.promise,
    });
    await s.capture.handleToggleRecording();
    expect(s.get()).toMatchObject({ isRecording: true, recordingBusy: false });
    expect(s.capture.recording().id).toBe('r1');

    const stopping = s.capture.handleToggleRecording();
    void s.capture.handleToggleRecording(); // ignored: a stop is in flight
    stop.resolve({ path: '/rec/a.mp4', durationMs: 4000 });
    await s.flush();
    expect(s.get().themeDialog?.message).toBe('录屏已保存到：\n/rec/a.mp4');
    expect(s.get()).toMatchObject({ isRecording: true, recordingBusy: true });
    s.dialogs.closeThemeDialog();
    await stopping;
    expect(s.get()).toMatchObject({ isRecording: false, recordingBusy: false });
    expect(s.capture.recording().id).toBeNull();
    expect(s.bridge.commands()).toEqual(['start_window_recording', 'stop_window_recording']);
  });

  it('a failed stop ends idle', async () => {
    const s = setup({
      start_window_recording: { recordingId: 'r1', path: '/rec/a.mp4', fps: 30 },
      stop_window_recording: () => Promise.reject('合并录屏分段失败: disk full'),
    });
    await s.capture.handleToggleRecording();
    const stopping = s.capture.handleToggleRecording();
    await s.flush();
    expect(s.get().themeDialog).toMatchObject({ title: '录屏失败', message: '合并录屏分段失败: disk full' });
    s.dialogs.closeThemeDialog();
    await stopping;
    expect(s.get()).toMatchObject({ isRecording: false, recordingBusy: false });
    expect(s.capture.recording().stopping).toBe(false);
  });

  it('reports the screenshot path on its own line, or the failure', async () => {
    const s = setup({ save_app_screenshot: '/shots/Quillmoor_1.png' });
    const shot = s.capture.handleSaveScreenshot();
    await s.flush();
    expect(s.get().themeDialog).toMatchObject({ title: '截图已保存', message: '截图已保存到：\n/shots/Quillmoor_1.png' });
    s.dialogs.closeThemeDialog();
    await shot;
    s.bridge.on('save_app_screenshot', () => Promise.reject(new Error('窗口不可见')));
    const failed = s.capture.handleSaveScreenshot();
    await s.flush();
    expect(s.get().themeDialog).toMatchObject({ title: '截图失败', message: '窗口不可见', tone: 'danger' });
    s.dialogs.closeThemeDialog();
    await failed;
  });
});
