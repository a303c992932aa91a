// The firmware-update entry and dialog as the application root wires them: the offered
// modules from the attached sensors, the entry's state, and opening the dialog.
import type { AcquisitionFeature } from '../connections/acquisitionFeature';
import type { PageSession } from '../page/pageSession';
import type { AppState } from '../page/appState';
import { isCollectingPhase } from '../page/phases';
import { otaDevicesOf, otaEntryState, type OtaDevice } from './otaEntry';

interface Wiring {
  session: Pick<PageSession, 'setters'>;
  feature: Pick<AcquisitionFeature, 'acq'>;
  state: Pick<AppState, 'sensors' | 'activeTransport' | 'acquisitionPhase'>;
}

export function otaDevicesFor({ feature, state }: Omit<Wiring, 'session'>): OtaDevice[] {
  return otaDevicesOf(Object.values(state.sensors), (s) => feature.acq.protocol.resolveDriverForSensor(s));
}

export function otaEntryProps({ session, feature, state }: Wiring) {
  const { otaDisabled, otaStatusText } = otaEntryState({
    transport: state.activeTransport === 'usb' ? 'usb' : 'ble',
    collecting: isCollectingPhase(state.acquisitionPhase),
    devices: otaDevicesFor({ feature, state }),
  });
  return {
    otaDisabled,
    otaStatusText,
    onOpenOtaUpgrade: () => {
      session.setters.setIsSettingsOpen(false);
      session.setters.setOtaUpgradeOpen(true);
    },
  };
}
