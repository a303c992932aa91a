// Compile-time checks of the root's wiring: every port and host hook a feature takes is
// required, so a composition that leaves one out fails the build instead of shipping a button or
// a hook that does nothing. `tsc` fails when a line marked as an error compiles. Never imported.
import { createAcquisitionRuntime, type AcquisitionHost } from '../acquisition/acquisitionRuntime';
import { RecordingPersistence, type PersistencePorts } from '../acquisition/recordingPersistence';
import { createAcquisitionFeature, type FeatureHost } from '../connections/acquisitionFeature';
import type { SensorLinkHooks, SensorLinks } from '../connections/sensorLinks';
import type { UsbConnectionHooks, UsbMode } from '../connections/usbMode';
import { controllerPortsOf, type ComposedFeatures, type ControllerPorts } from '../shell/controllerPorts';
import { createHistoryFeature, type HistoryRoot } from '../history/historyFeature';
import type { ChartPanelInputs } from '../chartPanel/useChartPanel';
import type { AppRefs } from '../page/appRefs';

// The keys a value of T may leave out.
type OptionalKeys<T> = { [K in keyof T]-?: object extends Pick<T, K> ? K : never }[keyof T];
// Fails to compile unless K is never.
type NoneOf<K extends never> = K;

export type Required1 = NoneOf<OptionalKeys<ControllerPorts>>;
export type Required2 = NoneOf<OptionalKeys<AcquisitionHost>>;
export type Required3 = NoneOf<OptionalKeys<FeatureHost>>;
export type Required4 = NoneOf<OptionalKeys<PersistencePorts>>;
export type Required5 = NoneOf<OptionalKeys<SensorLinkHooks>>;
export type Required6 = NoneOf<OptionalKeys<UsbConnectionHooks>>;
// @ts-expect-error the check itself catches an optional hook
export type CheckBites = NoneOf<OptionalKeys<{ onReady?(): void }>>;

declare const ports: ControllerPorts;
declare const host: AcquisitionHost;
declare const featureHost: FeatureHost;
declare const persistencePorts: PersistencePorts;
declare const features: ComposedFeatures;
declare const links: SensorLinks;
declare const usb: UsbMode;
declare const historyRoot: HistoryRoot;
declare const pageRefs: AppRefs;

export function checks() {
  controllerPortsOf(features);
  // @ts-expect-error the root composes the toolbar's ports only with the history feature in hand
  controllerPortsOf({ acquisition: features.acquisition, connection: features.connection });

  const { resetCollectingPauseState: _reset, ...withoutPause } = ports;
  // @ts-expect-error a toolbar port left out
  const toolbar: ControllerPorts = withoutPause;

  createAcquisitionRuntime(host);
  const { onHistorySnapshot: _snapshot, ...withoutSnapshot } = host;
  // @ts-expect-error the stopped session's curves would never reach the history view
  createAcquisitionRuntime(withoutSnapshot);
  const { onLiveViewReset: _reset2, ...withoutReset } = host;
  // @ts-expect-error a reset would leave the view's notes and zoom behind
  createAcquisitionRuntime(withoutReset);

  createAcquisitionFeature(featureHost);
  const { onReportHz: _hz, ...withoutRate } = featureHost;
  // @ts-expect-error a saved sampling rate would never reach the root's state
  createAcquisitionFeature(withoutRate);

  new RecordingPersistence(persistencePorts);
  const { sessionMeta: _meta, ...withoutMeta } = persistencePorts;
  // @ts-expect-error a recording stored without its sensors' names, colours and units
  new RecordingPersistence(withoutMeta);
  const { storageProblem: _problem, ...withoutProblem } = persistencePorts;
  // @ts-expect-error a full disk or a lost database file would go unseen in the window
  new RecordingPersistence(withoutProblem);

  const { onSessionBlocked: _blocked, ...partialLinkHooks } = links.hooks!;
  // @ts-expect-error the links' hooks are handed in all at once
  links.hooks = partialLinkHooks;
  const { withdrawJoinPrompt: _withdraw, ...partialUsbHooks } = { closeConnectDialog() {}, setBleModalUserDismissed() {}, withdrawJoinPrompt() {} };
  // @ts-expect-error USB mode takes the connection side's hooks all at once
  usb.setConnectionHooks(partialUsbHooks);

  // The features name the page's state, setters and references they take; the compiler checks
  // every name and type.
  createHistoryFeature({ ...historyRoot, refs: pageRefs });
  const { historyAnnotationsRef: _notes, ...withoutNotes } = historyRoot.refs;
  // @ts-expect-error the history view's notes would have no reference to live in
  createHistoryFeature({ ...historyRoot, refs: withoutNotes });
  // @ts-expect-error a reference the page does not declare
  const unknownRef: keyof HistoryRoot['refs'] = 'historyHeavyActivityRef';
  // @ts-expect-error the playback position is a number, not a text
  const wrongSetter: ChartPanelInputs['setters']['setPlaybackPos'] = (_value: string) => {};
  void unknownRef;
  void wrongSetter;
  return toolbar;
}
