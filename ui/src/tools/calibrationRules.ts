// Two-point calibration: status flags, which point may be recorded, and the typed standard values.

import { parseToolNumber } from './toolNumbers';

export type CalibrationKind = 'ph' | 'pressure';

export interface SensorCalibrationStatus {
  enabled: boolean;
  scale: number | null;
  offset: number | null;
  point1Valid: boolean;
  point1Raw: number | null;
  point2Valid: boolean;
  point2Raw: number | null;
}

// pH point 2 needs a status showing point 1; pressure is disabled only once a status says otherwise.
export function isCalibrationPoint2Disabled(kind: CalibrationKind, status: SensorCalibrationStatus | null): boolean {
  if (kind === 'ph') return !status?.point1Valid;
  return status !== null && !status.point1Valid;
}

export type CalibrationValueCheck = { value: number } | { error: string };

export interface CalibrationCaptureContext {
  // Turns the typed pressure (in the live display unit and mode) into the relative kPa the
  // module expects.
  fromDisplay?: (shown: number) => number;
  // The standard value the other point was recorded with in this dialog, when it was.
  otherStandard?: number | null;
}

export const SAME_STANDARD_MESSAGE = '两个标定点的标准值相同，无法计算 Scale 与 Offset。请为两个标定点使用不同的标准值。';

// The checks before a capture, in the order the student meets them. A blank field is refused:
// read as 0 it would be sent as a real standard, and two blank points give the module no line
// to fit while it still reports calibration enabled.
export function checkCalibrationCapture(
  kind: CalibrationKind,
  point: 1 | 2,
  text: string,
  status: SensorCalibrationStatus | null,
  { fromDisplay = (shown) => shown, otherStandard = null }: CalibrationCaptureContext = {},
): CalibrationValueCheck {
  if (kind === 'ph' && point === 2 && !status?.point1Valid) return { error: '请先完成标定点 1，再记录标定点 2。' };
  const typed = text.trim() === '' ? NaN : parseToolNumber(text);
  if (kind === 'ph') {
    if (!Number.isFinite(typed) || typed < 0 || typed > 14) {
      return { error: `请输入 0～14 范围内有效的标定点 ${point} 标准 pH 值。` };
    }
  } else if (!Number.isFinite(typed)) return { error: `请输入有效的标定点 ${point} 标准压强值。` };
  if (otherStandard !== null && Math.abs(typed - otherStandard) < 1e-9) return { error: SAME_STANDARD_MESSAGE };
  if (kind === 'ph') return { value: typed };
  const value = fromDisplay(typed);
  if (!Number.isFinite(value)) return { error: '标准值换算失败' };
  return { value };
}
