import { describe, expect, it } from 'vitest';
import { startupRecoveryNotice } from './startupLoad';

describe('startupRecoveryNotice', () => {
  const saved = ['/home/t/.local/share/quillmoor/recordings/录屏_2026-12-18_08-00-00.mp4'];
  it.each([
    { drafts: 0, recordings: { saved: [], failed: [] }, notice: null },
    { drafts: 2, recordings: { saved: [], failed: [] }, notice: '已恢复 2 条上次未完成的采集记录。' },
    {
      drafts: 0,
      recordings: { saved, failed: [] },
      notice: '上次未正常结束的录屏已补存为 录屏_2026-12-18_08-00-00.mp4，在程序目录的 recordings 文件夹中。',
    },
    {
      drafts: 1,
      recordings: { saved, failed: ['.recording_work_x: 没有可用的片段'] },
      notice:
        '已恢复 1 条上次未完成的采集记录。上次未正常结束的录屏已补存为 录屏_2026-12-18_08-00-00.mp4，在程序目录的 recordings 文件夹中。上次未正常结束的录屏暂时无法补存，下次启动时会再试。',
    },
  ])('$drafts drafts, $recordings.saved.length saved, $recordings.failed.length kept', ({ drafts, recordings, notice }) => {
    expect(startupRecoveryNotice(drafts, recordings)).toBe(notice);
  });
});
