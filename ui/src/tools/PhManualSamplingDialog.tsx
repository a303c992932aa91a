// The manual pH sampling dialog: one stored pH value per click against the typed volume, shown
// as a volume–pH curve of the raw points and a table, exported as CSV.
import { useEffect, useMemo, useState } from 'react';
import { experimentStore } from '../devices/storeClient';
import { exportWithOverwriteChoice } from './contentExport';
import { LabChart, type LabChartSeries } from './LabChart';
import { phManualChartTable } from './labChartData';
import { labButtonStyle, labColours } from './LabDialogFrame';
import { LabPointDialogFrame, LabPointTable, LabSensorPicker, labInputStyle } from './LabPointList';
import type { PhManualStore, ToolAlert, ToolConfirm, ToolPrompt } from './labDialogPorts';
import { buildPhManualSampleCsv, freshPhValue, phManualChartPoints, summarizePhManualPoints, type PhSensorOption } from './phManualModel';
import { checkManualPhVolume } from './toolValueRules';
import { experimentNumber, fixedOrDash, formatToolTime } from './toolNumbers';
import { useLabPointList } from './useLabPointList';

export type { PhSensorOption } from './phManualModel';

export interface PhManualSamplingDialogProps {
  open: boolean;
  experimentId: string | null;
  experimentName: string;
  sensors: PhSensorOption[];
  initialSensorId?: string | null;
  themeMode: 'dark' | 'light';
  onClose(): void;
  onAlert: ToolAlert;
  onConfirm: ToolConfirm;
  onPrompt: ToolPrompt;
  /** The store commands; the shared client unless a test hands its own. */
  store?: PhManualStore;
  /** Clock for the freshness check. */
  now?: () => number;
}

const P = 'phm';
const EXISTS_MARKER = 'PH_MANUAL_SAMPLE_EXPORT_FILE_EXISTS:';
const NO_EXPERIMENT = '请先新建或选择一个实验，再记录 pH 手动采样数据。';
// Previews stop without any record changing, so the freshness line is judged again on a beat.
const FRESHNESS_BEAT_MS = 500;

const temperatureText = (t: number | null | undefined) => {
  const text = fixedOrDash(t, 1);
  return text === '--' ? text : `${text} ℃`;
};

