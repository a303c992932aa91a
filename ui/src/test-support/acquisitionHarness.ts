// The acquisition side over fakes: a device bridge with simulated modules that acknowledge
// commands and stream batches while collecting, frames on the (fake) timer, dialogs that
// answer as told. Use with vi.useFakeTimers().
import { createAcquisitionRuntime, type AcquisitionHost } from '../acquisition/acquisitionRuntime';
import { createAttachedSensor } from '../devices/attachedSensor';
import type { Packet } from '../devices/packetReaders';
import { defaultPressureDisplaySettings } from '../devices/pressureDisplay';
import { FakeDeviceBridge } from './fakeDeviceBridge';

// The host's hooks a test does not watch, answered as an idle page answers them.
export const idleHostHooks = () => {
  let session = defaultPressureDisplaySettings();
  return {
    preciseActive: () => false,
    onPhase: () => {},
    commitFinalizedRow: () => {},
    showRecoveredList: () => {},
    onDraftChange: () => {},
    defaultExperimentName: () => '实验',
    storageProblem: () => {},
    pressureDisplaySettings: defaultPressureDisplaySettings,
    onSessionPressureDisplaySettings: (settings: ReturnType<typeof defaultPressureDisplaySettings>) => {
      session = settings;
    },
    sessionPressureDisplaySettings: () => session,
    onDeviceSettingsReport: () => {},
    sessionMetaKeyRef: { current: '' },
  };
};

export interface FakeModuleOptions {
  deviceId: string;
  name: string;
  mac: string;
  kind: 'ph' | 'pressure';
  // Commands that get no answer at all.
  silent?: string[];
  // Commands answered with an error packet.
  refuse?: string[];
  batchSize?: number;
  // Acknowledges the start at once but sends its first batch only this much later.
  delayStartMs?: number;
  // Binary batch frames carry no collecting flag; JSON samples do.
  flaglessBatches?: boolean;
}

export class FakeModule {
  collecting = false;
  hz = 10;
  seq = 0;
  sentSamples = 0;
  private timer: ReturnType<typeof setInterval> | null = null;
  received: string[] = [];

  constructor(
    readonly o: FakeModuleOptions,
    private readonly emit: (payload: Packet) => void,
    private readonly reply: (packet: Packet) => void,
  ) {}

  command(text: string) {
    const cmd = JSON.parse(text) as Packet & { cmd: string };
    this.received.push(cmd.cmd);
    if (this.o.silent?.includes(cmd.cmd)) return;
    setTimeout(() => {
      if (this.o.refuse?.includes(cmd.cmd)) return this.reply({ type: 'error', cmd: cmd.cmd, message: 'refused' });
      if (cmd.cmd === 'get_status') return this.reply({ type: 'heartbeat', battery: 80, collecting: this.collecting });
      if (cmd.cmd === 'get_settings' || cmd.cmd === 'get_device_settings') return this.reply({ type: 'settings', bri: 3, slp: 300, ori: 1, ble: 1, wake: 2 });
      if (cmd.cmd === 'set_sample_rate') this.hz = Number(cmd.sample_rate_hz);
      if (cmd.cmd === 'start_collecting') {
        const hz = Number(cmd.sample_rate_hz) || this.hz;
        if (this.o.delayStartMs) setTimeout(() => this.start(hz), this.o.delayStartMs);
        else this.start(hz);
      }
      if (cmd.cmd === 'stop_collecting') this.stop();
      this.reply({ type: 'ack', cmd: cmd.cmd, ok: true });
    }, 5);
  }

  start(hz: number) {
    this.hz = hz;
    this.collecting = true;
    this.stopTimer();
    const size = this.o.batchSize ?? 2;
    this.timer = setInterval(() => this.emitBatch(size), (1000 / hz) * size);
  }

  emitBatch(size: number) {
    const samples = Array.from({ length: size }, () => {
      const seq = this.seq++;
      const value = this.o.kind === 'ph' ? 7 + seq / 1000 : 1 + seq / 100;
      return {
        type: 'sensor_data',
        sensorKind: this.o.kind,
        channelKey: this.o.kind === 'ph' ? 'ph' : 'pressure_kpa',
        kind: this.o.kind,
        value,
        unit: this.o.kind === 'ph' ? 'pH' : 'kPa',
        valid: true,
        ...(this.o.flaglessBatches ? {} : { collecting: true }),
        seq,
        sampleTimeUs: Math.round((seq * 1e6) / this.hz),
        elapsedTime: seq / this.hz,
        battery: 80,
      };
    });
    this.sentSamples += size;
    this.emit({ transport: 'usb', deviceId: this.o.deviceId, mac: this.o.mac, name: this.o.name, portName: '/dev/ttyACM0', binaryProtocol: 'generic_sensor_batch_v2', samples });
  }

