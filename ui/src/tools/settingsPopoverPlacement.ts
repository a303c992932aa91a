// Where the settings popover sits under its toolbar button, and its USB entry's status line.

export interface AnchorRect {
  top: number;
  left: number;
  width: number;
  height: number;
}

export const SETTINGS_POPOVER_WIDTH = 320;
const GAP = 10;
const EDGE_MARGIN = 20;

export function settingsPopoverPosition(anchor: AnchorRect | null | undefined, windowWidth: number): { top: number; right: number } {
  if (!anchor) return { top: 88, right: 24 };
  return {
    top: anchor.top + anchor.height + GAP,
    right: Math.max(EDGE_MARGIN, windowWidth - (anchor.left + anchor.width)),
  };
}

export function usbEntryStatusText(usbDisabled: boolean, usbStatus: string, usbStatusText: string): string {
  const switching = usbStatus === 'connecting' || usbStatus === 'reconnecting';
  return usbDisabled && !switching ? '采集中不可切换' : usbStatusText;
}