export function PhManualSamplingDialog(props: PhManualSamplingDialogProps) {
  const { open, experimentId, experimentName, sensors, initialSensorId, themeMode, onClose, onAlert, onConfirm, onPrompt } = props;
  const store = props.store ?? experimentStore;
  const now = props.now ?? Date.now;
  const expId = experimentNumber(experimentId);

  const [volumeText, setVolumeText] = useState('0');
  const [, setBeat] = useState(0);
  const list = useLabPointList({
    open,
    expId,
    sensors,
    initialSensorId,
    readFailure: '读取 pH 手动采样数据失败：',
    onConfirm,
    read: (exp, sensorId) => store.getPhManualSampleDataset(exp, sensorId),
    onNoExperiment: () => NO_EXPERIMENT,
    checkVolume: checkManualPhVolume,
    updateVolume: (id, volume) => store.updatePhManualSampleVolume(id, volume),
    deletePoint: (id) => store.deletePhManualSamplePoint(id),
    clearPoints: (exp, sensorId) => store.clearPhManualSamplePoints(exp, sensorId),
    deleteQuestion: (point) => ['删除采样点', `确认删除体积 ${point.volumeMl.toFixed(3)} mL、pH ${point.phValue.toFixed(3)} 的记录？`],
    clearQuestion: (s, count) => ['清空 pH 手动采样数据', `确认清空 ${s.sensorName} 的 ${count} 条记录？`],
    clearedText: '当前传感器的 pH 手动采样记录已清空。',
  });
  const { sensor, points, busy, setNotice } = list;

  useEffect(() => {
    if (!open) return;
    const timer = setInterval(() => setBeat((n) => n + 1), FRESHNESS_BEAT_MS);
    return () => clearInterval(timer);
  }, [open]);

  const chartPoints = useMemo(() => phManualChartPoints(points), [points]);
  const chartTable = useMemo(() => phManualChartTable(chartPoints), [chartPoints]);
  const summary = useMemo(() => summarizePhManualPoints(points), [points]);

  if (!open) return null;

  const c = labColours(P);
  const fresh = freshPhValue(sensor, now());
  const decimals = sensor?.displayDecimals ?? 3;
  const color = sensor?.color || '#10B981';
  const canRecord = !busy && !!sensor && fresh !== null && expId !== null;

  const record = async () => {
    if (busy || !sensor) return;
    const volume = checkManualPhVolume(volumeText);
    if ('error' in volume) {
      setNotice({ tone: 'danger', text: volume.error });
      return;
    }
    const ph = freshPhValue(sensor, now());
    if (ph === null) {
      setNotice({ tone: 'danger', text: '当前没有新鲜的 pH 实时预览值，请等待传感器数据更新。' });
      return;
    }
    if (expId === null) {
      await onAlert('无法记录', '请先新建或选择一个实验，再使用 pH 手动采样。', 'danger');
      return;
    }
    const temperature = sensor.temperatureC;
    await list.record(
      () =>
        store.insertPhManualSamplePoint({
          expId,
          sensorId: sensor.sensorId,
          sensorName: sensor.sensorName,
          volumeMl: volume.value,
          phValue: ph,
          temperatureC: typeof temperature === 'number' && Number.isFinite(temperature) ? temperature : null,
        }),
      () => `已记录 ${volume.value.toFixed(3)} mL 对应的 pH ${ph.toFixed(decimals)}。`,
    );
  };

  const exportResults = async () => {
    if (!sensor || points.length === 0) {
      await onAlert('没有可导出的数据', '请先记录至少一个 pH 手动采样点。', 'danger');
      return;
    }
    const filename = await onPrompt('导出 pH 手动采样实验', '请输入导出文件名。程序会自动补充 .csv。', '', {
      placeholder: '例如：pH-体积关系-第一组',
      confirmText: '导出',
      requireNonEmpty: true,
    });
    if (!filename) return;
    const content = buildPhManualSampleCsv({ experimentName, sensorName: sensor.sensorName, points });
    await exportWithOverwriteChoice({
      existsMarker: EXISTS_MARKER,
      write: (overwrite) => store.exportPhManualSampleCsvToFile(filename, content, overwrite),
      onAlert,
      onConfirm,
    });
  };

  const series: LabChartSeries[] = [
    { label: 'pH', color, draw: 'line' },
    { label: 'pH', color, draw: 'dots' },
  ];
  const input = labInputStyle(P);
  const card = { background: c.surface, border: `1px solid ${c.border}` };
  const range = (lo: number | null, hi: number | null, unit = '') => (lo === null || hi === null ? '--' : `${lo.toFixed(3)}–${hi.toFixed(3)}${unit}`);

  return (
    <LabPointDialogFrame
      list={list}
      dialogId="ph-manual-sampling"
      prefix={P}
      themeMode={themeMode}
      title="pH 手动采样实验"
      facts={[`实验：${experimentName || '当前实验'}`, '每次点击仅记录 1 个当前 pH 值', '体积单位 mL']}
      onExport={() => void exportResults()}
      onClose={onClose}
    >
      <div className="grid h-full min-h-[560px] grid-cols-[340px_minmax(0,1fr)] gap-4">
        <div className="flex min-h-0 flex-col gap-4">
          <section className="rounded-[14px] p-4" style={card} data-panel="measurement">
            <h3 className="mb-3 text-[15px] font-semibold">当前测量</h3>
            <LabSensorPicker list={list} label="pH 传感器" sensors={sensors} prefix={P} />
            <div className="text-[13px]" style={{ color: c.muted }}>
              当前 pH
            </div>
            <div className="text-[34px] font-semibold leading-tight" data-value="ph">
              {fresh === null ? '--' : fresh.toFixed(decimals)}
            </div>
            <div className="text-[13px]" style={{ color: c.muted }} data-value="temperature">
              温度：{temperatureText(sensor?.temperatureC)}
            </div>
            <div className="mt-1 text-[13px] font-medium" data-value="freshness" style={{ color: fresh === null ? '#F59E0B' : '#10B981' }}>
              {fresh === null ? '等待新鲜实时数据' : '实时预览正常'}
            </div>
            <label className="mt-3 block text-[13px]" style={{ color: c.muted }}>
              当前累计体积（mL）
              <input
                className="mt-1 block w-full rounded-[10px] px-3 py-2 text-[14px]"
                style={input}
                placeholder="0.0"
                value={volumeText}
                onChange={(e) => setVolumeText(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' && !e.nativeEvent.isComposing) void record();
                }}
              />
            </label>
            <button type="button" className="mt-3 w-full" style={labButtonStyle(P, 'primary')} disabled={!canRecord} onClick={() => void record()}>
              {busy === 'record' ? '正在记录…' : '采样一次并记录'}
            </button>
            <p className="mt-2 text-[12px] leading-5" style={{ color: c.muted }}>
              方案 A：传感器继续提供低频实时预览；每次点击只把当时最新的 1 个有效 pH 值写入表格和数据库。
            </p>
          </section>
          <section className="rounded-[14px] p-4 text-[13px]" style={card} data-panel="overview">
            <h3 className="mb-3 text-[15px] font-semibold">实验概览</h3>
            <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-1">
              <dt style={{ color: c.muted }}>已记录</dt>
              <dd>{summary.count} 点</dd>
              <dt style={{ color: c.muted }}>最新 pH</dt>
              <dd>{fixedOrDash(summary.latestPh, 3)}</dd>
              <dt style={{ color: c.muted }}>体积范围</dt>
              <dd>{range(summary.minVolumeMl, summary.maxVolumeMl, ' mL')}</dd>
              <dt style={{ color: c.muted }}>pH 范围</dt>
              <dd>{range(summary.minPh, summary.maxPh)}</dd>
            </dl>
            <p className="mt-2 text-[12px] leading-5" style={{ color: c.muted }}>
              图表按体积从小到大连接原始测量点，不进行平滑或拟合，避免改变实验数据含义。
            </p>
          </section>
        </div>
        <div className="flex min-h-0 flex-col gap-4">
          <section className="flex min-h-[300px] flex-[3] flex-col rounded-[14px] p-4" style={card}>
            <div className="mb-2 flex items-center justify-between">
              <button type="button" className="rounded-[10px] px-3 py-1 text-[13px] font-medium" style={{ background: c.strong, border: `1px solid ${c.border}` }}>
                体积-pH 曲线
              </button>
              <span className="text-[13px]" style={{ color: c.muted }}>
                已记录 {points.length} 组
              </span>
            </div>
            <div className="relative min-h-0 flex-1">
              {chartPoints.length === 0 ? (
                <div className="flex h-full items-center justify-center text-[14px]" style={{ color: c.muted }}>
                  记录数据后显示体积-pH 曲线
                </div>
              ) : (
                <LabChart
                  table={chartTable}
                  series={series}
                  xLabel="体积 V（mL）"
                  yLabel="pH"
                  themeMode={themeMode}
                  hoverHeading={(x) => `体积 = ${x.toFixed(3)} mL`}
                  hoverValue={(v) => v.toFixed(3)}
                />
              )}
            </div>
          </section>
          <LabPointTable
            list={list}
            prefix={P}
            headings={['pH', '温度', '采样时间']}
            cells={(p) => (
              <>
                <td className="px-2 py-1">{fixedOrDash(p.phValue, 3)}</td>
                <td className="px-2 py-1">{temperatureText(p.temperatureC)}</td>
                <td className="px-2 py-1">{formatToolTime(p.createdAt)}</td>
              </>
            )}
          />
        </div>
      </div>
    </LabPointDialogFrame>
  );
}
