// Accepted samples become rows of the draft experiment: queued, written in batches of 500
// on an 800 ms timer (larger ones while a backlog lasts), drained and verified three ways at
// the stop, and only then finalized.
// Written data is never deleted on a failure: the draft stays for the recovery.
import type { BatchSensorDataRow, ExperimentFusionGroupInput, ExperimentRow, ExperimentSensorMetaInput, TypedInvoke } from '../devices/commands';
import type { ExperimentStoreClient } from '../devices/storeClient';
import { storageProblemKind, storageProblemNotice } from './storageProblem';

// A finalize refused for a draft the file no longer has (a backup put in its place): nothing
// at the next start can recover it.
const DRAFT_GONE = ['FOREIGN KEY constraint failed', '采集草稿不存在'];

export const DB_BATCH_ROWS = 500;
// A write costs a round trip to the core whatever its size, and on a busy machine that trip
// waits behind everything else the page and the core have to do: 500 rows a trip fall behind a
// fast module, the queue then only grows, and the stop waits for all of it. A queue of more
// than four batches is a backlog, written as a whole in writes of up to this many rows.
export const DB_BACKLOG_BATCH_ROWS = 10000;
export const DB_FLUSH_INTERVAL_MS = 800;
export const DRAIN_MAX_FAILURES = 5;

export interface Dialogs {
  alert(title: string, message: string, tone?: 'danger' | 'default'): void;
  confirm(options: { title: string; message: string; confirmText: string; cancelText: string; tone?: 'danger' | 'default' }): Promise<boolean>;
  prompt(options: { title: string; message: string; defaultValue: string; placeholder: string; confirmText: string }): Promise<string | null>;
}

// The store commands a recording sends.
export type RecordingStore = Pick<
  ExperimentStoreClient,
  | 'createRecordingDraft'
  | 'finalizeRecordingDraft'
  | 'discardRecordingDraft'
  | 'recoverRecordingDrafts'
  | 'rebuildDatabaseFile'
  | 'countExperimentSensorData'
  | 'getAllExperiments'
  | 'insertSensorDataBatch'
  | 'replaceExperimentSensorMeta'
  | 'replaceExperimentFusionGroups'
>;

export interface PersistencePorts {
  store: RecordingStore;
  // The runtime log's lines.
  invoke: TypedInvoke;
  dialogs: Dialogs;
  metric(stage: string, message: string): void;
  // The live view becomes the history snapshot (freeze, last commit); run before the drain.
  finishLiveSession(): void | Promise<void>;
  // Clears the transition, barriers, freeze and marks and returns the phase to idle.
  endSession(): void;
  resetLiveView(): void;
  commitFinalizedRow(row: ExperimentRow, replacedTargetId: string | null, fusionGroups: ExperimentFusionGroupInput[]): void;
  // The chosen row, when given, is the recording just kept: it is shown like a saved one.
  showRecoveredList(rows: ExperimentRow[], selectId: string | null, fusionGroups?: ExperimentFusionGroupInput[]): void;
  persistAnnotations(expId: number): Promise<void>;
  // What the stored experiment keeps of the session's sensors and fusion groups, read at each write.
  sessionMeta(): ExperimentSensorMetaInput[];
  sessionMetaKeyRef: { current: string };
  sessionFusionGroups(): ExperimentFusionGroupInput[];
  defaultExperimentName(): string;
  onDraftChange(draftId: string | null): void;
  // Why the queue cannot be written (shown until a batch is written again), or null.
  storageProblem(notice: string | null): void;
}

// A sample as the ingest hands it in: a row of every field but the draft's id, and whether its
// sensor takes part in the session.
export type RowSource = Required<Omit<BatchSensorDataRow, 'expId'>> & { participant: boolean };

const errorText = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : String(e));
const nonEmpty = (v: unknown) => typeof v === 'string' && v.trim() !== '';
const optionalNonNegative = (v: unknown) => v === undefined || v === null || (typeof v === 'number' && Number.isFinite(v) && v >= 0);

// What the start saved of the sensors' presentation, as the live views compare it.
export function sessionMetaKey(draftId: string, meta: readonly ExperimentSensorMetaInput[]): string {
  return `${draftId}:${meta.map((m) => `${m.macAddress}:${m.sensorIndex}:${m.displayName ?? ''}:${m.lineColor}:${m.lineWidthLevel}`).join('|')}`;
}

