// What the lab dialogs are handed besides their data: the app dialog calls and the store.
import type { ExperimentStoreClient } from '../devices/storeClient';
import type { ThemeDialogService } from '../shell/themeDialogService';

export type ToolAlert = ThemeDialogService['showThemeAlert'];
export type ToolConfirm = ThemeDialogService['showThemeConfirm'];
export type ToolPrompt = ThemeDialogService['showThemePrompt'];

export type BoyleStore = Pick<
  ExperimentStoreClient,
  | 'getBoyleLawDataset'
  | 'upsertBoyleLawSettings'
  | 'insertBoyleLawPoint'
  | 'updateBoyleLawPointVolume'
  | 'deleteBoyleLawPoint'
  | 'clearBoyleLawPoints'
  | 'exportBoyleLawCsvToFile'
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
