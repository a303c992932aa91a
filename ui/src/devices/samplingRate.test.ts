import { describe, expect, it, vi } from 'vitest';
import { handleSaveSamplingSettings, loadReportHz, rateFieldText, rateFromField, type SaveRateContext } from './samplingRate';

class MemoryStorage {
  values = new Map<string, string>();
  constructor(init: Record<string, string> = {}) {
    for (const [k, v] of Object.entries(init)) this.values.set(k, v);
  }
  getItem(k: string) {
    return this.values.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.values.set(k, v);
  }
}

describe('the rate preference', () => {
  it.each([
    [{}, 10, undefined],
    [{ 'sensor-report-hz': 'fast' }, 10, '10'],
    [{ 'sensor-report-hz': '55' }, 40, '40'],
    [{ 'ph-ble-report-hz': '20' }, 20, '20'],
    [{ 'sensor-report-hz': '5', 'ph-ble-report-hz': '20' }, 5, '5'],
    [{ 'sensor-report-hz': '' }, 10, ''],
  ])('%j loads as %i and leaves %s', (stored, hz, written) => {
    const storage = new MemoryStorage(stored);
    expect(loadReportHz(storage)).toBe(hz);
    expect(storage.getItem('sensor-report-hz') ?? undefined).toBe(written);
  });

  it('the field keeps digits; empty saves 10, 0 saves 1', () => {
    expect(rateFieldText('1a5')).toBe('15');
    expect([rateFromField(''), rateFromField('0'), rateFromField(' 25 '), rateFromField('99')]).toEqual([10, 1, 25, 40]);
  });
});

describe('saving the rate', () => {
  function ctx(failing: string[], targets = ['a', 'b', 'c']) {
    const storage = new MemoryStorage({ 'sensor-report-hz': '10' });
    const sent: string[] = [];
    let appRate = 10;
    const context: SaveRateContext = {
      protocol: {
        syncSamplingRateToDevices: vi.fn(async (list, hz) => {
          const ts = list as { deviceId: string }[];
          for (const t of ts) sent.push(`${t.deviceId}@${hz}`);
          return {
            successful: ts.filter((t) => !failing.includes(t.deviceId)),
            failed: ts.filter((t) => failing.includes(t.deviceId)).map((target) => ({ target, error: 'x' })),
          };
        }),
      },
      storage,
      isCollecting: () => false,
      connectedTargets: () => targets.map((deviceId) => ({ deviceId })),
      appRate: () => appRate,
      setAppRate: (hz) => (appRate = hz),
      transport: () => 'usb',
    };
    return { context, storage, sent, rate: () => appRate };
  }

  it('rolls back the modules that took it when one refuses', async () => {
    const t = ctx(['c']);
    await expect(handleSaveSamplingSettings(t.context, 25)).rejects.toThrow('采样率未保存：1/3 台设备下发失败，已尝试把成功设备回滚到 10 Hz。');
    expect(t.sent).toEqual(['a@25', 'b@25', 'c@25', 'a@10', 'b@10']);
    expect([t.storage.getItem('sensor-report-hz'), t.rate()]).toEqual(['10', 10]);
  });

  it('saves with and without connected modules, with the transport word', async () => {
    const t = ctx([]);
    expect(await handleSaveSamplingSettings(t.context, 25)).toBe('已设置 USB 有线上报速率为 25 Hz，并同步下发至所有已连接设备。');
    expect([t.storage.getItem('sensor-report-hz'), t.rate()]).toEqual(['25', 25]);
    const none = ctx([], []);
    none.context.transport = () => 'ble';
    expect(await handleSaveSamplingSettings(none.context, 5)).toBe('已保存 BLE上报速率为 5 Hz，连接新设备后将自动使用该配置。');
  });

  it('refuses while collecting', async () => {
    const t = ctx([]);
    t.context.isCollecting = () => true;
    await expect(handleSaveSamplingSettings(t.context, 5)).rejects.toThrow('采集中不能修改采样频率，请先停止采集后再设置。');
  });
});
