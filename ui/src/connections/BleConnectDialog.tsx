// The "蓝牙配置" dialog: the radar while it scans or connects, the tick list while the user
// chooses. It only renders its controller's view; the controller does the work.
import { useSyncExternalStore } from 'react';
import { Bluetooth, BluetoothOff, X } from 'lucide-react';
import type { BleConnectDialogController } from './bleConnectDialog';

const swallow = (event: React.SyntheticEvent) => event.stopPropagation();

export function BleConnectDialog({ controller }: { controller: BleConnectDialogController }) {
  const v = useSyncExternalStore(controller.subscribe, controller.getSnapshot);
  if (!v.open) return null;
  const tickedCount = v.devices.filter((d) => v.ticked[d.id]).length;
  // A connect error and a scan error are two facts: both lines show.
  const error = [v.connectError, v.scanError].filter(Boolean).join('\n') || null;
  const searching = v.phase === 'connecting' || !v.scanStopped;
  return (
    // Held at a fixed height from the top, not centred: the body grows as scan answers show, and
    // the × must not move under the pointer while it does.
    <div
      className="fixed inset-0 z-dialog flex items-start justify-center bg-black/40 p-4 pt-[12vh]"
      onMouseDown={(e) => {
        swallow(e);
        if (e.target === e.currentTarget) controller.cancel();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label="蓝牙配置"
        className="w-full max-w-[30rem] overflow-hidden rounded-dialog bg-white text-slate-800 shadow-dialog"
        onMouseDown={swallow}
      >
        <div className="flex items-center gap-2 bg-emerald-600 px-5 py-3 text-white">
          <Bluetooth size={18} aria-hidden />
          <h2 className="flex-1 text-[15px] font-semibold">蓝牙配置</h2>
          <button type="button" aria-label="关闭" className="rounded-full p-1 hover:bg-white/20" onClick={() => controller.cancel()}>
            <X size={18} />
          </button>
        </div>
        {v.phase === 'choosing' ? (
          <div className="px-5 py-4">
            <p className="text-[13px] text-slate-600">已发现 {v.devices.length} 台支持的传感器设备，请勾选需要接入的设备</p>
            {error && <p className="mt-2 whitespace-pre-line text-[12px] text-red-600">{error}</p>}
            <ul className="mt-3 max-h-64 space-y-2 overflow-y-auto">
              {v.devices.length === 0 && <li className="py-6 text-center text-[13px] text-slate-400">未发现支持的传感器设备</li>}
              {v.devices.map((d) => (
                <li key={d.id}>
                  <label className="flex cursor-pointer items-center gap-3 rounded-xl border border-slate-200 px-3 py-2 hover:bg-slate-50">
                    <div className="min-w-0 flex-1">
                      <div className="truncate text-[13px] font-medium">{d.name}</div>
                      <div className="font-mono text-[11px] text-slate-500">{d.mac}</div>
                    </div>
                    <input
                      type="checkbox"
                      className="h-4 w-4 accent-emerald-600"
                      checked={!!v.ticked[d.id]}
                      disabled={v.busy}
                      onChange={() => controller.toggle(d.id)}
                      aria-label={d.name}
                    />
                  </label>
                </li>
              ))}
            </ul>
            <div className="bt-confirm-slide mt-4 flex justify-end">
              <button
                type="button"
                className="rounded-xl bg-emerald-600 px-4 py-2 text-[13px] font-medium text-white hover:bg-emerald-500 disabled:cursor-not-allowed disabled:opacity-40"
                disabled={tickedCount === 0 || v.busy}
                onClick={() => controller.confirm()}
              >
                {tickedCount ? `确认接入 (${tickedCount})` : '确认接入'}
              </button>
            </div>
          </div>
        ) : (
          <div className="flex flex-col items-center px-5 py-8">
            <div className="relative flex h-28 w-28 items-center justify-center" aria-hidden>
              {searching ? (
                <>
                  <span className="bt-radar-ring absolute inset-0 rounded-full border-2 border-emerald-400" />
                  <span className="bt-radar-ring bt-radar-ring--delay absolute inset-0 rounded-full border-2 border-emerald-400" />
                  <Bluetooth size={34} className="text-emerald-600" />
                </>
              ) : (
                <>
                  <span className="absolute inset-0 rounded-full border-2 border-slate-300" />
                  <BluetoothOff size={34} className="text-slate-400" />
                </>
              )}
            </div>
            <p className="mt-5 text-[14px] font-medium">
              {v.phase === 'connecting'
                ? v.label
                  ? `正在接入设备：${v.label}...`
                  : '正在接入设备...'
                : !searching
                  ? '蓝牙搜寻已停止'
                  : v.reconnectMode
                    ? '正在稳定扫描并准备批量重连...'
                    : '正在搜寻 设备'}
            </p>
            {v.phase === 'connecting' && (
              <p className="mt-1 text-[12px] text-slate-500">
                已接入 {v.connectedCount} / {v.attemptSize} 台
              </p>
            )}
            {error && <p className="mt-3 whitespace-pre-line text-center text-[12px] text-amber-600">{error}</p>}
          </div>
        )}
      </div>
    </div>
  );
}
