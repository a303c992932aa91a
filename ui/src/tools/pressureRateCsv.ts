// CSV text of one chart selection's pressure-change-rate results.

import type { PressureRateExportRequest } from '../charts/types';
import { escapeCsvField } from './csvText';
import { formatLocalDateTime } from './toolNumbers';

export const PRESSURE_RATE_EXISTS_MARKER = 'PRESSURE_RATE_EXPORT_FILE_EXISTS:';

// The CSV names the selected experiment, or says plainly that none was selected.
export function pressureRateExperimentName(projectId: string | null | undefined): string {
  const name = (projectId ?? '').trim();
  return name && name !== '未选中' ? name : '未命名实验';
}

// 15 significant digits hide the float noise of the rate arithmetic (0.30000000000000004 → 0.3).
export function formatRateCsvNumber(value: number | null | undefined): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '';
  return String(Number(value.toPrecision(15)));
}

export function buildPressureRateCsv(experimentName: string, request: PressureRateExportRequest, now: Date = new Date()): string {
  const u = request.pressureUnit.trim() || '压强单位';
  const r = request.rateUnit.trim() || '每秒';
  const header = [
    '实验名称',
    '选区编号',
    '传感器名称',
    '传感器ID',
    '框选X起点(s)',
    '框选X终点(s)',
    `框选Y下限(${u})`,
    `框选Y上限(${u})`,
    '分析开始时间(s)',
    '分析结束时间(s)',
    '持续时间(s)',
    `起始压强(${u})`,
    `结束压强(${u})`,
    `压强变化量ΔP(${u})`,
    '端点开始平均时间(s)',
    '端点结束平均时间(s)',
    '端点均值时间间隔(s)',
    `端点均值变化率(${r})`,
    `线性拟合变化率(${r})`,
    `拟合截距(${u})`,
    'R²',
    '完整样本数',
    '导出时间',
  ].map(escapeCsvField);
  const exportedAt = escapeCsvField(formatLocalDateTime(now));
  const { xMin, xMax, yMin, yMax } = request.range;
  const rows = request.results
    .filter((result) => !result.insufficient)
    .map((result) =>
      [
        escapeCsvField(experimentName),
        String(request.selectionSequence),
        escapeCsvField(result.label),
        escapeCsvField(result.sensorId),
        ...[
          xMin,
          xMax,
          yMin,
          yMax,
          result.startTime,
          result.endTime,
          result.duration,
          result.startPressure,
          result.endPressure,
          result.deltaPressure,
          result.endpointStartTime,
          result.endpointEndTime,
          result.endpointDuration,
          result.averageRate,
          result.regressionSlope,
          result.intercept,
          result.r2,
        ].map(formatRateCsvNumber),
        Number.isFinite(result.count) ? String(result.count) : '',
        exportedAt,
      ].join(','),
    );
  return [header.join(','), ...rows].join('\r\n');
}
