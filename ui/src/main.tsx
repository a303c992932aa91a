// The guard must wrap performance.measure before React's code runs.
import './shell/performanceGuard';
import './devices/bridge';
import './index.css';
import { StrictMode, startTransition } from 'react';
import { createRoot } from 'react-dom/client';
import { AppRoot } from './shell/AppRoot';

// The first render is interruptible: the bridge's handshake and the core's first answers get
// through while it builds, instead of waiting behind one long task.
const root = createRoot(document.getElementById('root')!);
startTransition(() =>
  root.render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  ),
);
