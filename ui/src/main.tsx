// The guard must wrap performance.measure before React's code runs.
import './shell/performanceGuard';
import './devices/bridge';
import './index.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './shell/App';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
