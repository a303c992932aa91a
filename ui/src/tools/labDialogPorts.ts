// What the lab dialogs are handed besides their data: the app dialog calls and the store.
import { errorText, type ExperimentStoreClient } from '../devices/storeClient';
import type { ThemeDialogService } from '../page/themeDialogService';

export type ToolAlert = ThemeDialogService['showThemeAlert'];
export type ToolConfirm = ThemeDialogService['showThemeConfirm'];
export type ToolPrompt = ThemeDialogService['showThemePrompt'];

export type BoyleStore = Pick<
  ExperimentStoreClient,
  'getBoyleLawDataset' | 'upsertBoyleLawSettings' | 'insertBoyleLawPoint' | 'updateBoyleLawPointVolume' | 'deleteBoyleLawPoint' | 'clearBoyleLawPoints' | 'exportBoyleLawCsvToFile'
>;

export type PhManualStore = Pick<
  ExperimentStoreClient,
  | 'getPhManualSampleDataset'
  | 'insertPhManualSamplePoint'
  | 'updatePhManualSampleVolume'
  | 'deletePhManualSamplePoint'
  | 'clearPhManualSamplePoints'
  | 'exportPhManualSampleCsvToFile'
>;

export interface ToolNotice {
  tone: 'danger' | 'success';
  text: string;
}

// What a lab dialog is busy with: one write at a time.
export type LabBusy = 'record' | 'clear' | `edit-${number}` | `delete-${number}`;

export interface ShownListWrites {
  listKeyRef: { current: string };
  setBusy(tag: LabBusy | null): void;
  setNotice(notice: ToolNotice): void;
}

// A write to the point list on screen: its answer, and its failure ("{failure}{error}"), reach
// the screen only while the list it was made for is still the one shown.
export async function writeShownList<T>(ports: ShownListWrites, busyTag: LabBusy, failure: string, write: () => Promise<T>, apply: (result: T) => void): Promise<void> {
  const key = ports.listKeyRef.current;
  ports.setBusy(busyTag);
  try {
    const result = await write();
    if (ports.listKeyRef.current === key) apply(result);
  } catch (error) {
    if (ports.listKeyRef.current === key) ports.setNotice({ tone: 'danger', text: `${failure}${errorText(error)}` });
  } finally {
    ports.setBusy(null);
  }
}
