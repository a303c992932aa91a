// Why the playback strip is greyed, in the words its tooltip shows: what it waits for and how
// the teacher gets there; null while playback is usable.
export interface PlaybackReasonInputs {
  isCollecting: boolean;
  // a stored experiment is open in the charts
  experimentSelected: boolean;
  durationSec: number;
  loadPhase: string;
}

export function playbackDisabledReason(p: PlaybackReasonInputs): string | null {
  if (p.isCollecting) return '采集中不能回放，结束采集后可回放。';
  if (p.loadPhase !== 'idle') return '正在读取实验数据，读取完成后可回放。';
  if (!(p.durationSec > 0)) {
    return p.experimentSelected ? '当前实验还没有采样数据：开始采集并记录后可回放，或选择含数据的实验。' : '请在左侧实验列表中选择一个含数据的实验，再回放。';
  }
  return null;
}
