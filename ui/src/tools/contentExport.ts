// The lab tools' export step after the name is known: the first request never overwrites, an
// existing file asks once, "覆盖" repeats with overwriting and "重新命名" ends with nothing written.
import { errorText } from '../devices/storeClient';
import type { ToolAlert, ToolConfirm } from './labDialogPorts';

export interface ContentExportSteps {
  /** The text the core puts in front of the existing path when it refuses to overwrite. */
  existsMarker: string;
  write(overwrite: boolean): Promise<string>;
  onAlert: ToolAlert;
  onConfirm: ToolConfirm;
}

export type ContentExportOutcome = 'saved' | 'overwritten' | 'kept' | 'failed';

export async function exportWithOverwriteChoice(steps: ContentExportSteps): Promise<ContentExportOutcome> {
  const { existsMarker, write, onAlert, onConfirm } = steps;
  try {
    const path = await write(false);
    await onAlert('导出完成', `文件已保存：\n${path}`);
    return 'saved';
  } catch (error) {
    const text = errorText(error);
    if (!text.includes(existsMarker)) {
      await onAlert('导出失败', text, 'danger');
      return 'failed';
    }
  }
  const overwrite = await onConfirm('文件已存在', '同名 CSV 文件已经存在，是否覆盖？', {
    tone: 'danger',
    confirmText: '覆盖',
    cancelText: '重新命名',
  });
  if (!overwrite) return 'kept';
  try {
    const path = await write(true);
    await onAlert('导出完成', `文件已覆盖：\n${path}`);
    return 'overwritten';
  } catch (error) {
    await onAlert('导出失败', errorText(error), 'danger');
    return 'failed';
  }
}
