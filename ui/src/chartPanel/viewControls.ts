// The chart view's two buttons, "X/Y" and "重置视图", as operations on the root's state:
// every chart returns to its default view when the reset counter moves.
type Update<T> = T | ((previous: T) => T);

export interface ViewControlsPorts {
  // Fusion charts share one time axis, so they cannot exchange X and Y.
  swapDisabled: () => boolean;
  setAxesSwapped: (value: Update<boolean>) => void;
  setChartResetVersion: (value: Update<number>) => void;
}

export function createViewControls(ports: ViewControlsPorts) {
  const onResetView = () => ports.setChartResetVersion((v) => v + 1);
  return {
    onResetView,
    // A shown comparison follows the new orientation through the overlay effect of the view.
    handleSwapAxes: () => {
      if (ports.swapDisabled()) return;
      ports.setAxesSwapped((v) => !v);
      onResetView();
    },
  };
}

// Fusion charts, live or stored, are on screen.
export const axisSwapDisabledFor = (model: { shouldRenderSensorFusionGroups: boolean; shouldRenderHistoryFusionGroups: boolean }) =>
  model.shouldRenderSensorFusionGroups || model.shouldRenderHistoryFusionGroups;
