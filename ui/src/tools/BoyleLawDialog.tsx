// The Boyle's-law dialog: syringe volume against the mean of the last second of raw pressure,
// shown as P–V and P–1/V charts with a fit and the P·V statistics, exported as CSV.
import { useEffect, useMemo, useRef, useState } from 'react';
import { errorText, experimentStore } from '../devices/storeClient';
import {
  BOYLE_DEFAULT_ATMOSPHERE_KPA,
  BOYLE_WINDOW_SECONDS,
  boyleChartData,
  boyleConsistencyHint,
  buildBoyleLawCsv,
  computeBoyleStatistics,
  toBoylePoints,
  type BoyleChartMode,
  type BoylePressureWindow,
} from './boyleLawModel';
import { exportWithOverwriteChoice } from './contentExport';
import { LabChart, type LabChartSeries } from './LabChart';
import { boyleChartTable } from './labChartData';
import { labButtonStyle, labColours } from './LabDialogFrame';
import { LabPointDialogFrame, LabPointTable, LabSensorPicker, labInputStyle } from './LabPointList';
import type { BoyleStore, ToolAlert, ToolConfirm, ToolPrompt } from './labDialogPorts';
import { experimentNumber, fixedOrDash } from './toolNumbers';
import { boyleWindowNeedsConfirm, boyleWindowStateText, checkBoyleAtmosphere, checkBoyleVolume } from './toolValueRules';
import { useLabPointList } from './useLabPointList';

export interface BoyleSensorOption {
  sensorId: string;
  sensorName: string;
  color?: string;
}

export interface BoyleLawDialogProps {
  open: boolean;
  experimentId: string | null;
  experimentName: string;
  sensors: BoyleSensorOption[];
  initialSensorId?: string | null;
  themeMode: 'dark' | 'light';
  recordingActive: boolean;
  defaultAtmosphericPressureKpa?: number | null;
  getPressureWindow(sensorId: string, windowSeconds: number): BoylePressureWindow | null;
  onClose(): void;
  onAlert: ToolAlert;
  onConfirm: ToolConfirm;
  onPrompt: ToolPrompt;
  /** The store commands; the shared client unless a test hands its own. */
  store?: BoyleStore;
}

const P = 'boyle';
const EXISTS_MARKER = 'BOYLE_LAW_EXPORT_FILE_EXISTS:';
const WINDOW_REFRESH_MS = 500;
const FIT_COLOUR = '#10B981';

