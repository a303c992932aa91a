// What the sensor panel and the toolbar may do with the selected sensor: device settings
// written to the module, the calibration entry, and the driver's action buttons. Every refusal
// is one danger alert and nothing reaches the module.
import type { AttachedSensor } from '../devices/attachedSensor';
import type { CommandResult } from '../devices/commandRuntime';
import { requireSensorCommand, type SensorCommand } from '../devices/sensorCommand';
import type { DialogAlert, SensorActionDescriptor, SensorDriver } from '../devices/sensorDrivers';
import type { DeviceSettingsSnapshot } from '../devices/deviceSettingsSnapshot';
import { openSensorModal, type SensorModalRequest } from '../page/sensorModalRequest';
import { sensorKindProfile } from '../devices/sensorKinds';

// One of the toolbar's buttons for the selected sensor's driver actions.
export interface SensorActionButton {
  label: string;
  onClick: () => void;
  active?: boolean;
  disabled?: boolean;
  allowWhileCollecting?: boolean;
  // Why it is greyed, said where the pointer rests rather than left to a grey button: while
  // `disabled` holds, and while the toolbar greys it out during a collection.
  disabledReason?: string;
  collectingReason?: string;
}

// The data a greyed action needs and how to get it. An action that runs during a collection
// gets its data from a start; one that records into an experiment from a new one; the others
// from the live view or an experiment holding that kind.
export function missingDataReason(label: string, kind: string | null, allowWhileCollecting: boolean, recordsIntoExperiment = false): string {
  const quantity = sensorKindProfile(kind).primaryValueLabel;
  // a Latin name stands between blanks in the Chinese sentence ("没有 pH 数据")
  const data = /^[A-Za-z]/.test(quantity) ? ` ${quantity} 数据` : `${quantity}数据`;
  const how = allowWhileCollecting ? '开始采集' : recordsIntoExperiment ? '新建实验' : '在实验列表空白处点击取消选中，回到实时采集';
  return `当前实验没有${data}，${label}不可用：请${how}，或选择含${data}的实验。`;
}

type Tone = 'default' | 'danger';
type SensorRef = Pick<AttachedSensor, 'deviceId' | 'name' | 'kind' | 'connected'>;

export interface SensorSettingsPorts {
  activeTransport(): 'usb' | 'ble';
  // The BLE disconnect handling treats a loss of these devices as expected.
  expectedBleLossDeviceIds(): Set<string>;
  settingsSnapshots(): Map<string, DeviceSettingsSnapshot>;
  acquisitionPhase(): string;
  collectingTransitionOpen(): boolean;
  startPending(): boolean;
  stopPending(): boolean;
  pendingDeviceSettings(): Readonly<Record<string, string>>;
  setPendingDeviceSettings(update: (previous: Readonly<Record<string, string>>) => Readonly<Record<string, string>>): void;
  bumpSnapshotVersion(): void;
  selectSensor(deviceId: string): void;
  setSensorModalRequest(request: SensorModalRequest | null): void;
  setAnnotationMode(on: boolean): void;
  bumpPressureRateSelectionRequest(): void;
  alert(title: string, message: string, tone?: Tone): unknown;
  confirm(title: string, message: string, options: { confirmText: string; cancelText: string; tone: Tone }): Promise<boolean>;
  requestSensorDeviceSettings(deviceId: string, name?: unknown): Promise<unknown>;
  resolveDriverForSensor(sensor: SensorRef): SensorDriver | null;
  isDeviceProtocolReady(deviceId: string): boolean;
  executeSensorCommand(command: SensorCommand, deviceId: string): Promise<CommandResult>;
}

