// How the charts show a message. The application hands in its own dialog; without one a small
// notice appears over the page. Never a blocking box: it would stall every timer and the link
// watchdog with it.
import { createContext, useContext } from 'react';

export type ChartAlert = (message: string) => void;

function pageNotice(message: string): void {
  if (typeof document === 'undefined') return;
  const note = document.createElement('div');
  note.setAttribute('role', 'alert');
  note.textContent = message;
  note.style.cssText =
    'position:fixed;left:50%;top:24px;transform:translateX(-50%);z-index:10000;max-width:480px;padding:10px 16px;' +
    'border-radius:12px;border:1px solid rgba(248,113,113,0.5);background:rgba(24,24,27,0.96);color:#FCA5A5;' +
    'font-size:13px;box-shadow:0 10px 30px rgba(0,0,0,0.4);cursor:pointer';
  const remove = () => note.remove();
  note.addEventListener('click', remove);
  document.body.appendChild(note);
  window.setTimeout(remove, 4000);
}

export const ChartAlertContext = createContext<ChartAlert>(pageNotice);

export const useChartAlert = () => useContext(ChartAlertContext);
