// The curve settings and renames a card offers: colours stay unique among connected sensors,
// a display name is an interface label only and never reaches the module.
import { DISPLAY_NAME_MAX, normalizeDisplayName, sensorDisplayName, type AttachedSensor } from './attachedSensor';
import { supportsThemeColor } from './driverRegistry';
import { sensorPresentationKey } from './sensorIdentity';
import type { SensorStore } from './sensorStore';

export interface AppearancePorts {
  sensors: SensorStore;
  sendSensorThemeColor(deviceId: string, name: string, colour: string): Promise<unknown>;
  sendModuleMeta(sensor: AttachedSensor): Promise<unknown>;
  alert(title: string, message: string, tone: 'danger'): void;
  prompt(options: { title: string; message: string; defaultValue: string; placeholder: string; confirmText: string }): Promise<string | null>;
  rememberDisplayName(presentationKey: string, name: string): void;
  setHiddenChart(deviceId: string, hidden: boolean): void;
}

const norm = (c: string) => c.trim().toLowerCase();

export function createSensorAppearanceHandlers(p: AppearancePorts) {
  return {
    handleSensorLineColorChange(sensor: AttachedSensor, colour: string) {
      const taken = p.sensors.connected().some((s) => s.deviceId !== sensor.deviceId && norm(s.color) === norm(colour));
      if (taken) {
        console.warn('[sensor_color_conflict_rejected]', { deviceId: sensor.deviceId, colour });
        return false;
      }
      p.sensors.patch(sensor.deviceId, { color: colour });
      if (sensor.connected && supportsThemeColor(sensor.name)) {
        p.sendSensorThemeColor(sensor.deviceId, sensor.name, colour).catch((e) => console.warn('[pressure_theme_color_change_failed]', e));
      }
      return true;
    },
    handleSensorLineWidthLevelChange(sensor: AttachedSensor, level: number) {
      p.sensors.patch(sensor.deviceId, { lineWidthLevel: level });
    },
    handleSensorDisplayDecimalsChange(sensor: AttachedSensor, decimals: number) {
      p.sensors.patch(sensor.deviceId, { displayDecimals: decimals });
      const updated = p.sensors.get(sensor.deviceId);
      if (updated) p.sendModuleMeta(updated).catch((e) => console.warn('[send_module_meta:display_decimals]', e));
    },
    handleSensorChartVisibleChange(deviceId: string, visible: boolean) {
      p.setHiddenChart(deviceId, !visible);
    },
    async handleSensorDisplayNameChange(deviceId: string) {
      const sensor = p.sensors.get(deviceId);
      if (!sensor) return;
      const current = sensorDisplayName(sensor);
      const answer = await p.prompt({
        title: '重命名传感器',
        message: `名称只用于上位机显示，最多 ${DISPLAY_NAME_MAX} 个字符，不会写入传感器固件。`,
        defaultValue: current,
        placeholder: '传感器显示名称',
        confirmText: '保存',
      });
      if (answer === null || !answer.trim()) return;
      if ([...answer].length > DISPLAY_NAME_MAX) {
        p.alert('名称过长', `传感器名称最多允许 ${DISPLAY_NAME_MAX} 个字符。`, 'danger');
        return;
      }
      const name = normalizeDisplayName(answer)!;
      if (name === current) return;
      p.sensors.patch(deviceId, { displayName: name });
      const key = sensorPresentationKey(sensor);
      if (key) p.rememberDisplayName(key, name);
    },
  };
}
