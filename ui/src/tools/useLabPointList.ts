// The point list a lab dialog keeps for one experiment and sensor: choosing the sensor, reading
// the list from the store, and recording, editing, deleting and clearing its points. A read or
// write that comes back after the list changed (another sensor, experiment, or a closed dialog)
// is dropped, so nothing lands in the wrong list.
import { useEffect, useRef, useState } from 'react';
import { errorText } from '../devices/storeClient';
import { writeShownList, type LabBusy, type ToolConfirm, type ToolNotice } from './labDialogPorts';
import { pickOfferedId } from './offeredChoice';

export interface LabPoint {
  id: number;
  volumeMl: number;
}

export interface LabSensor {
  sensorId: string;
  sensorName: string;
}

type Checked = { value: number } | { error: string };

export interface LabPointListOptions<Point extends LabPoint, Dataset extends { points: Point[] }, Sensor extends LabSensor> {
  open: boolean;
  expId: number | null;
  sensors: readonly Sensor[];
  initialSensorId?: string | null;
  // Besides the sensor and experiment, what else makes the list be read again on its own.
  rereadKey?: unknown;
  // "{readFailure}{error}" when the opening read fails.
  readFailure: string;
  onConfirm: ToolConfirm;
  read(expId: number, sensorId: string): Promise<Dataset>;
  // `first` is the read on opening or a switch, not a press of 刷新.
  onRead?(dataset: Dataset, first: boolean): void;
  // Without an experiment there is no list; what to say then (a danger notice), if anything.
  onNoExperiment(first: boolean): string | void;
  checkVolume(text: string): Checked;
  updateVolume(pointId: number, volumeMl: number): Promise<Point>;
  deletePoint(pointId: number): Promise<unknown>;
  clearPoints(expId: number, sensorId: string): Promise<unknown>;
  deleteQuestion(point: Point): [title: string, message: string];
  clearQuestion(sensor: Sensor, count: number): [title: string, message: string];
  clearedText: string;
  // What else the dialog resets whenever it opens or its offered sensors change.
  onOpen?(): void;
  // The Boyle dialog keeps a row edit left unfinished when it closed; the pH one starts clean.
  keepEditOnOpen?: boolean;
}

// What the dialog and the list's views read and press.
export interface LabPointList<Point extends LabPoint, Sensor extends LabSensor = LabSensor> {
  selectedId: string | null;
  setSelectedId(sensorId: string | null): void;
  sensor: Sensor | undefined;
  points: Point[];
  loading: boolean;
  busy: LabBusy | null;
  notice: ToolNotice | null;
  setNotice(notice: ToolNotice | null): void;
  editingId: number | null;
  editText: string;
  setEditText(text: string): void;
  startEdit(point: Point): void;
  cancelEdit(): void;
  record(insert: () => Promise<Point | null>, recorded: (stored: Point) => string): Promise<void>;
  saveEdit(point: Point): Promise<void>;
  remove(point: Point): Promise<void>;
  clearAll(): Promise<void>;
  refresh(): void;
}

