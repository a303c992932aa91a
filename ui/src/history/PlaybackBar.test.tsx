import { describe, expect, it } from 'vitest';
import { renderToStaticMarkup } from 'react-dom/server';
import { PlaybackBar, type PlaybackBarProps } from './PlaybackBar';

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
});
