// How the charts show a message: through the application's own dialog, which the shell hands
// in. Never a blocking box: it would stall every timer and the link watchdog with it.
import { createContext, useContext } from 'react';

export type ChartAlertTone = 'default' | 'danger';
export type ChartAlert = (message: string, tone?: ChartAlertTone) => void;

type ShowAlert = (title: string, message: string, tone?: ChartAlertTone) => unknown;

/** The chart's messages as the app dialog's alerts: "提示", failures in the danger tone. */
export function chartAlertFromDialog(showThemeAlert: ShowAlert): ChartAlert {
  return (message, tone = 'default') => void showThemeAlert('提示', message, tone);
}

// A chart mounted outside the application (the development page, benchmarks) has no dialog;
// the message still reaches the console, and from there the runtime log.
const consoleAlert: ChartAlert = (message) => console.warn('[chart_alert]', message);

export const ChartAlertContext = createContext<ChartAlert>(consoleAlert);

export const useChartAlert = () => useContext(ChartAlertContext);
