// The toolbar's two button shapes: square icon buttons titled by their label, and small
// text buttons with a leading icon. A greyed one shows its reason where the pointer rests.
import type { ReactNode } from 'react';
import { DisabledReason } from '../devices/DisabledReason';

export interface ToolbarIconButtonProps {
  label: string;
  onClick?: (event: React.MouseEvent<HTMLButtonElement>) => void;
  disabled?: boolean;
  active?: boolean;
  reason?: string | null;
  children: ReactNode;
}

export function ToolbarIconButton({ label, onClick, disabled = false, active = false, reason = null, children }: ToolbarIconButtonProps) {
  return (
    <DisabledReason reason={disabled ? reason : null}>
      <button
        type="button"
        title={label}
        aria-label={label}
        aria-pressed={active || undefined}
        disabled={disabled}
        onClick={onClick}
        className={`relative flex h-10 w-10 items-center justify-center rounded-2xl border border-transparent transition-transform hover:bg-th-control-hover active:scale-95 disabled:cursor-not-allowed disabled:opacity-35 disabled:hover:bg-transparent ${
          // A disabled toggle is drawn grey even when on: green reads as "press me".
          active && !disabled ? 'text-emerald-500' : 'text-th-control-icon'
        }`}
      >
        {children}
      </button>
    </DisabledReason>
  );
}

export interface ToolbarTextButtonProps {
  label: string;
  title: string;
  icon: ReactNode;
  onClick?: () => void;
  disabled?: boolean;
  reason?: string | null;
}

export function ToolbarTextButton({ label, title, icon, onClick, disabled = false, reason = null }: ToolbarTextButtonProps) {
  return (
    <DisabledReason reason={disabled ? reason : null}>
      <button
        type="button"
        title={title}
        disabled={disabled}
        onClick={onClick}
        className="flex h-9 items-center gap-1.5 rounded-2xl border border-th-control-border bg-th-control px-3.5 text-th-control-text transition-transform hover:bg-th-control-hover active:scale-95 disabled:cursor-not-allowed disabled:opacity-35 disabled:hover:bg-th-control"
      >
        {icon}
        <span>{label}</span>
      </button>
    </DisabledReason>
  );
}
