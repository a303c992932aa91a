// The selected-sensor side the root hands to the sensor panel and the toolbar: which sensor
// is selected, how its kind is presented (with the active pressure display), whether that
// kind is in the loaded history, and the axes the chart shows for it.
import type { AttachedSensor } from '../devices/attachedSensor';
import { applyPressureDisplayToPresentation, pressureSeriesScale, type PressureDisplaySettings } from '../devices/pressureDisplay';
import type { SensorDriver } from '../devices/sensorDrivers';
import { sensorKindFromName, sensorPresentationForName, type SensorPresentation } from '../devices/sensorKinds';

// The selected sensor while it is connected, else the first online one.
export function selectedPanelSensor<T extends Pick<AttachedSensor, 'deviceId' | 'connected'>>(sensors: readonly T[], selectedId: string | null): T | null {
  const chosen = selectedId ? sensors.find((s) => s.deviceId === selectedId) : undefined;
  if (chosen?.connected) return chosen;
  return sensors.find((s) => s.connected) ?? null;
}

export interface PresentationInputs {
  sensor: Pick<AttachedSensor, 'name' | 'kind'> | null;
  isCollecting: boolean;
  selectedExperimentId: string | null;
  historySeries: readonly { sensorKind?: string; label?: string }[];
  // Its stored history is still being read, so an empty series list says nothing yet.
  historyLoading?: boolean;
  compareHistorySeries: readonly { sensorKind?: string; label?: string }[];
  livePressureDisplaySettings: PressureDisplaySettings;
  historyPressureDisplaySettings: PressureDisplaySettings;
  axesSwapped: boolean;
}

export interface SensorPresentationModel {
  presentation: SensorPresentation;
  historyView: boolean;
  historyKinds: ReadonlySet<string>;
  kindInHistory: boolean;
  // In history view, the selected experiment holds no samples yet: one made by "新建" (its
  // series emptied) or one read without any.
  experimentHoldsNoSamples: boolean;
  pressureDisplaySettings: PressureDisplaySettings;
  valueTransform: { valueScale: number; valueOffset: number };
  displayed: SensorPresentation;
  displayedAxes: SensorPresentation['axes'];
  realtimeCompareAxisSignature: string;
}

const seriesKind = (s: { sensorKind?: string; label?: string }) => s.sensorKind || sensorKindFromName(s.label ?? '');

export function sensorPresentationModel(p: PresentationInputs): SensorPresentationModel {
  const presentation = sensorPresentationForName(p.sensor?.name ?? '');
  const historyView = !p.isCollecting && p.selectedExperimentId !== null;
  const historyKinds = new Set<string>();
  if (historyView) for (const s of [...p.historySeries, ...p.compareHistorySeries]) historyKinds.add(seriesKind(s));
  const kindInHistory = !historyView || historyKinds.has(presentation.kind);
  const experimentHoldsNoSamples = historyView && p.historyLoading !== true && p.historySeries.length === 0;
  const pressureDisplaySettings = historyView ? p.historyPressureDisplaySettings : p.livePressureDisplaySettings;
  const displayed = applyPressureDisplayToPresentation(presentation, pressureDisplaySettings);
  const axes = displayed.axes;
  const displayedAxes = p.axesSwapped ? { ...axes, x: axes.y, y: axes.x } : axes;
  return {
    presentation,
    historyView,
    historyKinds,
    kindInHistory,
    experimentHoldsNoSamples,
    pressureDisplaySettings,
    valueTransform: pressureSeriesScale(presentation.kind, pressureDisplaySettings),
    displayed,
    displayedAxes,
    realtimeCompareAxisSignature: `${displayedAxes.x.label}|${displayedAxes.x.unit}|${displayedAxes.y.label}|${displayedAxes.y.unit}`,
  };
}

export interface PanelSelection<T> {
  sensor: T | null;
  driver: SensorDriver | null;
}

export function panelSelection<T extends Pick<AttachedSensor, 'deviceId' | 'connected' | 'name' | 'kind'>>(
  sensors: readonly T[],
  selectedId: string | null,
  resolveDriver: (s: T) => SensorDriver | null,
): PanelSelection<T> {
  const sensor = selectedPanelSensor(sensors, selectedId);
  return { sensor, driver: sensor ? resolveDriver(sensor) : null };
}
