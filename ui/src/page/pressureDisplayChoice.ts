// Which pressure display the charts and the compared curves follow: while recording, the one the
// recording took at its start; with a stored experiment shown, the one it was saved with; else
// the one chosen for the live readings. The page's state holds all three.
import type { PressureDisplaySettings } from '../devices/pressureDisplay';
import type { AppState } from './appState';
import { isCollectingPhase } from './phases';

export type PressureDisplayState = Pick<AppState, 'acquisitionPhase' | 'pressureDisplaySettings' | 'historyPressureDisplaySettings' | 'sessionPressureDisplaySettings'>;

// `shownExperimentId`: the selected experiment when it is one to show (not a new, empty one).
export function activePressureDisplaySettings(state: PressureDisplayState, shownExperimentId: string | null): PressureDisplaySettings {
  if (isCollectingPhase(state.acquisitionPhase)) return state.sessionPressureDisplaySettings;
  return shownExperimentId ? state.historyPressureDisplaySettings : state.pressureDisplaySettings;
}
