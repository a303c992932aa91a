import { describe, expect, it } from 'vitest';
import { renderToStaticMarkup } from 'react-dom/server';
import { ViewControlsLeading, type ViewControlsLeadingProps } from './ViewControlsLeading';

const props = (fields: Partial<ViewControlsLeadingProps>): ViewControlsLeadingProps => ({
  showSensorFusionManagement: true,
  sensorFusionManagementDisabled: false,
  sensorFusionGroupCount: 0,
  onOpenSensorFusionManagement: () => undefined,
  historyCompareEnabled: false,
  onToggleHistoryCompare: () => undefined,
  annotationMode: false,
  onToggleAnnotationMode: () => undefined,
  ...fields,
});

describe('leading view controls', () => {
  it.each([
    [{}, ['>融合管理<', 'title="管理传感器融合分组"', '>历史对比<', 'title="标注"']],
    [{ sensorFusionGroupCount: 2, sensorFusionManagementDisabled: true }, ['融合管理 (2)', 'title="采集中不可修改融合分组"', 'border-color:#10B981']],
    [{ historyCompareEnabled: true }, ['border-color:#14b8a6', 'aria-pressed="true"']],
    [{ annotationMode: true }, ['stroke="#10B981"']],
  ])('%o', (fields, texts) => {
    const html = renderToStaticMarkup(<ViewControlsLeading {...props(fields)} />);
    for (const t of texts) expect(html).toContain(t);
  });

  it('hides fusion management when not offered', () => {
    expect(renderToStaticMarkup(<ViewControlsLeading {...props({ showSensorFusionManagement: false })} />)).not.toContain('融合管理');
  });
});
