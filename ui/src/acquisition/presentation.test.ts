import { afterEach, describe, expect, it, vi } from 'vitest';
import { createAttachedSensor } from '../devices/attachedSensor';
import { SensorStore } from '../devices/sensorStore';
import { createLiveBuffer, RELEASED_CAP, releaseBufferedPoints } from './liveBuffers';
import { PresentationController, presentationDelayDiag } from './presentation';
import { createAcquisitionSession } from './sessionState';

describe('the presentation delay diagnostic', () => {
  it('carries the overall figures and one entry per available sensor', () => {
    const s = createAcquisitionSession(10);
    s.phase = 'running';
    s.formalTimelineOriginActiveSec = 0.21;
    s.collectingStartRequestedAt = 1000;
    s.collectingCommandCompletedAt = 1400;
    s.firstFormalSampleAt = 1600;
    s.firstCurveVisibleAt = 2100;
    const b = createLiveBuffer({ value: 7, ph: 7, sensorKind: 'ph', channelKey: 'ph', unit: 'pH', currentMv: 0, batteryPct: 80, temperatureC: null, lastActivityAt: 0 });
    b.lastBatchCount = 4;
    b.observedPacketIntervalSec = 0.40004;
    s.buffers.set('A', b);
    s.clockFilters.set('A', { lastEffectiveSeq: 40, lastMappedTimeSec: 4, lastHostObservationSec: 4, estimatedPeriodSec: 0.025, lastResidualSec: 0.0012345 });
    const lagging = new Set(['B']);
    const record = presentationDelayDiag(s, {
      now: 10_000,
      hz: 40,
      expectedCount: 2,
      available: [
        { deviceId: 'A', latestSec: 5.2, lastPacketAt: 9_900, staleThresholdMs: 1000 },
        { deviceId: 'B', latestSec: 4.6, lastPacketAt: null, staleThresholdMs: 1000 },
      ],
      outcome: {
        state: { presentationStartAtMs: 3000, revealTime: 4.5, playbackSpeed: 0, boundedWaitStartedAt: 9_900, lagging, quarantined: new Set() },
        waiting: false,
        targetSec: 5,
        commonFrontierSec: 4.6,
        bestFrontierSec: 5.2,
        syncIds: ['A', 'B'],
        isolated: [],
        rejoined: [],
      },
      timelineNowSec: 5.25,
      committedTail: (id) => (id === 'A' ? 4.4 : null),
    });
    expect(record).toMatchObject({
      reportHz: 40,
      availableCount: 2,
      frontierSpreadSec: 0.6,
      actualDisplayDelaySec: 0.75,
      dataLeadToFixedTargetSec: -0.4,
      uiCommittedCommonTailSec: 4.4,
      uiCommitLagSec: 0.1,
      boundedSyncWaitActive: true,
      boundedSyncWaitElapsedMs: 100,
      boundedSyncWaitLimitMs: 180,
      boundedSyncLaggingDeviceIds: ['B'],
      startToCommandCompleteMs: 400,
      startToFirstFormalMs: 600,
      firstFormalToCurveVisibleMs: 500,
    });
    expect(record.devices).toEqual([
      {
        index: 1,
        deviceId: 'A',
        latestRawSec: 5.2,
        dataLeadToFixedTargetSec: 0.2,
        uiCommittedTailSec: 4.4,
        revealToUiCommitSec: 0.1,
        lastPacketAgeMs: 100,
        batchCount: 4,
        observedPacketIntervalSec: 0.4,
        clockEstimatedHz: 40,
        clockResidualMs: 1.23,
        boundedSyncLagging: false,
        quarantined: false,
      },
      {
        index: 2,
        deviceId: 'B',
        latestRawSec: 4.6,
        dataLeadToFixedTargetSec: -0.4,
        uiCommittedTailSec: null,
        revealToUiCommitSec: null,
        lastPacketAgeMs: null,
        batchCount: null,
        observedPacketIntervalSec: null,
        clockEstimatedHz: null,
        clockResidualMs: null,
        boundedSyncLagging: true,
        quarantined: false,
      },
    ]);
  });
});