  stop() {
    this.collecting = false;
    this.stopTimer();
  }

  stopTimer() {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }
}

export function acquisitionHarness(
  options: {
    confirm?: boolean;
    prompt?: string | null;
    selected?: { id: string; name: string } | null;
    fresh?: boolean;
    fusionGroups?: { leftSensorId: string; rightSensorId: string }[];
    // Host ports a test watches itself.
    host?: Partial<AcquisitionHost>;
  } = {},
) {
  const bridge = new FakeDeviceBridge();
  const modules = new Map<string, FakeModule>();
  const alerts: string[] = [];
  const notices: string[] = [];
  const phases: string[] = [];
  let hidden = false;
  let nextDraft = 100;
  const stored: number[] = [];
  // what a test marks as coming back into the session
  const joining = new Set<string>();
  const snapshots: string[][] = [];
  const host: AcquisitionHost = {
    ...idleHostHooks(),
    invoke: bridge.invoke,
    dialogs: {
      alert: (t, m) => alerts.push(`${t}|${m}`),
      confirm: async () => options.confirm ?? true,
      prompt: async () => (options.prompt === undefined ? '实验一' : options.prompt),
      isOtherDialogOpen: () => false,
    },
    notice: (t) => notices.push(t),
    // A hidden window gets no animation frames, also none requested before it was hidden.
    frames: { request: (cb) => setTimeout(() => !hidden && cb(), 16), cancel: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) },
    isHidden: () => hidden,
    runBleWriteBatch: async (body, o) => {
      await new Promise((r) => setTimeout(r, o.preWriteSettleMs ?? 250));
      return body();
    },
    enterBleControlGrace: () => {},
    selectedExperiment: () => options.selected ?? null,
    isFreshExperiment: () => options.fresh ?? false,
    onPhase: (p) => phases.push(p),
    sensorFusionGroups: () => options.fusionGroups ?? [],
    onHistorySnapshot: (list) => snapshots.push(list.map((s) => s.deviceId)),
    onLiveViewReset: () => {},
    persistAnnotations: async () => {},
    isJoining: (id) => joining.has(id),
    ...options.host,
  };
  const acq = createAcquisitionRuntime(host, 10);
  acq.setActiveTransport('usb');
  bridge
    .on('send_usb_command', ({ cmd, deviceId }) => {
      for (const m of modules.values()) if (!deviceId || m.o.deviceId === deviceId) m.command(cmd);
      return null;
    })
    .on('create_recording_draft', () => ({ id: nextDraft++, name: '未完成采集', time: 't' }))
    .on('insert_sensor_data_batch', ({ rows }) => {
      stored.push(...rows.map(() => 1));
      return rows.length;
    })
    .on('count_experiment_sensor_data', () => stored.length)
    .on('finalize_recording_draft', ({ draftId, name }) => ({ id: draftId, name: name ?? 'x', time: 't' }));

  const addModule = (o: FakeModuleOptions, slot: number, ready = true) => {
    const m = new FakeModule(
      o,
      (payload) => acq.ingest.handleUsbDataEvent(payload),
      (packet) => acq.ingest.handleUsbDataEvent({ transport: 'usb', deviceId: o.deviceId, raw: [...new TextEncoder().encode(JSON.stringify(packet))] }),
    );
    modules.set(o.deviceId, m);
    const sensor = createAttachedSensor({ id: o.deviceId, name: o.name, mac: o.mac }, slot);
    acq.sensors.set(sensor);
    acq.protocol.hello.set(o.deviceId, { name: o.name, id: o.deviceId, protocol: null, model: null, sensorDriver: null, sensorKind: o.kind, transport: 'usb', receivedAt: 0 });
    if (ready) acq.protocol.updateProtocolReadyState(o.deviceId, { transport: 'usb', ready: true });
    return m;
  };

  return {
    acq,
    bridge,
    modules,
    alerts,
    notices,
    phases,
    stored,
    joining,
    snapshots,
    addModule,
    setHidden: (h: boolean) => (hidden = h),
    ph: (extra: Partial<FakeModuleOptions> = {}) => addModule({ deviceId: 'usb-PH', name: 'PHMeter_USB', mac: 'A1:B2:C3:D4:E5:01', kind: 'ph', ...extra }, 1),
    bp: (extra: Partial<FakeModuleOptions> = {}) => addModule({ deviceId: 'usb-BP', name: 'BPMeter_USB', mac: 'A1:B2:C3:D4:E5:02', kind: 'pressure', ...extra }, 2),
  };
}
