// A backup put in the database file's place during a lesson: the core goes on in a file beside
// it and says which. The notice stays until the user has read it, and the experiment list is read
// again from the file the work is in now.
import { NOT_IN_SHELL_TEXT, type Listen } from '../devices/bridge';
import { toExperimentListItem, type ExperimentStoreClient } from '../devices/storeClient';
import type { AppSetters } from '../page/appState';

export interface FileSetAsideDeps {
  listen: Listen;
  store: Pick<ExperimentStoreClient, 'getAllExperiments'>;
  setters: Pick<AppSetters, 'setFileSetAsideNotice' | 'setRows'>;
}

// Returns the end of the subscription.
export function watchFileSetAside({ listen, store, setters }: FileSetAsideDeps): () => void {
  let ended = false;
  let unlisten: (() => void) | null = null;
  listen('database_file_set_aside', ({ payload }) => {
    if (ended) return;
    setters.setFileSetAsideNotice(payload.notice);
    store.getAllExperiments().then(
      (rows) => setters.setRows(rows.map(toExperimentListItem)),
      (error) => console.error('[get_all_experiments]', error),
    );
  }).then(
    (off) => {
      if (ended) off();
      else unlisten = off;
    },
    // Outside the desktop program there is nothing to listen to.
    (error) => {
      if (error !== NOT_IN_SHELL_TEXT) console.error('[database_file_set_aside]', error);
    },
  );
  return () => {
    ended = true;
    unlisten?.();
  };
}
