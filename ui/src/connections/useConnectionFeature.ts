// The connection feature inside the application root: made once per root session over the
// acquisition feature, started by an effect (StrictMode's second run restarts it).
import { useEffect, useState } from 'react';
import { listen as shellListen } from '../devices/bridge';
import type { AppSession } from '../shell/appSession';
import type { AcquisitionFeature } from './acquisitionFeature';
import type { Listen } from './appSubscriptions';
import { createConnectionFeature, type ConnectionFeature } from './connectionFeature';

const features = new WeakMap<AppSession, ConnectionFeature>();

export function connectionFeatureFor(session: AppSession, acquisition: AcquisitionFeature, listen: Listen = shellListen): ConnectionFeature {
  const existing = features.get(session);
  if (existing) return existing;
  const feature = createConnectionFeature(session, acquisition, listen);
  features.set(session, feature);
  return feature;
}

export function useConnectionFeature(session: AppSession, acquisition: AcquisitionFeature) {
  const [feature] = useState(() => connectionFeatureFor(session, acquisition));
  useEffect(() => {
    if (!session.inShell()) return;
    feature.start();
    return () => feature.stop();
  }, [feature, session]);
  return feature;
}