export function BoyleLawDialog(props: BoyleLawDialogProps) {
  const { open, experimentId, experimentName, sensors, initialSensorId, themeMode, recordingActive, onClose, onAlert, onConfirm, onPrompt } = props;
  const store = props.store ?? experimentStore;
  const expId = experimentNumber(experimentId);
  const defaultAtmosphere =
    typeof props.defaultAtmosphericPressureKpa === 'number' && Number.isFinite(props.defaultAtmosphericPressureKpa)
      ? props.defaultAtmosphericPressureKpa
      : BOYLE_DEFAULT_ATMOSPHERE_KPA;

  const [atmosphereText, setAtmosphereText] = useState(String(defaultAtmosphere));
  const [atmosphere, setAtmosphere] = useState(defaultAtmosphere);
  const [volumeText, setVolumeText] = useState('');
  const [latestWindow, setLatestWindow] = useState<BoylePressureWindow | null>(null);
  const [mode, setMode] = useState<BoyleChartMode>('pv');
  // The window is read on a timer and at the click, always through the newest provider.
  const windowSourceRef = useRef(props.getPressureWindow);
  windowSourceRef.current = props.getPressureWindow;

  const takeAtmosphere = (stored: number | null | undefined) => {
    const applied = typeof stored === 'number' && Number.isFinite(stored) ? stored : defaultAtmosphere;
    setAtmosphere(applied);
    setAtmosphereText(String(applied));
  };
  const list = useLabPointList({
    open,
    expId,
    sensors,
    initialSensorId,
    rereadKey: defaultAtmosphere,
    readFailure: '读取波义耳实验数据失败：',
    onConfirm,
    read: (exp, sensorId) => store.getBoyleLawDataset(exp, sensorId),
    onRead: (dataset, first) => {
      if (first) takeAtmosphere(dataset.settings?.atmosphericPressureKpa);
    },
    onNoExperiment: (first) => {
      if (first) takeAtmosphere(null);
    },
    checkVolume: checkBoyleVolume,
    updateVolume: (id, volume) => store.updateBoyleLawPointVolume(id, volume),
    deletePoint: (id) => store.deleteBoyleLawPoint(id),
    clearPoints: (exp, sensorId) => store.clearBoyleLawPoints(exp, sensorId),
    deleteQuestion: (point) => ['删除实验点', `确认删除体积 ${point.volumeMl.toFixed(2)} mL 的记录？`],
    clearQuestion: (s, count) => ['清空波义耳实验数据', `确认清空 ${s.sensorName} 的 ${count} 条波义耳实验记录？`],
    clearedText: '当前传感器的波义耳实验记录已清空。',
    onOpen: () => setMode('pv'),
    keepEditOnOpen: true,
  });
  const { selectedId, sensor, points, busy, setNotice } = list;

  useEffect(() => {
    if (!open || !selectedId) {
      setLatestWindow(null);
      return;
    }
    const read = () => setLatestWindow(windowSourceRef.current(selectedId, BOYLE_WINDOW_SECONDS));
    read();
    const timer = setInterval(read, WINDOW_REFRESH_MS);
    return () => clearInterval(timer);
  }, [open, selectedId]);

  const calcPoints = useMemo(() => toBoylePoints(points, atmosphere), [points, atmosphere]);
  const stats = useMemo(() => computeBoyleStatistics(calcPoints), [calcPoints]);
  const chartTable = useMemo(() => boyleChartTable(boyleChartData(calcPoints, stats.fit, mode)), [calcPoints, stats.fit, mode]);

  if (!open) return null;

  const c = labColours(P);
  const color = sensor?.color || '#EF4444';
  // Resolves to the applied value, or null when the field held no valid atmosphere; a store
  // error is thrown for the caller to word.
  const applyAtmosphere = async (): Promise<number | null> => {
    const check = checkBoyleAtmosphere(atmosphereText);
    if ('error' in check) {
      setNotice({ tone: 'danger', text: check.error });
      setAtmosphereText(String(atmosphere));
      return null;
    }
    setAtmosphere(check.value);
    setAtmosphereText(String(check.value));
    if (expId !== null && sensor) await store.upsertBoyleLawSettings(expId, sensor.sensorId, sensor.sensorName, check.value);
    return check.value;
  };

  const onAtmosphereBlur = async () => {
    try {
      await applyAtmosphere();
    } catch (error) {
      setNotice({ tone: 'danger', text: errorText(error) });
    }
  };

  const record = async () => {
    if (busy || !sensor) return;
    if (!recordingActive) {
      await onAlert('尚未开始采集', '请先开始采集，再记录波义耳实验数据。', 'danger');
      return;
    }
    const volume = checkBoyleVolume(volumeText);
    if ('error' in volume) {
      setNotice({ tone: 'danger', text: volume.error });
      return;
    }
    const window = windowSourceRef.current(sensor.sensorId, BOYLE_WINDOW_SECONDS);
    if (!window || window.count < 2) {
      setNotice({ tone: 'danger', text: '最近 1 秒内没有足够的完整原始压强样本。' });
      return;
    }
    if (expId === null) {
      await onAlert('无法记录', '请先开始采集，或选择一条已经保存的实验记录。', 'danger');
      return;
    }
    if (boyleWindowNeedsConfirm(window)) {
      const go = await onConfirm('压强波动较大', `最近 1 秒标准差为 ${window.stddevKpa.toFixed(4)} kPa，是否仍然记录？`, {
        confirmText: '仍然记录',
        cancelText: '继续等待',
      });
      if (!go) return;
    }
    await list.record(
      async () => {
        if ((await applyAtmosphere()) === null) return null;
        return store.insertBoyleLawPoint({
          expId,
          sensorId: sensor.sensorId,
          sensorName: sensor.sensorName,
          volumeMl: volume.value,
          relativePressureKpa: window.meanRelativePressureKpa,
          stddevKpa: window.stddevKpa,
          sampleCount: window.count,
          windowStartTime: window.startTime,
          windowEndTime: window.endTime,
        });
      },
      () => {
        setLatestWindow(window);
        return `已记录 ${volume.value.toFixed(2)} mL 对应的压强数据。`;
      },
    );
  };

  const exportResults = async () => {
    if (!sensor || points.length === 0) {
      await onAlert('没有可导出的数据', '请先记录至少一组波义耳实验数据。', 'danger');
      return;
    }
    const filename = await onPrompt('导出波义耳实验', '请输入导出文件名。文件名为必填项，程序会自动补充 .csv。', '', {
      placeholder: '例如：波义耳定律-第一组',
      confirmText: '导出',
      requireNonEmpty: true,
    });
    if (!filename) return;
    let applied: number | null;
    try {
      applied = await applyAtmosphere();
    } catch (error) {
      await onAlert('导出失败', errorText(error), 'danger');
      return;
    }
    if (applied === null) return;
    const content = buildBoyleLawCsv({ experimentName, sensorName: sensor.sensorName, atmosphericPressureKpa: applied, points });
    await exportWithOverwriteChoice({
      existsMarker: EXISTS_MARKER,
      write: (overwrite) => store.exportBoyleLawCsvToFile(filename, content, overwrite),
      onAlert,
      onConfirm,
    });
  };

  const canRecord = !busy && !!sensor && !!latestWindow && recordingActive;
  const stateText = boyleWindowStateText(latestWindow);
  const stateColour = stateText === '数据稳定' ? '#10B981' : stateText === '数据波动中' ? '#F59E0B' : c.muted;
  const series: LabChartSeries[] = [
    { label: '拟合压强', color: FIT_COLOUR, draw: 'smooth' },
    { label: '实测压强', color, draw: 'dots' },
  ];
  const input = labInputStyle(P);
  const card = { background: c.surface, border: `1px solid ${c.border}` };
  const inverse = mode === 'inverse';
  const fit = stats.fit;

  return (
    <LabPointDialogFrame
      list={list}
      dialogId="boyle-law"
      prefix={P}
      themeMode={themeMode}
      title="波义耳定律实验"
      facts={[`实验：${experimentName || '当前实验'}`, '计算使用绝对压强（kPa）', '体积单位 mL']}
      onExport={() => void exportResults()}
      onClose={onClose}
    >
      <div className="grid h-full min-h-[560px] grid-cols-[340px_minmax(0,1fr)] gap-4">
        <div className="flex min-h-0 flex-col gap-4 overflow-auto">
          <section className="rounded-[14px] p-4" style={card} data-panel="measurement">
            <h3 className="mb-3 text-[15px] font-semibold">当前测量</h3>
            <LabSensorPicker list={list} label="气压传感器" sensors={sensors} prefix={P} />
            <div className="text-[13px]" style={{ color: c.muted }}>
              当前绝对压强
            </div>
            <div className="text-[30px] font-semibold leading-tight" data-value="pressure">
              {latestWindow ? `${(latestWindow.meanRelativePressureKpa + atmosphere).toFixed(3)} kPa` : '-- kPa'}
            </div>
            <div className="flex gap-4 text-[13px]" style={{ color: c.muted }}>
              <span data-value="stddev">标准差：{fixedOrDash(latestWindow?.stddevKpa, 4)} kPa</span>
              <span data-value="count">样本数：{latestWindow?.count ?? 0}</span>
            </div>
            <div className="mt-1 text-[13px] font-medium" data-value="stability" style={{ color: stateColour }}>
              {stateText}
            </div>
            <div className="mt-3 grid grid-cols-2 gap-3">
              <label className="block text-[13px]" style={{ color: c.muted }}>
                大气压（kPa）
                <input
                  aria-label="大气压（kPa）"
                  className="mt-1 block w-full rounded-[10px] px-3 py-2 text-[14px]"
                  style={input}
                  value={atmosphereText}
                  onChange={(e) => setAtmosphereText(e.target.value)}
                  onBlur={() => void onAtmosphereBlur()}
                />
              </label>
              <label className="block text-[13px]" style={{ color: c.muted }}>
                当前体积（mL）
                <input
                  aria-label="当前体积（mL）"
                  className="mt-1 block w-full rounded-[10px] px-3 py-2 text-[14px]"
                  style={input}
                  placeholder="40.0"
                  value={volumeText}
                  onChange={(e) => setVolumeText(e.target.value)}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter' && !e.nativeEvent.isComposing) void record();
                  }}
                />
              </label>
            </div>
            <button type="button" className="mt-3 w-full" style={labButtonStyle(P, 'primary')} disabled={!canRecord} onClick={() => void record()}>
              {busy === 'record' ? '正在记录…' : canRecord ? '记录当前数据' : '开始采集后可记录'}
            </button>
            <p className="mt-2 text-[12px] leading-5" style={{ color: c.muted }}>
              使用点击前最近 {BOYLE_WINDOW_SECONDS.toFixed(1)} 秒的完整原始样本求平均，不使用主图 LOD 或插值点。
            </p>
          </section>
          <section className="rounded-[14px] p-4 text-[13px]" style={card} data-panel="results">
            <h3 className="mb-3 text-[15px] font-semibold">实验结果</h3>
            <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-1">
              <dt style={{ color: c.muted }}>平均 P·V</dt>
              <dd data-result="meanPv">{fixedOrDash(stats.meanPv, 3)}</dd>
              <dt style={{ color: c.muted }}>P·V 相对波动</dt>
              <dd data-result="spread">{stats.pvRelativeStddevPercent === null ? '--' : `${stats.pvRelativeStddevPercent.toFixed(2)}%`}</dd>
              <dt style={{ color: c.muted }}>斜率 k：</dt>
              <dd data-result="slope">{fixedOrDash(fit?.slope, 4)}</dd>
              <dt style={{ color: c.muted }}>截距 b：</dt>
              <dd data-result="intercept">{fixedOrDash(fit?.intercept, 4)}</dd>
              <dt style={{ color: c.muted }}>R²：</dt>
              <dd data-result="r2">{fixedOrDash(fit?.r2, 4)}</dd>
              <dt style={{ color: c.muted }}>提示：</dt>
              <dd data-result="hint">{boyleConsistencyHint(fit?.r2)}</dd>
            </dl>
          </section>
        </div>
        <div className="flex min-h-0 flex-col gap-4">
          <section className="flex min-h-[300px] flex-[3] flex-col rounded-[14px] p-4" style={card}>
            <div className="mb-2 flex items-center justify-between">
              <div className="flex gap-2">
                {(
                  [
                    ['pv', 'P-V 曲线'],
                    ['inverse', 'P-1/V 线性图'],
                  ] as const
                ).map(([m, label]) => (
                  <button
                    key={m}
                    type="button"
                    aria-pressed={mode === m}
                    className="rounded-[10px] px-3 py-1 text-[13px] font-medium"
                    style={{
                      border: `1px solid ${mode === m ? 'rgba(16,185,129,0.55)' : c.border}`,
                      background: mode === m ? 'rgba(16,185,129,0.14)' : c.strong,
                      color: mode === m ? '#10B981' : c.text,
                    }}
                    onClick={() => setMode(m)}
                  >
                    {label}
                  </button>
                ))}
              </div>
              <span className="text-[13px]" style={{ color: c.muted }}>
                已记录 {points.length} 组
              </span>
            </div>
            <div className="relative min-h-0 flex-1">
              {calcPoints.length === 0 ? (
                <div className="flex h-full items-center justify-center text-[14px]" style={{ color: c.muted }}>
                  记录数据后显示图表
                </div>
              ) : (
                <LabChart
                  table={chartTable}
                  series={series}
                  xLabel={inverse ? '1/V（mL⁻¹）' : '体积 V（mL）'}
                  yLabel="绝对压强 P（kPa）"
                  themeMode={themeMode}
                  hoverHeading={(x) => `${inverse ? '1/V' : 'V'} = ${x.toFixed(5)}`}
                  hoverValue={(v) => v.toFixed(4)}
                />
              )}
            </div>
          </section>
          <LabPointTable
            list={list}
            prefix={P}
            headings={['绝对压强 P', '1/V', 'P·V', '标准差', '样本数']}
            cells={(p) => (
              <>
                <td className="px-2 py-1">{fixedOrDash(p.relativePressureKpa + atmosphere, 4)} kPa</td>
                <td className="px-2 py-1">{fixedOrDash(1 / p.volumeMl, 6)}</td>
                <td className="px-2 py-1">{fixedOrDash(p.volumeMl * (p.relativePressureKpa + atmosphere), 3)}</td>
                <td className="px-2 py-1">{fixedOrDash(p.stddevKpa, 4)}</td>
                <td className="px-2 py-1">{p.sampleCount}</td>
              </>
            )}
          />
        </div>
      </div>
    </LabPointDialogFrame>
  );
}
