import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RecordingPersistence, type PersistencePorts, type RowSource } from './recordingPersistence';
import { FakeDeviceBridge } from '../test-support/fakeDeviceBridge';
import type { BatchSensorDataRow } from '../devices/commands';
import { createExperimentStoreClient } from '../devices/storeClient';

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// A store that keeps the rows it was given; `failNext` failing writes first.
function setup(opts: { confirm?: boolean; prompt?: string | null; extraStored?: number; onDraftChange?: (id: string | null) => void } = {}) {
  const bridge = new FakeDeviceBridge();
  const stored: BatchSensorDataRow[] = [];
  const batches: number[] = [];
  let failNext = 0;
  let failure = 'database is locked';
  bridge
    .on('create_recording_draft', () => ({ id: 77, name: '未完成采集', time: 't' }))
    .on('insert_sensor_data_batch', ({ rows }) => {
      if (failNext > 0) {
        failNext -= 1;
        throw failure;
      }
      batches.push(rows.length);
      stored.push(...rows);
      return rows.length;
    })
    .on('count_experiment_sensor_data', () => stored.length + (opts.extraStored ?? 0))
    .on('finalize_recording_draft', ({ name }) => ({ id: 77, name: name ?? '旧实验', time: 't' }))
    .on('get_all_experiments', () => [{ id: 77, name: '未完成采集 1', time: 't' }]);
  const alerts: string[] = [];
  const events: string[] = [];
  const problems: Array<string | null> = [];
  const ports: PersistencePorts = {
    store: createExperimentStoreClient(bridge.invoke),
    invoke: bridge.invoke,
    dialogs: {
      alert: (title, message) => alerts.push(`${title}|${message}`),
      confirm: async () => opts.confirm ?? true,
      prompt: async () => (opts.prompt === undefined ? '酸碱滴定' : opts.prompt),
    },
    metric: () => {},
    finishLiveSession: () => void events.push('finish'),
    endSession: () => void events.push('end'),
    resetLiveView: () => void events.push('reset'),
    commitFinalizedRow: (row, target) => void events.push(`commit ${row.id} ${row.name} ${target}`),
    showRecoveredList: (rows, id) => void events.push(`list ${rows.length} select ${id}`),
    persistAnnotations: async () => void events.push('annotations'),
    onDraftChange: opts.onDraftChange ?? (() => {}),
    sessionMeta: () => [],
    sessionMetaKeyRef: { current: '' },
    sessionFusionGroups: () => [],
    defaultExperimentName: () => '实验',
    storageProblem: (notice) => void problems.push(notice),
  };
  const p = new RecordingPersistence(ports);
  const failWrites = (n: number, text = 'database is locked') => {
    failNext = n;
    failure = text;
  };
  return { p, bridge, stored, batches, alerts, events, problems, failWrites };
}

const row = (i: number, over: Partial<RowSource> = {}): RowSource => ({
  sensorId: 'sensor:A1B2C3D4E5F6',
  mac: 'A1:B2:C3:D4:E5:F6',
  participant: true,
  sensorKind: 'ph',
  sensorIndex: 1,
  channelKey: 'ph',
  value: 7,
  unit: 'pH',
  battery: 80,
  elapsedTime: i / 10,
  sampleIndex: i,
  firmwareSeq: i,
  reportHz: 10,
  ...over,
});

async function recorded(setupResult: ReturnType<typeof setup>, n: number, target: string | null = null) {
  await setupResult.p.createDraft(target);
  for (let i = 0; i < n; i++) setupResult.p.acceptRow(row(i));
}