export function isValidRow(r: BatchSensorDataRow): boolean {
  return (
    typeof r.expId === 'number' &&
    Number.isFinite(r.expId) &&
    r.expId > 0 &&
    nonEmpty(r.sensorId) &&
    nonEmpty(r.mac) &&
    nonEmpty(r.sensorKind) &&
    nonEmpty(r.channelKey) &&
    typeof r.value === 'number' &&
    Number.isFinite(r.value) &&
    typeof r.elapsedTime === 'number' &&
    Number.isFinite(r.elapsedTime) &&
    r.elapsedTime >= 0 &&
    optionalNonNegative(r.sampleIndex) &&
    optionalNonNegative(r.firmwareSeq) &&
    (r.reportHz === undefined || r.reportHz === null || (typeof r.reportHz === 'number' && Number.isFinite(r.reportHz) && r.reportHz > 0))
  );
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

// How many of the queued rows the next write takes.
export const batchRows = (queued: number) => (queued > 4 * DB_BATCH_ROWS ? Math.min(queued, DB_BACKLOG_BATCH_ROWS) : DB_BATCH_ROWS);

export class RecordingPersistence {
  draftId: string | null = null;
  targetId: string | null = null;
  pending: BatchSensorDataRow[] = [];
  flushing: Promise<boolean> | null = null;
  writeError: unknown = null;
  accepted = 0;
  persisted = 0;
  pendingStopRetry = false;
  // The program is closing: a finish asks nothing; an unbound run stays a draft, recovered at
  // the next start.
  leavingProgram = false;
  private finishing = false;
  private timer: ReturnType<typeof setInterval> | null = null;
  private timerWriting = false;
  private macMissingLogged = false;
  // Rows confirmed by the store since the flush metric last read it.
  dbRowsInWindow = 0;
  private problemShown: string | null = null;
  private rebuilding = false;

  constructor(private readonly ports: PersistencePorts) {}

  get busy() {
    return this.draftId !== null || this.pending.length > 0 || this.flushing !== null;
  }

  // ---- the session's draft ----

  async createDraft(targetId: string | null): Promise<string> {
    const row = await this.ports.store.createRecordingDraft(targetId === null ? null : Number(targetId));
    this.draftId = String(row.id);
    this.targetId = targetId;
    this.ports.onDraftChange(this.draftId);
    return this.draftId;
  }

  // The session's presentation and fusion groups go with the draft from the start, so a
  // recovered draft keeps them; a failure is logged and the session goes on.
  saveDraftSettings(draftId: string) {
    const expId = Number(draftId);
    const sensors = this.ports.sessionMeta();
    const keyRef = this.ports.sessionMetaKeyRef;
    keyRef.current = sessionMetaKey(draftId, sensors);
    this.ports.store.replaceExperimentSensorMeta(expId, sensors).catch((e) => {
      console.error('[replace_experiment_sensor_meta:start]', e);
      keyRef.current = '';
    });
    this.ports.store.replaceExperimentFusionGroups(expId, this.ports.sessionFusionGroups()).catch((e) => {
      console.error('[replace_experiment_fusion_groups:start]', e);
    });
  }

  async discardDraft() {
    if (this.draftId === null) return;
    await this.ports.store.discardRecordingDraft(Number(this.draftId));
    this.clearSessionState();
  }

  resetForSession() {
    this.pending = [];
    this.writeError = null;
    this.accepted = 0;
    this.persisted = 0;
    this.pendingStopRetry = false;
    this.macMissingLogged = false;
    this.showProblem(null); // nothing is left waiting for the store
  }

  clearSessionState() {
    if (this.draftId !== null) this.ports.onDraftChange(null);
    this.draftId = null;
    this.targetId = null;
    this.resetForSession();
  }

  // ---- rows ----

  acceptRow(src: RowSource) {
    if (this.draftId === null) return;
    const { participant, ...fields } = src;
    let mac = src.mac;
    // A participant without a MAC is stored under its sensor id, as the store stores an
    // empty MAC; otherwise every one of its rows would be refused and nothing recorded.
    if (!nonEmpty(mac) && participant) {
      mac = src.sensorId;
      if (!this.macMissingLogged) {
        this.macMissingLogged = true;
        console.warn('[sensor_mac_missing]', { sensorId: src.sensorId });
      }
    }
    const row: BatchSensorDataRow = { expId: Number(this.draftId), ...fields, mac };
    if (!isValidRow(row)) {
      console.warn('[sensor_data_drop_invalid_frontend]', row);
      this.ports.metric(
        'sensor_data_drop_invalid_frontend',
        JSON.stringify({ sensorId: row.sensorId, sensorKind: row.sensorKind, channelKey: row.channelKey, value: row.value, elapsedTime: row.elapsedTime }),
      );
      return;
    }
    this.pending.push(row);
    this.accepted += 1;
  }

  flushPendingDbWrites(): Promise<boolean> {
    if (this.flushing) return this.flushing;
    if (this.pending.length === 0) return Promise.resolve(true);
    const taken = this.pending.splice(0, batchRows(this.pending.length));
    const caughtUp = this.pending.length === 0;
    const valid = taken.filter(isValidRow);
    const dropped = taken.length - valid.length;
    if (dropped > 0) {
      console.warn('[sensor_data_drop_invalid_before_flush]', { droppedCount: dropped, total: taken.length });
      this.ports.metric('sensor_data_drop_invalid_before_flush', `dropped=${dropped} total=${taken.length}`);
    }
    if (valid.length === 0) return Promise.resolve(true);
    const write = (async () => {
      try {
        const reply = await this.ports.store.insertSensorDataBatch(valid);
        if (reply !== valid.length) throw new Error(`数据库批量写入数量不一致: expected=${valid.length}, actual=${reply}`);
        this.persisted += reply;
        this.dbRowsInWindow += reply;
        this.writeError = null;
        // Gone once the held rows are caught up, not at a batch that slipped into space a
        // failed one freed: a disk that stays full must not make the notice flicker.
        if (caughtUp) this.showProblem(null, 'written');
        return true;
      } catch (e) {
        this.writeError = e;
        this.pending.unshift(...valid);
        this.showProblem(storageProblemNotice(errorText(e)), errorText(e));
        return false;
      }
    })();
    const shared = write.finally(() => {
      if (this.flushing === shared) this.flushing = null;
    });
    this.flushing = shared;
    return shared;
  }

  // The runtime log hears of a refused queue once as it starts (or changes) and once as it ends,
  // not once per refused batch every 800 ms.
  private showProblem(notice: string | null, cause = '') {
    if (notice === this.problemShown) return;
    const ended = this.problemShown !== null && notice === null && cause === 'written';
    this.problemShown = notice;
    this.ports.storageProblem(notice);
    if (notice === null && !ended) return;
    const line =
      notice === null
        ? { level: 'INFO', message: '[insert_sensor_data_batch] 采样数据恢复写入数据库，窗口中保留的数据已补写' }
        : { level: 'ERROR', message: `[insert_sensor_data_batch] ${cause}` };
    this.ports.invoke('append_runtime_log', { ...line, module: 'FRONTEND' }).catch(() => {});
  }

  // The way the notice of a removed database file offers: a new file at its path holding what
  // the removed one held, then the held rows follow at once.
  async rebuildDatabaseFile(): Promise<void> {
    if (this.rebuilding) return;
    this.rebuilding = true;
    try {
      await this.ports.store.rebuildDatabaseFile();
    } catch (e) {
      this.ports.dialogs.alert('未能新建数据库文件', errorText(e), 'danger');
      return;
    } finally {
      this.rebuilding = false;
    }
    await this.flushPendingDbWrites();
  }

  // Writes the whole queue, batch after batch; gives up after DRAIN_MAX_FAILURES failures
  // in a row (the queue keeps what was not written).
  async writeAllPending(): Promise<void> {
    let failures = 0;
    while (this.pending.length > 0 || this.flushing) {
      const ok = await this.flushPendingDbWrites();
      if (ok) {
        failures = 0;
        continue;
      }
      failures += 1;
      if (failures >= DRAIN_MAX_FAILURES) {
        const e = this.writeError;
        throw e instanceof Error ? e : new Error(e ? String(e) : '数据库写入失败');
      }
      await sleep(250 * failures);
    }
  }

  async drainPendingDbWrites(expId: string): Promise<number> {
    await this.writeAllPending();
    const database = await this.ports.store.countExperimentSensorData(Number(expId));
    if (database !== this.accepted || this.persisted !== this.accepted) {
      throw new Error(`采样行数校验失败: accepted=${this.accepted}, persisted=${this.persisted}, database=${database}`);
    }
    return database;
  }

  // ---- the timer ----

  startTimer() {
    if (this.timer !== null) return;
    this.timer = setInterval(() => void this.timerTick(), DB_FLUSH_INTERVAL_MS);
  }

  private async timerTick() {
    if (this.timerWriting) return;
    this.timerWriting = true;
    try {
      let ok = await this.flushPendingDbWrites();
      // One batch a tick is 625 rows a second; a faster module would leave a backlog that
      // only grows, held in the page alone, and makes the stop wait for all of it.
      while (ok && this.pending.length >= DB_BATCH_ROWS) ok = await this.flushPendingDbWrites();
      if (ok && this.pendingStopRetry && !this.finishing && this.pending.length === 0 && !this.flushing) {
        this.pendingStopRetry = false;
        void this.handleStopCollectingFlow();
      }
    } finally {
      this.timerWriting = false;
    }
  }

  stopTimer() {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    void this.flushPendingDbWrites();
  }

  // ---- the finish ----

  async handleStopCollectingFlow(): Promise<void> {
    if (this.finishing) return;
    this.finishing = true;
    try {
      await this.ports.finishLiveSession();
      const draftId = this.draftId;
      if (draftId === null) {
        this.clearSessionState();
        return;
      }
      let count: number;
      try {
        count = await this.drainPendingDbWrites(draftId);
      } catch (e) {
        console.error('[drain_pending_db_writes]', e);
        const queued = this.pending.length > 0;
        this.pendingStopRetry = queued;
        this.ports.dialogs.alert(
          '数据尚未保存完成',
          queued
            ? `数据库写入失败。程序没有丢弃待写队列，也没有覆盖原实验；问题解决后会自动重试收尾。\n${storageProblemNotice(errorText(e))}`
            : `数据库行数校验失败。采集草稿未被删除，原实验也没有被覆盖。\n${errorText(e)}`,
          'danger',
        );
        return;
      }
      try {
        await this.finalize(draftId, count);
      } catch (e) {
        console.error('[finalize_recording_draft]', e);
        const text = errorText(e);
        // A draft in a file that is gone or was replaced is not there at the next start.
        const promise =
          storageProblemKind(text) === 'file_lost'
            ? '采集草稿未被删除，原实验也未被覆盖；但数据库文件已不是程序启动时打开的文件，下次启动程序无法恢复本次数据。'
            : DRAFT_GONE.some((w) => text.includes(w))
              ? '数据库中已没有本次采集的草稿（数据库文件可能已被另一个文件替换），下次启动程序无法恢复本次数据；原实验没有被覆盖。'
              : '采集草稿未被删除，原实验也未被覆盖。下次启动程序会恢复已写入的数据。';
        this.ports.dialogs.alert('保存失败', `${promise}\n${text}`, 'danger');
      }
    } finally {
      this.finishing = false;
      this.ports.endSession();
    }
  }

  private async finalize(draftId: string, count: number) {
    const expId = Number(draftId);
    const target = this.targetId;
    if (count === 0) {
      await this.ports.store.discardRecordingDraft(expId);
      this.clearSessionState();
      if (target !== null) this.ports.dialogs.alert('没有有效采样数据', '本轮没有写入有效采样数据，原实验记录保持不变。', 'danger');
      else this.ports.resetLiveView();
      return;
    }
    const groups = this.ports.sessionFusionGroups();
    await this.ports.store.replaceExperimentSensorMeta(expId, this.ports.sessionMeta());
    await this.ports.store.replaceExperimentFusionGroups(expId, groups);
    await this.ports.persistAnnotations(expId);
    if (target !== null) {
      const row = await this.ports.store.finalizeRecordingDraft(expId, count, null);
      this.ports.commitFinalizedRow(row, target, groups);
      this.clearSessionState();
      return;
    }
    if (this.leavingProgram) return;
    const save = await this.ports.dialogs.confirm({
      title: '保存采集数据',
      message: '本次采集尚未绑定实验记录，是否保存？',
      confirmText: '保存',
      cancelText: '不保存',
    });
    if (!save) {
      await this.ports.store.discardRecordingDraft(expId);
      this.clearSessionState();
      this.ports.resetLiveView();
      return;
    }
    const name = await this.ports.dialogs.prompt({
      title: '新建实验',
      message: '请输入实验名称',
      defaultValue: this.ports.defaultExperimentName(),
      placeholder: '实验名称',
      confirmText: '保存',
    });
    if (name === null || !name.trim()) {
      await this.ports.store.recoverRecordingDrafts();
      const rows = await this.ports.store.getAllExperiments();
      this.ports.showRecoveredList(rows, rows.some((r) => String(r.id) === draftId) ? draftId : null, groups);
      this.clearSessionState();
      this.ports.dialogs.alert('采集数据已保留', '实验名称未保存，本次数据已作为“未完成采集”记录保留在实验记录中。', 'default');
      return;
    }
    const row = await this.ports.store.finalizeRecordingDraft(expId, count, name.trim());
    this.ports.commitFinalizedRow(row, null, groups);
    this.clearSessionState();
  }
}
