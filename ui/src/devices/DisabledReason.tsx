// The reason a greyed control gives where the pointer rests. A disabled button takes no pointer
// events, so its own title never shows: the wrapper holds the reason and the button lets the
// pointer through to it while disabled.
import type { ReactNode } from 'react';

export function DisabledReason({ reason, className, children }: { reason: string | null; className?: string; children: ReactNode }) {
  return (
    <span
      data-disabled-reason={reason ?? undefined}
      title={reason ?? undefined}
      // A press on a greyed control does what it did before: nothing, not a click on the card or
      // page around it.
      onClick={reason ? (e) => e.stopPropagation() : undefined}
      className={`inline-flex [&>button:disabled]:pointer-events-none ${className ?? ''}`}
    >
      {children}
    </span>
  );
}
