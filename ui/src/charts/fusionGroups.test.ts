import { describe, expect, it } from 'vitest';
import { autoPair, chooseLeft, filterInitialGroups, nextFreePair, validateGroup } from './fusionGroups';
import type { ChartAxis, SensorFusionCandidate } from './types';

const time: ChartAxis = { field: 't', label: '时间', unit: 's' };
const cand = (id: string, index: number, kind: string, xAxis = time): SensorFusionCandidate => ({
  sensorId: id,
  sensorIndex: index,
  label: id,
  kind,
  color: '#fff',
  xAxis,
  yAxis: { field: 'value', label: kind, unit: '' },
});

const ph1 = cand('ph1', 1, 'ph');
const p2 = cand('p2', 2, 'pressure');
const ph3 = cand('ph3', 3, 'ph');
const t4 = cand('t4', 4, 'temperature');
let n = 0;
const id = () => `g${++n}`;

describe('fusion pairing', () => {
  it('pairs pH 1 with pressure 2 and leaves pH 3 alone', () => {
    expect(autoPair([ph3, p2, ph1], id).map((g) => [g.leftSensorId, g.rightSensorId])).toEqual([['ph1', 'p2']]);
  });

  it('finds no pair among sensors of one kind', () => {
    expect(nextFreePair([], [ph1, ph3])).toBeNull();
    expect(autoPair([ph1, ph3], id)).toEqual([]);
  });

  it('drops initial groups that name a missing sensor or reuse one', () => {
    const groups = [
      { id: 'a', leftSensorId: 'ph1', rightSensorId: 'gone' },
      { id: 'b', leftSensorId: 'ph1', rightSensorId: 'p2' },
      { id: 'c', leftSensorId: 'ph3', rightSensorId: 'p2' },
    ];
    expect(filterInitialGroups(groups, [ph1, p2, ph3]).map((g) => g.id)).toEqual(['b']);
  });

  it('replaces the right sensor when the new left one no longer pairs with it', () => {
    const groups = [{ id: 'a', leftSensorId: 'ph1', rightSensorId: 'p2' }];
    expect(chooseLeft(groups, 0, 'p2', [ph1, p2, ph3, t4])[0]).toMatchObject({ leftSensorId: 'p2', rightSensorId: 'ph1' });
    expect(chooseLeft(groups, 0, 'p2', [ph1, p2])[0]).toMatchObject({ leftSensorId: 'p2', rightSensorId: 'ph1' });
    expect(chooseLeft(groups, 0, 'ph3', [ph1, p2, ph3])[0]).toMatchObject({ leftSensorId: 'ph3', rightSensorId: 'p2' });
  });

  it.each([
    [{ id: 'a', leftSensorId: 'ph1', rightSensorId: '' }, '请选择左轴和右轴传感器。'],
    [{ id: 'a', leftSensorId: 'ph1', rightSensorId: 'ph3' }, '每个融合组必须由两台不同类型传感器组成。'],
    [{ id: 'a', leftSensorId: 'ph1', rightSensorId: 'v' }, '无法融合：X 轴必须一致。当前为 时间（s） 与 体积（mL）。'],
    [{ id: 'a', leftSensorId: 'ph1', rightSensorId: 'p2' }, '可融合：共用 X 轴 时间（s）。'],
  ])('validates %j', (group, text) => {
    const volume = cand('v', 5, 'pressure', { field: 'value', label: '体积', unit: 'mL' });
    expect(validateGroup(group, [group], [ph1, p2, ph3, volume]).text).toBe(text);
  });

  it('reports a sensor used by two groups', () => {
    const groups = [
      { id: 'a', leftSensorId: 'ph1', rightSensorId: 'p2' },
      { id: 'b', leftSensorId: 'ph3', rightSensorId: 'p2' },
    ];
    expect(validateGroup(groups[0], groups, [ph1, p2, ph3]).text).toBe('同一台传感器不能重复加入多个融合组。');
  });
});
