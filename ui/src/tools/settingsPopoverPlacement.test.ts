import { describe, expect, it } from 'vitest';
import { settingsPopoverPosition, usbEntryStatusText } from './settingsPopoverPlacement';

describe('settings popover', () => {
  it.each([
    [null, { top: 88, right: 24 }],
    [
      { top: 12, left: 1800, width: 40, height: 36 },
      { top: 58, right: 80 },
    ],
    [
      { top: 12, left: 1890, width: 40, height: 36 },
      { top: 58, right: 20 },
    ],
  ])('anchored at %o sits at %o in a 1920 px window', (anchor, position) => {
    expect(settingsPopoverPosition(anchor, 1920)).toEqual(position);
  });

  it.each([
    [true, 'idle', '采集中不可切换'],
    [true, 'connecting', '正在连接'],
    [true, 'reconnecting', '正在连接'],
    [false, 'idle', '正在连接'],
  ])('USB line when disabled %s in %s', (disabled, status, text) => {
    expect(usbEntryStatusText(disabled, status, '正在连接')).toBe(text);
  });
});
