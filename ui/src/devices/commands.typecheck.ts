// Compile-time checks of the command map: `tsc` fails the build when a line marked as an
// error compiles, or an unmarked one does not. Never imported.
import { typedInvoke } from './commands';

const invoke = typedInvoke({ invoke: async () => null as never });

export async function checks() {
  const rows = await invoke('get_all_experiments');
  rows[0].name.toUpperCase();
  await invoke('get_runtime_logs');
  await invoke('get_runtime_logs', { limit: 10 });
  await invoke('rename_experiment', { expId: 1, name: 'x' });
  // @ts-expect-error an unknown command
  await invoke('get_all_experiment');
  // @ts-expect-error a required argument is missing
  await invoke('rename_experiment', { expId: 1 });
  // @ts-expect-error an argument of the wrong type
  await invoke('delete_experiment', { expId: '1' });
  // @ts-expect-error a command without arguments takes none
  await invoke('get_all_experiments', { expId: 1 });
  // @ts-expect-error the result is typed
  (await invoke('count_experiment_sensor_data', { expId: 1 })).toUpperCase();
}