describe('recording persistence', () => {
  it('writes 1,234 rows as 500, 500 and 234 and finalizes under the given name', async () => {
    const t = setup();
    await recorded(t, 1234);
    await t.p.handleStopCollectingFlow();
    expect(t.batches).toEqual([500, 500, 234]);
    expect(t.events).toEqual(['finish', 'annotations', 'commit 77 酸碱滴定 null', 'end']);
    expect(t.bridge.named('finalize_recording_draft')[0].args).toEqual({ draftId: 77, expectedRows: 1234, name: '酸碱滴定' });
    expect([t.p.draftId, t.p.pending.length, t.p.accepted]).toEqual([null, 0, 0]);
  });

  it('names the draft being written until the collection is saved or discarded', async () => {
    const drafts: Array<string | null> = [];
    const t = setup({ onDraftChange: (id) => drafts.push(id) });
    await recorded(t, 3);
    expect(drafts).toEqual(['77']);
    await t.p.handleStopCollectingFlow();
    expect(drafts).toEqual(['77', null]);
    await t.p.createDraft(null);
    await t.p.discardDraft();
    expect(drafts).toEqual(['77', null, '77', null]);
  });

  it('shares one write in flight; a failed batch goes back to the front in order', async () => {
    const t = setup();
    await recorded(t, 3);
    t.failWrites(1);
    const a = t.p.flushPendingDbWrites();
    expect(t.p.flushPendingDbWrites()).toBe(a);
    t.p.acceptRow(row(3));
    expect(await a).toBe(false);
    expect(t.p.pending.map((r) => r.firmwareSeq)).toEqual([0, 1, 2, 3]);
  });

  it('the timer keeps up with a module faster than one batch a tick, leaving less than a batch queued', async () => {
    const t = setup();
    await recorded(t, 0);
    t.p.startTimer();
    // 2,000 rows a second, three times what one 500-row batch every 800 ms would write
    for (let tick = 0; tick < 5; tick++) {
      for (let i = 0; i < 1600; i++) t.p.acceptRow(row(tick * 1600 + i));
      await vi.advanceTimersByTimeAsync(800);
    }
    expect(t.stored.length).toBe(8000 - t.p.pending.length);
    expect(t.p.pending.length).toBeLessThan(500);
    expect(t.stored.map((r) => r.firmwareSeq)).toEqual(t.stored.map((_, i) => i));
    t.p.stopTimer();
  });

  it.each([
    [2000, [500, 500, 500, 500]],
    [2001, [2001]],
    [23456, [10000, 10000, 3456]],
  ])('drains %i rows held at the stop as %j', async (n, writes) => {
    const t = setup();
    await recorded(t, n);
    await t.p.handleStopCollectingFlow();
    expect(t.batches).toEqual(writes);
    expect(t.stored.map((r) => r.firmwareSeq)).toEqual(t.stored.map((_, i) => i));
  });

  it('keeps up with 10,000 rows a second when every write waits 100 ms for its answer, and the stop finds little to drain', async () => {
    const t = setup();
    await recorded(t, 0);
    const writes: number[] = [];
    t.bridge.on('insert_sensor_data_batch', async ({ rows }) => {
      await new Promise((r) => setTimeout(r, 100));
      writes.push(rows.length);
      t.stored.push(...rows);
      return rows.length;
    });
    t.p.startTimer();
    // Ten seconds of it: 500 rows a trip would store half and hold some 45,000 at the end.
    for (let ms = 0; ms < 10000; ms += 100) {
      for (let i = 0; i < 1000; i++) t.p.acceptRow(row(ms * 10 + i));
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(t.p.pending.length).toBeLessThan(4000);
    const before = writes.length;
    const stop = t.p.handleStopCollectingFlow();
    await vi.advanceTimersByTimeAsync(300);
    await stop;
    t.p.stopTimer();
    expect(writes.length - before).toBeLessThanOrEqual(2);
    expect(t.stored.map((r) => r.firmwareSeq)).toEqual(Array.from({ length: 100000 }, (_, i) => i));
    expect(t.bridge.named('finalize_recording_draft')[0].args).toEqual({ draftId: 77, expectedRows: 100000, name: '酸碱滴定' });
  });

  it('the drain waits 250 then 500 ms between failures and resets the count on success', async () => {
    const t = setup();
    await recorded(t, 10);
    t.failWrites(2);
    const started = Date.now();
    const drained = t.p.drainPendingDbWrites('77');
    await vi.advanceTimersByTimeAsync(749);
    expect(t.batches).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(await drained).toBe(10);
    expect(Date.now() - started).toBe(750);
  });

  it('five failed writes keep the draft and queue; the timer finishes the stop later', async () => {
    const t = setup();
    await recorded(t, 10);
    t.failWrites(5 + 2);
    const stop = t.p.handleStopCollectingFlow();
    await vi.advanceTimersByTimeAsync(250 + 500 + 750 + 1000);
    await stop;
    expect(t.alerts).toEqual([
      '数据尚未保存完成|数据库写入失败。程序没有丢弃待写队列，也没有覆盖原实验；问题解决后会自动重试收尾。\n' +
        '数据库无法使用，采样数据暂时无法保存。尚未写入的采样数据仍保留在窗口中，程序会自动重试；关闭程序会丢失这些数据。原因：database is locked',
    ]);
    expect([t.p.draftId, t.p.pending.length, t.p.pendingStopRetry]).toEqual(['77', 10, true]);
    t.p.startTimer();
    await vi.advanceTimersByTimeAsync(800 * 3);
    expect(t.stored.length).toBe(10);
    expect(t.p.draftId).toBeNull();
    expect(t.events.filter((e) => e.startsWith('commit'))).toEqual(['commit 77 酸碱滴定 null']);
    t.p.stopTimer();
  });

  it('the first refused batch says why once, in the window and the log; the next stored batch takes the notice away with every row', async () => {
    const t = setup();
    const logged: string[] = [];
    t.bridge.on('append_runtime_log', ({ level, module, message }) => {
      logged.push(`${level} ${module} ${message}`);
      return null;
    });
    await recorded(t, 3);
    t.failWrites(3, '批量插入 sensor_data 行失败: database or disk is full');
    t.p.startTimer();
    await vi.advanceTimersByTimeAsync(800);
    expect(t.problems).toEqual([expect.stringMatching(/^磁盘空间已满/)]);
    await vi.advanceTimersByTimeAsync(800 * 2);
    expect([t.problems.length, t.p.pending.length, t.stored.length]).toEqual([1, 3, 0]);
    await vi.advanceTimersByTimeAsync(800);
    expect([t.problems[t.problems.length - 1], t.stored.map((r) => r.firmwareSeq)]).toEqual([null, [0, 1, 2]]);
    expect(logged).toEqual([
      'ERROR FRONTEND [insert_sensor_data_batch] 批量插入 sensor_data 行失败: database or disk is full',
      'INFO FRONTEND [insert_sensor_data_batch] 采样数据恢复写入数据库，窗口中保留的数据已补写',
    ]);
    expect(console.error).not.toHaveBeenCalled();
    t.p.stopTimer();
  });

  it('a full batch that slips through keeps the notice; it goes once the held rows are caught up', async () => {
    const t = setup();
    await recorded(t, 600);
    t.failWrites(1, '批量插入 sensor_data 行失败: database or disk is full');
    expect(await t.p.flushPendingDbWrites()).toBe(false);
    expect(await t.p.flushPendingDbWrites()).toBe(true);
    expect([t.problems.length, t.problems[0]?.startsWith('磁盘空间已满')]).toEqual([1, true]);
    expect(await t.p.flushPendingDbWrites()).toBe(true);
    expect([t.problems, t.stored.length]).toEqual([[t.problems[0], null], 600]);
  });

  it.each([
    ['完成采集草稿失败: disk I/O error', '采集草稿未被删除，原实验也未被覆盖。下次启动程序会恢复已写入的数据。'],
    ['数据库文件 /p/XNB_data.db 已被删除或移走，数据无法再写入（程序不会另建空文件）。', '采集草稿未被删除，原实验也未被覆盖；.*下次启动程序无法恢复本次数据。'],
    ['数据库文件 /p/XNB_data.db 已被另一个文件覆盖，程序不会再读写它。', '采集草稿未被删除，原实验也未被覆盖；.*下次启动程序无法恢复本次数据。'],
    ['完成采集草稿失败: FOREIGN KEY constraint failed', '数据库中已没有本次采集的草稿.*下次启动程序无法恢复本次数据；原实验没有被覆盖。'],
    ['采集草稿不存在: 77', '数据库中已没有本次采集的草稿.*下次启动程序无法恢复本次数据；原实验没有被覆盖。'],
  ])('a failing finalize keeps the draft and alerts "保存失败" with what the next start can do (%s)', async (error, promise) => {
    const t = setup();
    t.bridge.on('finalize_recording_draft', () => {
      throw error;
    });
    await recorded(t, 2);
    await t.p.handleStopCollectingFlow();
    expect(t.alerts).toEqual([expect.stringMatching(new RegExp(`^保存失败\\|${promise}\n${error.replace(/[()]/g, '.')}$`))]);
    expect(t.p.draftId).toBe('77');
  });

  it('a store count one too high keeps the draft and says why', async () => {
    const t = setup({ extraStored: 1 });
    await recorded(t, 4);
    await t.p.handleStopCollectingFlow();
    expect(t.alerts).toEqual(['数据尚未保存完成|数据库行数校验失败。采集草稿未被删除，原实验也没有被覆盖。\n采样行数校验失败: accepted=4, persisted=4, database=5']);
    expect(t.p.draftId).toBe('77');
    expect(t.bridge.named('discard_recording_draft')).toEqual([]);
    expect(t.p.busy).toBe(true);
  });

  it.each([
    [null, [], ['finish', 'reset', 'end']],
    ['12', ['没有有效采样数据|本轮没有写入有效采样数据，原实验记录保持不变。'], ['finish', 'end']],
  ])('no rows discards the draft (target %s)', async (target, alerts, events) => {
    const t = setup();
    await recorded(t, 0, target);
    await t.p.handleStopCollectingFlow();
    expect(t.bridge.named('discard_recording_draft').map((c) => c.args)).toEqual([{ draftId: 77 }]);
    expect([t.alerts, t.events]).toEqual([alerts, events]);
  });

  it('overwrites a target without asking', async () => {
    const t = setup();
    await recorded(t, 2, '12');
    await t.p.handleStopCollectingFlow();
    expect(t.bridge.named('create_recording_draft')[0].args).toEqual({ targetExpId: 12 });
    expect(t.events).toContain('commit 77 旧实验 12');
  });

  it.each([
    [{ confirm: false }, ['finish', 'annotations', 'reset', 'end'], 1, []],
    [{ prompt: null }, ['finish', 'annotations', 'list 1 select 77', 'end'], 0, ['采集数据已保留|实验名称未保存，本次数据已作为“未完成采集”记录保留在实验记录中。']],
  ])('declining %j', async (opts, events, discards, alerts) => {
    const t = setup(opts);
    await recorded(t, 2);
    await t.p.handleStopCollectingFlow();
    expect(t.events).toEqual(events);
    expect(t.bridge.named('discard_recording_draft').length).toBe(discards);
    expect(t.alerts).toEqual(alerts);
  });

  it('a participant without a MAC is recorded under its sensor id; others are refused', async () => {
    const t = setup();
    await t.p.createDraft(null);
    t.p.acceptRow(row(0, { mac: '', sensorId: 'fallback:usb-1' }));
    t.p.acceptRow(row(1, { mac: '', sensorId: 'fallback:usb-1' }));
    t.p.acceptRow(row(2, { mac: '', sensorId: 'fallback:usb-2', participant: false }));
    t.p.acceptRow(row(3, { elapsedTime: -1 }));
    expect(t.p.pending.map((r) => r.mac)).toEqual(['fallback:usb-1', 'fallback:usb-1']);
    expect(vi.mocked(console.warn).mock.calls.filter((c) => c[0] === '[sensor_mac_missing]').length).toBe(1);
  });
});
