// The toolbar's screenshot and window-recording buttons. The capture is native; this keeps
// the button states honest: busy until the result has been read, one stop at a time, and
// idle again after any failure.
import type { RecordingStartResult, RecordingStopResult } from '../devices/commands';
import { errorText } from '../devices/storeClient';
import type { Invoke } from '../page/rootServices';
import type { ThemeDialogService } from '../page/themeDialogService';

export interface CaptureButtonsDeps {
  invoke: Invoke;
  isRecording: () => boolean;
  recordingBusy: () => boolean;
  setIsRecording: (value: boolean) => void;
  setRecordingBusy: (value: boolean) => void;
  showThemeAlert: ThemeDialogService['showThemeAlert'];
}

export function createCaptureButtons(deps: CaptureButtonsDeps) {
  const { invoke, showThemeAlert } = deps;
  // Set in the same call as the press, so a second press before the next render is refused.
  let busy = false;
  // What the core reported of the running recording, and whether its stop is under way.
  const recording = { id: null as string | null, path: null as string | null, error: null as string | null, stopping: false };

  const clearRecordingRefs = () => {
    recording.id = null;
    recording.path = null;
    recording.error = null;
  };
  const setBusy = (value: boolean) => {
    busy = value;
    deps.setRecordingBusy(value);
  };

  const handleSaveScreenshot = async () => {
    try {
      const path = await invoke('save_app_screenshot');
      await showThemeAlert('截图已保存', `截图已保存到：\n${path}`);
    } catch (error) {
      await showThemeAlert('截图失败', errorText(error), 'danger');
    }
  };

  const stop = async () => {
    if (recording.stopping) return;
    recording.stopping = true;
    setBusy(true);
    try {
      const result: RecordingStopResult = await invoke('stop_window_recording');
      recording.path = result.path;
      await showThemeAlert('录屏已保存', `录屏已保存到：\n${result.path}`);
    } catch (error) {
      await showThemeAlert('录屏失败', errorText(error), 'danger');
    } finally {
      recording.stopping = false;
      clearRecordingRefs();
      deps.setIsRecording(false);
      setBusy(false);
    }
  };

  const handleToggleRecording = async () => {
    if (busy || deps.recordingBusy()) return;
    if (deps.isRecording()) {
      await stop();
      return;
    }
    setBusy(true);
    try {
      const result: RecordingStartResult = await invoke('start_window_recording');
      recording.id = result.recordingId;
      recording.path = result.path;
      recording.error = null;
      deps.setIsRecording(true);
    } catch (error) {
      clearRecordingRefs();
      await showThemeAlert('录屏启动失败', errorText(error), 'danger');
    } finally {
      setBusy(false);
    }
  };

  return { handleSaveScreenshot, handleToggleRecording, recording: (): Readonly<typeof recording> => recording };
}
