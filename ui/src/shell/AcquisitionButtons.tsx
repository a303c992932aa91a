// Start, pause/resume and stop of an acquisition: three square buttons whose colours tell
// the phase at a glance.
import { Pause, Play, Square } from 'lucide-react';
import { DisabledReason } from '../devices/DisabledReason';

export interface AcquisitionButtonsProps {
  isCollecting: boolean;
  isCollectingPaused: boolean;
  // The start is still settling: a pause then would be lost, so the button waits for it.
  isStarting: boolean;
  canStart: boolean;
  // What each greyed button says where the pointer rests.
  reasons: { start: string | null; pause: string | null; stop: string | null };
  onStart: () => void;
  onTogglePause: () => void;
  onStop: () => void;
}

const base = 'flex h-14 w-14 items-center justify-center rounded-acq border-2 bg-th-strong transition-transform active:scale-95 disabled:cursor-not-allowed';
const neutral = 'border-th-control-border text-acq-neutral';

export function AcquisitionButtons(props: AcquisitionButtonsProps) {
  const { isCollecting, isCollectingPaused, isStarting, canStart } = props;
  const pausable = isCollecting && !isStarting;
  const startable = !isCollecting && canStart;
  const startColours = startable ? 'border-acq-run text-acq-run' : neutral;
  const pauseColours = isCollectingPaused ? 'border-acq-pause text-acq-pause' : pausable ? 'border-acq-run text-acq-run' : `${neutral} opacity-35`;
  const stopColours = isCollecting ? 'border-acq-stop text-acq-stop' : `${neutral} opacity-35`;
  return (
    <div className="flex items-center justify-center gap-3">
      <DisabledReason reason={isCollecting || !canStart ? props.reasons.start : null}>
        <button
          type="button"
          aria-label="开始采集"
          aria-pressed={isCollecting}
          title={isCollecting ? '正在采集' : '开始采集'}
          disabled={isCollecting || !canStart}
          onClick={props.onStart}
          className={`${base} ${startColours} ${!isCollecting && !canStart ? 'opacity-35' : ''}`}
        >
          <Play size={22} />
        </button>
      </DisabledReason>
      <DisabledReason reason={pausable ? null : props.reasons.pause}>
        <button
          type="button"
          aria-label={isCollectingPaused ? '继续记录' : '暂停记录'}
          aria-pressed={isCollectingPaused}
          title={isCollectingPaused ? '继续接收曲线数据' : isStarting ? '正在启动采集，稍后可暂停' : '暂停曲线记录，连接与卡片数据保持运行'}
          disabled={!pausable}
          onClick={props.onTogglePause}
          className={`${base} ${pauseColours}`}
        >
          <Pause size={22} />
        </button>
      </DisabledReason>
      <DisabledReason reason={isCollecting ? null : props.reasons.stop}>
        <button
          type="button"
          aria-label="结束采集"
          title={isCollecting ? '结束采集' : '尚未开始采集'}
          disabled={!isCollecting}
          onClick={props.onStop}
          className={`${base} ${stopColours}`}
        >
          <Square size={20} />
        </button>
      </DisabledReason>
    </div>
  );
}
