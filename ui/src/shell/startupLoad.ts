// The start-up load: recording drafts a crash left behind are completed or removed first,
// and only then is the experiment list read, so an interrupted recording is listed whole.
import { toExperimentListItem, type ExperimentStoreClient } from '../devices/storeClient';
import { NO_SELECTION_NAME, type AppSetters } from '../page/appState';

export interface StartupLoadDeps {
  store: Pick<ExperimentStoreClient, 'recoverRecordingDrafts' | 'getAllExperiments'>;
  setters: Pick<AppSetters, 'setRows' | 'setSelectedId' | 'setProjectId' | 'setDisconnectNotice'>;
  // false once the root has gone: the answer then changes nothing
  isMounted: () => boolean;
}

export const recoveredNotice = (count: number) => `已恢复 ${count} 条上次未完成的采集记录。`;

export async function runStartupLoad({ store, setters, isMounted }: StartupLoadDeps): Promise<void> {
  try {
    const recovered = await store.recoverRecordingDrafts();
    const rows = await store.getAllExperiments();
    if (!isMounted()) return;
    setters.setRows(rows.map(toExperimentListItem));
    setters.setSelectedId(null);
    setters.setProjectId(NO_SELECTION_NAME);
    if (recovered > 0) setters.setDisconnectNotice(recoveredNotice(recovered));
  } catch (error) {
    console.error('[get_all_experiments]', error);
    if (!isMounted()) return;
    setters.setRows([]);
    setters.setSelectedId(null);
    setters.setProjectId(NO_SELECTION_NAME);
  }
}