export function useLabPointList<Point extends LabPoint, Dataset extends { points: Point[] }, Sensor extends LabSensor>(
  o: LabPointListOptions<Point, Dataset, Sensor>,
): LabPointList<Point, Sensor> {
  const { open, expId, sensors, initialSensorId } = o;
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [points, setPoints] = useState<Point[]>([]);
  const [loading, setLoading] = useState(false);
  const [busy, setBusy] = useState<LabBusy | null>(null);
  const [notice, setNotice] = useState<ToolNotice | null>(null);
  const [editingId, setEditingId] = useState<number | null>(null);
  const [editText, setEditText] = useState('');
  const tokenRef = useRef(0);
  // Which list is on screen; a write that returns after a switch belongs to another list.
  const listKeyRef = useRef('');

  const offeredKey = sensors.map((s) => s.sensorId).join('\n');
  const sensor = sensors.find((s) => s.sensorId === selectedId);

  useEffect(() => {
    if (!open) return;
    setSelectedId(pickOfferedId(offeredKey === '' ? [] : offeredKey.split('\n'), initialSensorId));
    setNotice(null);
    if (!o.keepEditOnOpen) {
      setEditingId(null);
      setEditText('');
    }
    o.onOpen?.();
    // The dialog's own reset runs with these, not with every new callback.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, initialSensorId, offeredKey]);

  const load = async (failurePrefix: string, first: boolean) => {
    const token = ++tokenRef.current;
    const sensorId = selectedId;
    listKeyRef.current = `${expId}|${sensorId}`;
    if (!sensorId) return;
    if (expId === null) {
      setPoints([]);
      setLoading(false);
      const text = o.onNoExperiment(first);
      if (text) setNotice({ tone: 'danger', text });
      return;
    }
    setLoading(true);
    try {
      const dataset = await o.read(expId, sensorId);
      if (token !== tokenRef.current) return;
      o.onRead?.(dataset, first);
      setPoints(dataset.points);
    } catch (error) {
      if (token === tokenRef.current) setNotice({ tone: 'danger', text: `${failurePrefix}${errorText(error)}` });
    } finally {
      if (token === tokenRef.current) setLoading(false);
    }
  };

  useEffect(() => {
    if (!open) {
      // A read still under way when the dialog closes is not shown on the next opening.
      tokenRef.current++;
      listKeyRef.current = '';
      setLoading(false);
      return;
    }
    if (!selectedId) return;
    setNotice(null);
    void load(o.readFailure, true);
    // Reads again only when what the list belongs to changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, selectedId, expId, o.rereadKey]);

  const listWrites = { listKeyRef, setBusy, setNotice };

  // `insert` may decline (null) after a check of its own; `recorded` words the success.
  const record = async (insert: () => Promise<Point | null>, recorded: (stored: Point) => string) => {
    setNotice(null);
    await writeShownList(listWrites, 'record', '记录失败：', insert, (stored) => {
      if (!stored) return;
      setPoints((list) => [...list, stored]);
      setNotice({ tone: 'success', text: recorded(stored) });
    });
  };

  const startEdit = (point: Point) => {
    setEditingId(point.id);
    setEditText(String(point.volumeMl));
  };

  const saveEdit = async (point: Point) => {
    if (busy) return;
    const volume = o.checkVolume(editText);
    if ('error' in volume) {
      setNotice({ tone: 'danger', text: volume.error });
      return;
    }
    await writeShownList(
      listWrites,
      `edit-${point.id}`,
      '修改失败：',
      () => o.updateVolume(point.id, volume.value),
      (stored) => {
        setPoints((list) => list.map((p) => (p.id === stored.id ? stored : p)));
        setEditingId(null);
        setEditText('');
      },
    );
  };

  const remove = async (point: Point) => {
    if (busy) return;
    const [title, message] = o.deleteQuestion(point);
    const ok = await o.onConfirm(title, message, { tone: 'danger', confirmText: '删除', cancelText: '取消' });
    if (!ok) return;
    await writeShownList(
      listWrites,
      `delete-${point.id}`,
      '删除失败：',
      () => o.deletePoint(point.id),
      () => setPoints((list) => list.filter((p) => p.id !== point.id)),
    );
  };

  const clearAll = async () => {
    if (busy || expId === null || !sensor || points.length === 0) return;
    const [title, message] = o.clearQuestion(sensor, points.length);
    const ok = await o.onConfirm(title, message, { tone: 'danger', confirmText: '清空', cancelText: '取消' });
    if (!ok) return;
    await writeShownList(
      listWrites,
      'clear',
      '清空失败：',
      () => o.clearPoints(expId, sensor.sensorId),
      () => {
        setPoints([]);
        setNotice({ tone: 'success', text: o.clearedText });
      },
    );
  };

  const refresh = () => {
    if (expId !== null && sensor) void load('刷新失败：', false);
  };

  return {
    selectedId,
    setSelectedId,
    sensor,
    points,
    loading,
    busy,
    notice,
    setNotice,
    editingId,
    editText,
    setEditText,
    startEdit,
    cancelEdit: () => setEditingId(null),
    record,
    saveEdit,
    remove,
    clearAll,
    refresh,
  };
}
