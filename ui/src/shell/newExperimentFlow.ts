// Creates a new, empty experiment that the next recording fills: asked for by name, listed
// first and selected, while the charts stay live (it has no history yet).
import { toExperimentListItem, type ExperimentStoreClient } from '../devices/storeClient';
import type { AppRefs } from '../page/appRefs';
import type { AppSetters } from '../page/appState';
import type { ThemeDialogService } from '../page/themeDialogService';

export interface NewExperimentFlowDeps {
  refs: Pick<AppRefs, 'freshExperimentIdsRef' | 'playbackPosRef'>;
  setters: Pick<
    AppSetters,
    'setRows' | 'setSelectedId' | 'setProjectId' | 'setHistoryPoints' | 'setHistorySeries' | 'setHistoryDurationSec' | 'setPlaybackPos' | 'setPlaybackPlaying'
  >;
  store: Pick<ExperimentStoreClient, 'createExperiment'>;
  dialogs: Pick<ThemeDialogService, 'showThemePrompt' | 'showThemeAlert'>;
  isCollecting: () => boolean;
  now?: () => Date;
}

export function createNewExperimentFlow(deps: NewExperimentFlowDeps) {
  const { refs, setters, store, dialogs } = deps;
  const now = deps.now ?? (() => new Date());
  return async function newExperiment(): Promise<void> {
    const name = await dialogs.showThemePrompt('新建实验', '请输入实验名称', `实验_${now().toLocaleString()}`, {
      placeholder: '实验名称',
      confirmText: '创建',
    });
    if (name === null) return;
    try {
      const row = toExperimentListItem(await store.createExperiment(name));
      refs.freshExperimentIdsRef.current.add(row.id);
      setters.setRows((rows) => [row, ...rows.filter((r) => r.id !== row.id)]);
      // The selection names the experiment being recorded into; it stays while collecting.
      if (!deps.isCollecting()) {
        setters.setSelectedId(row.id);
        setters.setProjectId(row.projectId);
      }
      setters.setHistoryPoints([]);
      setters.setHistorySeries([]);
      setters.setHistoryDurationSec(0);
      refs.playbackPosRef.current = 0;
      setters.setPlaybackPos(0);
      setters.setPlaybackPlaying(false);
    } catch (error) {
      console.error('[create_experiment]', error);
      await dialogs.showThemeAlert('新建失败', '新建实验失败，请查看控制台日志。', 'danger');
    }
  };
}
