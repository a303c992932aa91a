// The manual pH sampling dialog: one stored pH value per click against the typed volume.
import type { ToolAlert, ToolConfirm, ToolPrompt, PhManualStore } from './labDialogPorts';
import type { PhSensorOption } from './phManualModel';

export type { PhSensorOption } from './phManualModel';

export interface PhManualSamplingDialogProps {
  open: boolean;
  experimentId: string | null;
  experimentName: string;
  sensors: PhSensorOption[];
  initialSensorId?: string | null;
  themeMode: 'dark' | 'light';
  onClose(): void;
  onAlert: ToolAlert;
  onConfirm: ToolConfirm;
  onPrompt: ToolPrompt;
  /** The store commands; the shared client unless a test hands its own. */
  store?: PhManualStore;
  /** Clock for the freshness check. */
  now?: () => number;
}

export function PhManualSamplingDialog({ open }: PhManualSamplingDialogProps) {

  if (!open) return null;
  return <div data-dialog="ph-manual-sampling" />;
}
