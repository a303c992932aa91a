// The connection feature inside the application root: started by an effect once the page runs
// in the desktop shell (StrictMode's second run restarts it).
import { useEffect } from 'react';
import type { ConnectionFeature } from './connectionFeature';

export function useConnectionFeature(inShell: () => boolean, feature: ConnectionFeature) {
  useEffect(() => {
    if (!inShell()) return;
    feature.start();
    return () => feature.stop();
  }, [feature, inShell]);
  return feature;
}