describe('the commit of the live buffers to the sensor records', () => {
  afterEach(() => vi.useRealTimers());

  // One pH module whose buffer holds released points and a card reading.
  function setup() {
    vi.useFakeTimers({ now: 50_000 });
    const session = createAcquisitionSession(40);
    const sensors = new SensorStore();
    sensors.set(createAttachedSensor({ id: 'PH_A', name: 'PHMeter_A', mac: 'A1B2C3D4E5F6' }, 1));
    const b = createLiveBuffer({ value: 7, ph: 7, sensorKind: 'ph', channelKey: 'ph', unit: 'pH', currentMv: 0, batteryPct: 80, temperatureC: null, lastActivityAt: 0 });
    session.buffers.set('PH_A', b);
    const presentation = new PresentationController({
      session,
      sensors,
      frame: { request: () => {}, cancel: () => {}, isRequested: () => false },
      metric: () => {},
      committed: () => {},
    });
    const told = { root: 0, live: 0 };
    sensors.subscribe(() => told.root++);
    sensors.subscribeLive(() => told.live++);
    const release = (t: number, value: number) => {
      b.receivedRawPoints.push({ t, value, ph: value });
      releaseBufferedPoints(b, t);
      b.curveDirty = true;
    };
    return { sensors, b, presentation, told, release };
  }

  it('tells the page of first points and card readings, and only the live views of a moving curve', async () => {
    const { sensors, b, presentation, told, release } = setup();
    release(0, 7);
    presentation.syncUiFromBuffer(true);
    await Promise.resolve();
    expect(told).toEqual({ root: 1, live: 0 });

    release(0.025, 7.1);
    presentation.syncUiFromBuffer(true);
    await Promise.resolve();
    expect(told).toEqual({ root: 1, live: 1 });
    // the record itself is current for whoever reads it next
    expect(sensors.get('PH_A')!.points.map((p) => p.t)).toEqual([0, 0.025]);
    expect(sensors.getSnapshot()[0].points).toHaveLength(2);

    b.value = b.ph = 7.2;
    b.valueDirty = true;
    vi.advanceTimersByTime(200);
    presentation.syncUiFromBuffer(true);
    await Promise.resolve();
    expect(told).toEqual({ root: 2, live: 1 });
    expect(sensors.get('PH_A')!.value).toBe(7.2);
  });

  it('gives each commit the released samples as they stood, though the buffer releases on in place', () => {
    const { sensors, presentation, release } = setup();
    const times = () => sensors.get('PH_A')!.rawPoints.map((p) => p.t);
    for (let i = 0; i < 200; i++) release(i / 40, i);
    presentation.syncUiFromBuffer();
    const first = sensors.get('PH_A')!.rawPoints;
    const committed = times();
    expect([committed.length, committed[committed.length - 1]]).toEqual([RELEASED_CAP, 199 / 40]);
    for (let i = 200; i < 210; i++) release(i / 40, i);
    // not committed yet: the record still shows what it was given
    expect(times()).toEqual(committed);
    presentation.syncUiFromBuffer();
    const now = times();
    expect([now.length, now[0], now[now.length - 1]]).toEqual([RELEASED_CAP, 50 / 40, 209 / 40]);
    expect(first.map((p) => p.t)).toEqual(committed);
    // a commit with nothing new released in between shares the list again, and stays intact too
    presentation.syncUiFromBuffer();
    const second = sensors.get('PH_A')!.rawPoints;
    release(210 / 40, 210);
    expect(second[second.length - 1].t).toBe(209 / 40);
  });

  it('holds card readings back within 200 ms of the last, but never at the final flush', async () => {
    const { sensors, b, presentation, release } = setup();
    b.valueDirty = true;
    presentation.syncUiFromBuffer(true);
    b.value = b.ph = 7.3;
    b.valueDirty = true;
    release(0, 7.3);
    vi.advanceTimersByTime(150);
    presentation.syncUiFromBuffer(true);
    expect(sensors.get('PH_A')!.value).toBe(7);
    expect(sensors.get('PH_A')!.points).toHaveLength(1);
    expect(b.valueDirty).toBe(true);

    presentation.syncUiFromBuffer();
    expect(sensors.get('PH_A')!.value).toBe(7.3);
    expect(b.valueDirty).toBe(false);
  });
});
