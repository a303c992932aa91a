// The Boyle's-law dialog: syringe volume against the mean of the last second of raw pressure.
import type { BoylePressureWindow } from './boyleLawModel';
import type { BoyleStore, ToolAlert, ToolConfirm, ToolPrompt } from './labDialogPorts';

export interface BoyleSensorOption {
  sensorId: string;
  sensorName: string;
  color?: string;
}

export interface BoyleLawDialogProps {
  open: boolean;
  experimentId: string | null;
  experimentName: string;
  sensors: BoyleSensorOption[];
  initialSensorId?: string | null;
  themeMode: 'dark' | 'light';
  recordingActive: boolean;
  defaultAtmosphericPressureKpa?: number | null;
  getPressureWindow(sensorId: string, windowSeconds: number): BoylePressureWindow | null;
  onClose(): void;
  onAlert: ToolAlert;
  onConfirm: ToolConfirm;
  onPrompt: ToolPrompt;
  /** The store commands; the shared client unless a test hands its own. */
  store?: BoyleStore;
}

export function BoyleLawDialog({ open }: BoyleLawDialogProps) {
  if (!open) return null;
  return <div data-dialog="boyle-law" />;
}
