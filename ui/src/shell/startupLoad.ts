// The start-up load: recording drafts a crash left behind are completed or removed first,
// and only then is the experiment list read, so an interrupted recording is listed whole. A
// page loaded again after the last one's render process ended says so, and what became of
// the recording; a first page says what was recovered of a killed run, its window recording
// included.
import type { PageRestartNotice } from '../devices/bridge';
import type { RecoveredWindowRecordings } from '../devices/commands';
import { toExperimentListItem, type ExperimentStoreClient } from '../devices/storeClient';
import { NO_SELECTION_NAME, type AppSetters } from '../page/appState';
import type { ThemeDialogService } from '../page/themeDialogService';

export interface StartupLoadDeps {
  store: Pick<ExperimentStoreClient, 'recoverRecordingDrafts' | 'getAllExperiments'>;
  setters: Pick<AppSetters, 'setRows' | 'setSelectedId' | 'setProjectId' | 'setDisconnectNotice'>;
  // false once the root has gone: the answer then changes nothing
  isMounted: () => boolean;
  takeRestartNotice: () => Promise<PageRestartNotice | null>;
  // Answers once the core has finished what a killed run left of a window recording.
  takeRecoveredRecordings: () => Promise<RecoveredWindowRecordings>;
  showThemeAlert: ThemeDialogService['showThemeAlert'];
}

export const recoveredNotice = (count: number) => `已恢复 ${count} 条上次未完成的采集记录。`;

const fileName = (path: string) => path.slice(path.lastIndexOf('/') + 1);

// What the start-up found of a killed run, in one notice; null when there was nothing.
export function startupRecoveryNotice(drafts: number, recordings: RecoveredWindowRecordings): string | null {
  const parts: string[] = [];
  if (drafts > 0) parts.push(recoveredNotice(drafts));
  if (recordings.saved.length > 0) parts.push(`上次未正常结束的录屏已补存为 ${recordings.saved.map(fileName).join('、')}，在程序目录的 recordings 文件夹中。`);
  if (recordings.failed.length > 0) parts.push('上次未正常结束的录屏暂时无法补存，下次启动时会再试。');
  return parts.length > 0 ? parts.join('') : null;
}

export const PAGE_RESTART_TITLE = '界面已重新载入';

const ENDED_AS: Record<PageRestartNotice['status'], string> = {
  crashed: '崩溃',
  killed: '被系统结束',
  abnormal: '异常退出',
  normal: '意外退出',
  unknown: '意外退出',
};

// The alert's text: what ended, what the program did, and where the recording went.
export function pageRestartMessage(notice: PageRestartNotice, recovered: number): string {
  const lines = [`程序界面的渲染进程${ENDED_AS[notice.status] ?? ENDED_AS.unknown}，程序已停止采集、断开传感器并重新载入界面。`];
  if (recovered > 0) {
    lines.push(`中断的采集中已写入数据库的数据已恢复为 ${recovered} 条“未完成采集”记录，可在实验记录中查看；界面中尚未写入数据库的数据无法找回。`);
  } else {
    lines.push('没有中断的采集需要恢复。');
  }
  if (notice.windowRecordingPath) lines.push(`正在进行的录屏已保存到：\n${notice.windowRecordingPath}`);
  if (notice.windowRecordingError) lines.push(`正在进行的录屏未能保存：${notice.windowRecordingError}`);
  lines.push('请重新连接传感器后继续。');
  return lines.join('\n');
}

export async function runStartupLoad({ store, setters, isMounted, takeRestartNotice, takeRecoveredRecordings, showThemeAlert }: StartupLoadDeps): Promise<void> {
  try {
    const recovered = await store.recoverRecordingDrafts();
    const rows = await store.getAllExperiments();
    if (!isMounted()) return;
    setters.setRows(rows.map(toExperimentListItem));
    setters.setSelectedId(null);
    setters.setProjectId(NO_SELECTION_NAME);
    const restart = await takeRestartNotice().catch((error: unknown) => {
      console.error('[take_restart_notice]', error);
      return null;
    });
    if (!isMounted()) return;
    if (restart) {
      void showThemeAlert(PAGE_RESTART_TITLE, pageRestartMessage(restart, recovered), 'danger');
      return;
    }
    // After the list: saving a long recording from its segments may take a while.
    const recordings = await takeRecoveredRecordings().catch((error: unknown) => {
      console.error('[take_recovered_window_recordings]', error);
      return { saved: [], failed: [] };
    });
    if (!isMounted()) return;
    const notice = startupRecoveryNotice(recovered, recordings);
    if (notice) setters.setDisconnectNotice(notice);
  } catch (error) {
    console.error('[get_all_experiments]', error);
    if (!isMounted()) return;
    setters.setRows([]);
    setters.setSelectedId(null);
    setters.setProjectId(NO_SELECTION_NAME);
  }
}
