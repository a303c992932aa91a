// Event subscriptions for components. The bridge's `listen` answers asynchronously, so a
// component may unmount before its subscription exists: the subscription is then undone as
// soon as it arrives, and no handler runs after the unmount.
import type { EventEnvelope, Listen } from './bridge';
import type { CoreEventName, CoreEvents } from './coreEvents';

// Subscribes now; the returned function ends the subscription whenever it is called.
export function subscribeBridgeEvent<K extends CoreEventName>(listen: Listen, name: K, handler: (payload: CoreEvents[K], event: EventEnvelope<CoreEvents[K]>) => void): () => void {
  let disposed = false;
  let unlisten: (() => void) | null = null;
  listen(name, (event) => {
    if (!disposed) handler(event.payload, event);
  }).then(
    (u) => {
      if (disposed) u();
      else unlisten = u;
    },
    (error) => console.error(`[bridge_event] 订阅 ${name} 失败`, error),
  );
  return () => {
    disposed = true;
    unlisten?.();
    unlisten = null;
  };
}
