// The chart card's leading view controls: fusion management, history compare, note mode.
import { fusionManagementLabel, fusionManagementTooltip } from './chartGridModel';

export interface ViewControlsLeadingProps {
  showSensorFusionManagement: boolean;
  sensorFusionManagementDisabled: boolean;
  sensorFusionGroupCount: number;
  onOpenSensorFusionManagement: () => void;
  historyCompareEnabled: boolean;
  onToggleHistoryCompare: () => void;
  annotationMode: boolean;
  onToggleAnnotationMode: () => void;
}

const control =
  'inline-flex items-center gap-1 rounded-2xl border px-3 py-1 text-xs transition-transform active:scale-95 ' +
  'border-[color:var(--control-border)] bg-[color:var(--control-bg)] text-[color:var(--control-text)] disabled:cursor-not-allowed disabled:opacity-40';

function NoteIcon({ active }: { active: boolean }) {
  return (
    <svg
      width={13}
      height={13}
      viewBox="0 0 24 24"
      fill="none"
      stroke={active ? '#10B981' : 'currentColor'}
      strokeWidth={2.2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d="M12 20h9" />
      <path d="M16.5 3.5a2.1 2.1 0 0 1 3 3L7 19l-4 1 1-4z" />
    </svg>
  );
}

export function ViewControlsLeading(props: ViewControlsLeadingProps) {
  const hasGroups = props.sensorFusionGroupCount > 0;
  return (
    <>
      {props.showSensorFusionManagement && (
        <button
          type="button"
          className={control}
          disabled={props.sensorFusionManagementDisabled}
          title={fusionManagementTooltip(props.sensorFusionManagementDisabled)}
          style={hasGroups ? { borderColor: '#10B981', background: 'rgba(16,185,129,0.14)' } : undefined}
          onClick={props.onOpenSensorFusionManagement}
        >
          {fusionManagementLabel(props.sensorFusionGroupCount)}
        </button>
      )}
      <button
        type="button"
        className={control}
        aria-pressed={props.historyCompareEnabled}
        style={props.historyCompareEnabled ? { borderColor: '#14b8a6', background: 'rgba(20,184,166,0.16)' } : undefined}
        onClick={props.onToggleHistoryCompare}
      >
        历史对比
      </button>
      <button type="button" className={control} title="标注" aria-pressed={props.annotationMode} onClick={props.onToggleAnnotationMode}>
        <NoteIcon active={props.annotationMode} />
        标注
      </button>
    </>
  );
}
