// The playback strip under the charts: play/pause, reset, speed, position, slider, duration.
import { DisabledReason } from '../devices/DisabledReason';
import { SPEED_LABELS } from './playbackClock';

export interface PlaybackBarProps {
  positionSec: number;
  durationSec: number;
  speedLabel: string;
  isPlaying: boolean;
  disabled?: boolean;
  // what the greyed controls say where the pointer rests
  disabledReason?: string | null;
  onPlayToggle: () => void;
  onPlaybackReset: () => void;
  onPositionChange: (seconds: number) => void;
  onSpeedChange: (label: string) => void;
}

const seconds = (v: number) => `${(Number.isFinite(v) ? v : 0).toFixed(1)} s`;

const icon = 'h-4 w-4';
const PlayIcon = () => (
  <svg viewBox="0 0 24 24" className={icon} fill="currentColor" aria-hidden="true">
    <path d="M8 5.5v13l10.5-6.5z" />
  </svg>
);
const PauseIcon = () => (
  <svg viewBox="0 0 24 24" className={icon} fill="currentColor" aria-hidden="true">
    <rect x="6.5" y="5" width="4" height="14" rx="1" />
    <rect x="13.5" y="5" width="4" height="14" rx="1" />
  </svg>
);
const ResetIcon = () => (
  <svg viewBox="0 0 24 24" className={icon} fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
    <path d="M4 12a8 8 0 1 0 2.3-5.7M4 4v4.5h4.5" strokeLinecap="round" strokeLinejoin="round" />
  </svg>
);

const button =
  'flex h-9 w-9 items-center justify-center rounded-full border border-th-control-border bg-th-control text-th-control-icon ' +
  'hover:bg-th-control-hover disabled:cursor-not-allowed disabled:opacity-40';

export function PlaybackBar(props: PlaybackBarProps) {
  const disabled = props.disabled ?? false;
  const label = props.isPlaying ? '暂停' : '播放';
  const reason = disabled ? (props.disabledReason ?? null) : null;
  const sliderDisabled = disabled || !(props.durationSec > 0);
  return (
    <section data-panel="playback" className="mt-4 flex h-16 shrink-0 items-center gap-4 rounded-panel border border-th-border bg-th-surface px-6 text-th-secondary shadow-panel">
      <DisabledReason reason={reason}>
        <button type="button" className={button} aria-label={label} title={reason ? undefined : label} disabled={disabled} onClick={props.onPlayToggle}>
          {props.isPlaying ? <PauseIcon /> : <PlayIcon />}
        </button>
      </DisabledReason>
      <DisabledReason reason={reason}>
        <button type="button" className={button} aria-label="重置回放" title={reason ? undefined : '重置回放'} disabled={disabled} onClick={props.onPlaybackReset}>
          <ResetIcon />
        </button>
      </DisabledReason>
      <label className="flex items-center gap-2 whitespace-nowrap">
        <span>倍速</span>
        <DisabledReason reason={reason} className="[&>select:disabled]:pointer-events-none">
          <select
            className="h-8 rounded-lg border border-th-control-border bg-th-control px-2 text-th-control-text disabled:opacity-40"
            value={props.speedLabel}
            disabled={disabled}
            onChange={(e) => props.onSpeedChange(e.target.value)}
          >
            {SPEED_LABELS.map((s) => (
              <option key={s} value={s}>
                {s}
              </option>
            ))}
          </select>
        </DisabledReason>
      </label>
      <span data-playback-position className="w-20 text-right tabular-nums text-th-primary">
        {seconds(props.positionSec)}
      </span>
      <DisabledReason reason={sliderDisabled ? reason : null} className="min-w-0 flex-1 [&>input:disabled]:pointer-events-none">
        <input
          type="range"
          aria-label="回放进度"
          className="sci-range-outline w-full min-w-0"
          min={0}
          max={Math.max(0, props.durationSec)}
          step={0.1}
          value={Math.min(Math.max(0, props.positionSec), Math.max(0, props.durationSec))}
          disabled={sliderDisabled}
          onChange={(e) => props.onPositionChange(Number(e.target.value))}
        />
      </DisabledReason>
      <span data-playback-duration className="w-20 tabular-nums">
        {seconds(props.durationSec)}
      </span>
    </section>
  );
}
