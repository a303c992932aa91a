// What the acquisition phase means to the rest of the page: collecting at all, or held.
import type { AcquisitionPhase } from './appState';

export const isCollectingPhase = (phase: AcquisitionPhase) => phase !== 'idle';
// A start still settling: the pause acts only once samples are being recorded.
export const isStartingPhase = (phase: AcquisitionPhase) => phase === 'starting';
export const isPausedPhase = (phase: AcquisitionPhase) => phase === 'pausing' || phase === 'paused' || phase === 'resuming' || phase === 'link_lost';
