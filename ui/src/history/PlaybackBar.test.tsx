import { describe, expect, it } from 'vitest';
import { renderToStaticMarkup } from 'react-dom/server';
import { PlaybackBar, type PlaybackBarProps } from './PlaybackBar';
import { playbackDisabledReason } from './playbackReason';

const props = (fields: Partial<PlaybackBarProps> = {}): PlaybackBarProps => ({
  positionSec: 3.25,
  durationSec: 12,
  speedLabel: '2 X',
  isPlaying: false,
  onPlayToggle: () => undefined,
  onPlaybackReset: () => undefined,
  onPositionChange: () => undefined,
  onSpeedChange: () => undefined,
  ...fields,
});

describe('playback bar', () => {
  it('shows its controls, the position and the duration', () => {
    const html = renderToStaticMarkup(<PlaybackBar {...props()} />);
    for (const text of ['aria-label="播放"', 'aria-label="重置回放"', '倍速', '1 X', '4 X', 'aria-label="回放进度"', 'sci-range-outline', '3.3 s', '12.0 s']) {
      expect(html).toContain(text);
    }
    expect(html).not.toMatch(/disabled=""/);
    expect(renderToStaticMarkup(<PlaybackBar {...props({ isPlaying: true })} />)).toContain('aria-label="暂停"');
  });

  it('disables everything when asked, and the slider while there is nothing to play', () => {
    expect(renderToStaticMarkup(<PlaybackBar {...props({ disabled: true })} />).match(/disabled=""/g)).toHaveLength(4);
    expect(renderToStaticMarkup(<PlaybackBar {...props({ durationSec: 0 })} />).match(/disabled=""/g)).toHaveLength(1);
  });

  it('says why it is greyed on every control, and nothing while usable', () => {
    const reason = '当前实验还没有采样数据：开始采集并记录后可回放，或选择含数据的实验。';
    const html = renderToStaticMarkup(<PlaybackBar {...props({ disabled: true, disabledReason: reason })} />);
    expect(html.split(`data-disabled-reason="${reason}"`)).toHaveLength(5);
    expect(renderToStaticMarkup(<PlaybackBar {...props({ disabledReason: reason })} />)).not.toContain('data-disabled-reason');
  });

  it.each([
    // [collecting, experiment open, duration, load phase, reason]
    [true, true, 12, 'idle', '采集中不能回放，结束采集后可回放。'],
    [false, true, 12, 'metadata', '正在读取实验数据，读取完成后可回放。'],
    [false, true, 0, 'idle', '当前实验还没有采样数据：开始采集并记录后可回放，或选择含数据的实验。'],
    [false, false, 0, 'idle', '请在左侧实验列表中选择一个含数据的实验，再回放。'],
    [false, true, 12, 'idle', null],
  ] as const)('collecting %s, an experiment open %s, %s s, loading "%s": %s', (isCollecting, experimentSelected, durationSec, loadPhase, reason) => {
    expect(playbackDisabledReason({ isCollecting, experimentSelected, durationSec, loadPhase })).toBe(reason);
  });
});