export interface ActionButtonInputs {
  sensor: SensorRef | null;
  driver: SensorDriver | null;
  presentationKind: string | null;
  kindInHistory: boolean;
  // The selected experiment holds no samples yet, so a tool may record its first ones into it.
  experimentHoldsNoSamples?: boolean;
  axesSwapped: boolean;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export const BLE_DISABLE_CONFIRM = {
  title: '关闭蓝牙',
  message: '关闭传感器蓝牙功能，会降低功耗增加续航，但 ACK 后设备会关闭 BLE 并断开当前连接，只能靠 USB 连接设置恢复。建议优先通过 USB 修改。',
};

const NO_PRESSURE_FOR_RATE = '当前历史记录不包含气压数据，不能使用气压变化率分析。';

export function createSensorSettingsActions(p: SensorSettingsPorts) {
  const collectionBusy = () => p.acquisitionPhase() !== 'idle' || p.collectingTransitionOpen();
  const guardBusy = () => collectionBusy() || p.startPending() || p.stopPending();
  const danger = (title: string, message: string) => void p.alert(title, message, 'danger');
  const showAlert = (a: DialogAlert) => void p.alert(a.title, a.message, a.tone);

  const clearPending = (deviceId: string) =>
    p.setPendingDeviceSettings((previous) => {
      if (!(deviceId in previous)) return previous;
      const next = { ...previous };
      delete next[deviceId];
      return next;
    });

  // The module drops the link right after it acks, so the switch is set from the ack itself.
  const markBleDisabled = (deviceId: string) => {
    const snapshots = p.settingsSnapshots();
    const previous = snapshots.get(deviceId);
    snapshots.set(deviceId, {
      autoRotate: previous?.autoRotate ?? null,
      bleEnabled: false,
      brightnessLevel: previous?.brightnessLevel ?? null,
      sleepTimeoutSeconds: previous?.sleepTimeoutSeconds ?? null,
      wakeSensitivity: previous?.wakeSensitivity ?? null,
      calibration: previous?.calibration ?? null,
      receivedAt: Date.now(),
      raw: previous?.raw ?? {},
    });
    p.bumpSnapshotVersion();
  };

  async function handleSensorDeviceSettingChange(sensor: SensorRef, setting: string, value: unknown) {
    const driver = p.resolveDriverForSensor(sensor);
    if (!driver?.capabilities.deviceSettings) return danger('传感器设置', '当前传感器暂未接入设备级设置。');
    if (!sensor.connected) return danger('传感器设置', '当前传感器未连接。');
    if (!p.isDeviceProtocolReady(sensor.deviceId)) return danger('传感器设置', '设备协议尚未就绪，请稍后重试。');
    if (sensor.deviceId in p.pendingDeviceSettings()) return;
    let command: SensorCommand;
    try {
      command = requireSensorCommand(driver.commands.deviceSetting(setting, value), `device setting ${setting}`);
    } catch (e) {
      return danger('传感器设置失败', errorText(e));
    }
    const bleDisable = command.name === 'ble_disable' && p.activeTransport() === 'ble';
    if (bleDisable) {
      const ok = await p.confirm(BLE_DISABLE_CONFIRM.title, BLE_DISABLE_CONFIRM.message, { confirmText: '关闭', cancelText: '取消', tone: 'danger' });
      if (!ok) return;
      // Checked again: another change may have started while the question was open.
      if (sensor.deviceId in p.pendingDeviceSettings()) return;
    }
    p.setPendingDeviceSettings((previous) => ({ ...previous, [sensor.deviceId]: setting }));
    if (bleDisable) p.expectedBleLossDeviceIds().add(sensor.deviceId);
    try {
      await p.executeSensorCommand(command, sensor.deviceId);
      if (bleDisable) markBleDisabled(sensor.deviceId);
      else await p.requestSensorDeviceSettings(sensor.deviceId, sensor.name);
    } catch (e) {
      if (bleDisable) p.expectedBleLossDeviceIds().delete(sensor.deviceId);
      danger('传感器设置失败', errorText(e));
    } finally {
      clearPending(sensor.deviceId);
    }
  }

  function handleOpenSensorCalibration(sensor: SensorRef) {
    const driver = p.resolveDriverForSensor(sensor);
    if (!driver?.capabilities.calibration) return danger('传感器标定', '当前传感器未声明标定能力。');
    if (!sensor.connected) return danger('传感器标定', '当前传感器未连接。');
    if (collectionBusy()) return danger('采集中不可标定', '请先停止采集，再进行传感器标定。');
    const entry = driver.ui.calibration;
    if (!entry) return danger('传感器标定', '当前传感器驱动尚未接入标定界面。');
    const refusal = entry.validateOpen({
      connected: sensor.connected,
      protocolReady: p.isDeviceProtocolReady(sensor.deviceId),
      acquisitionIdle: !collectionBusy(),
    });
    if (refusal) return showAlert(refusal);
    if (entry.selectSensorOnOpen) p.selectSensor(sensor.deviceId);
    p.setSensorModalRequest(openSensorModal(entry.modalId, sensor.deviceId, entry.behavior));
  }

  function selectedSamplingLabel(driver: SensorDriver | null): string | null {
    return driver?.capabilities.samplingSettings ? '采样设置' : null;
  }

  function openActionModal(action: SensorActionDescriptor, sensor: SensorRef | null) {
    if (!action.modalId) return;
    p.setSensorModalRequest(openSensorModal(action.modalId, sensor?.deviceId ?? null, action.behavior));
  }

  function sensorActionButtons(inputs: ActionButtonInputs): SensorActionButton[] {
    const actions = inputs.driver?.ui.actions ?? [];
    const pressureUsable = inputs.presentationKind === 'pressure' && inputs.kindInHistory;
    const log = (id: string) => console.info('[sensor_action]', { id });
    return actions.map((action): SensorActionButton => {
      if (action.id === 'pressure_action_2' && action.kind === 'modal') {
        return {
          label: action.label,
          allowWhileCollecting: true,
          disabled: !pressureUsable,
          disabledReason: pressureUsable ? undefined : missingDataReason(action.label, 'pressure', true),
          onClick: () => {
            log(action.id);
            p.setAnnotationMode(false);
            openActionModal(action, inputs.sensor);
          },
        };
      }
      if (action.id === 'pressure_action_3') {
        return {
          label: action.label,
          allowWhileCollecting: true,
          disabled: !pressureUsable,
          disabledReason: pressureUsable ? undefined : NO_PRESSURE_FOR_RATE,
          onClick: () => {
            log(action.id);
            if (!pressureUsable) return danger('气压变化率', NO_PRESSURE_FOR_RATE);
            if (inputs.axesSwapped) return danger('气压变化率', '气压变化率需要以时间为 X 轴，请先点击 X/Y 恢复时间—压强坐标。');
            p.setAnnotationMode(false);
            p.bumpPressureRateSelectionRequest();
          },
        };
      }
      // Manual pH sampling records into the selected experiment: a new one, still without
      // samples, is where a titration starts.
      const recordsIntoExperiment = action.id === 'ph_manual_sampling';
      const usable = inputs.kindInHistory || (recordsIntoExperiment && inputs.experimentHoldsNoSamples === true);
      return {
        label: action.label,
        disabled: !usable,
        disabledReason: usable ? undefined : missingDataReason(action.label, inputs.presentationKind, false, recordsIntoExperiment),
        collectingReason: action.guard ? `${action.guard.error.title}：${action.guard.error.message}` : undefined,
        onClick: () => {
          log(action.id);
          if (action.kind === 'message') return void p.alert(action.title ?? action.label, action.message ?? '', 'default');
          if (action.guard?.requiresIdle && guardBusy()) return showAlert(action.guard.error);
          openActionModal(action, inputs.sensor);
        },
      };
    });
  }

  return { handleSensorDeviceSettingChange, handleOpenSensorCalibration, selectedSamplingLabel, sensorActionButtons };
}

export type SensorSettingsActions = ReturnType<typeof createSensorSettingsActions>;
