// The notices over the page: the top notice, the storage notice that stays while recorded
// samples cannot be stored, the notice that names the file the work went on in once a backup
// took the database file's place, and the discovered-sensor prompt.
import type { PendingDevicePrompt, ThemeMode } from '../page/appState';
import { isReconnectedNotice } from '../page/statusNotices';
import { offersNewDatabaseFile } from '../acquisition/storageProblem';

export interface StatusOverlaysProps {
  notice: string | null;
  storageNotice: string | null;
  themeMode: ThemeMode;
  pendingDevicePrompt: PendingDevicePrompt | null;
  showDevicePrompt: boolean;
  onJoinPendingSensor: () => void;
  onIgnorePendingSensor: () => void;
  // The storage notice's way out of a removed database file.
  onRebuildDatabaseFile: () => void;
  fileSetAsideNotice: string | null;
  onDismissFileSetAside: () => void;
}

export function StatusOverlays(props: StatusOverlaysProps) {
  const { notice, themeMode, pendingDevicePrompt } = props;
  const noticeStyle =
    notice !== null && isReconnectedNotice(notice)
      ? 'border-emerald-500/35 bg-notice-ok-bg text-emerald-200 backdrop-blur-sm'
      : `${themeMode === 'dark' ? 'bg-black' : 'bg-white'} border-acq-stop text-acq-stop`;
  return (
    <>
      {notice !== null && (
        <div
          role="status"
          data-notice-tone={isReconnectedNotice(notice) ? 'success' : 'alert'}
          className={`pointer-events-none fixed left-1/2 top-4 z-notice -translate-x-1/2 rounded-xl border px-4 py-2 text-[12px] shadow-lg ${noticeStyle}`}
        >
          {notice}
        </div>
      )}
      {(props.storageNotice !== null || props.fileSetAsideNotice !== null) && (
        // Low on the page, so the top panel's start and stop buttons stay in sight.
        <div className="pointer-events-none fixed bottom-28 left-1/2 z-notice flex w-full max-w-[44rem] -translate-x-1/2 flex-col gap-2">
          {props.fileSetAsideNotice !== null && (
            <div
              role="alert"
              data-file-set-aside
              className={`rounded-xl border-2 border-amber-500 px-4 py-3 text-[13px] shadow-lg ${themeMode === 'dark' ? 'bg-black text-amber-200' : 'bg-white text-amber-700'}`}
            >
              <div className="font-semibold">本次采集改存到另一个数据库文件</div>
              <div className="mt-1" data-file-set-aside-text>
                {props.fileSetAsideNotice}
              </div>
              <div className="pointer-events-auto mt-2 flex justify-end">
                <button type="button" className="rounded-lg bg-amber-600 px-3 py-1 font-medium text-white hover:opacity-90" onClick={props.onDismissFileSetAside}>
                  知道了
                </button>
              </div>
            </div>
          )}
          {props.storageNotice !== null && (
            <div
              role="alert"
              data-storage-notice
              className={`rounded-xl border-2 border-acq-stop px-4 py-3 text-[13px] shadow-lg ${themeMode === 'dark' ? 'bg-black' : 'bg-white'} text-acq-stop`}
            >
              <div className="font-semibold">采样数据未能保存到数据库</div>
              <div className="mt-1" data-storage-notice-text>
                {props.storageNotice}
              </div>
              {offersNewDatabaseFile(props.storageNotice) && (
                <div className="pointer-events-auto mt-2 flex justify-end">
                  <button type="button" className="rounded-lg bg-acq-stop px-3 py-1 font-medium text-white hover:opacity-90" onClick={props.onRebuildDatabaseFile}>
                    在原处新建数据库文件
                  </button>
                </div>
              )}
            </div>
          )}
        </div>
      )}
      {props.showDevicePrompt && pendingDevicePrompt && (
        <div
          role="dialog"
          aria-label="发现新传感器"
          className="fixed right-6 top-4 z-notice w-full max-w-[24rem] rounded-2xl border border-sky-400/30 bg-notice-prompt-bg p-4 text-sky-100 shadow-lg"
        >
          <div className="font-medium">发现新传感器</div>
          <div className="mt-1">{pendingDevicePrompt.name}</div>
          <div className="font-mono text-[11px] text-sky-200/80">{pendingDevicePrompt.mac}</div>
          <div className="mt-3 flex justify-end gap-2">
            <button type="button" className="rounded-lg border border-sky-400/30 px-3 py-1 text-sky-100 hover:bg-sky-400/10" onClick={props.onIgnorePendingSensor}>
              忽略
            </button>
            <button type="button" className="rounded-lg bg-sky-500 px-3 py-1 text-white hover:bg-sky-400" onClick={props.onJoinPendingSensor}>
              加入
            </button>
          </div>
        </div>
      )}
    </>
  );
}
