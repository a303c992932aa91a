// A round of bad input through the page's own bridge: calls whose arguments are deeply nested,
// megabyte strings or arrays of a hundred thousand items, built inside the page from a seed so
// that no payload crosses the DevTools connection. Shared by the end-to-end test and the figures.

// Commands whose arguments name no folder and change nothing a later test reads, beside one
// name that is no command; a payload they accept (a long log message) is as bad as one refused.
const COMMANDS = [
  ['append_runtime_log', ['level', 'module', 'message']],
  ['log_frontend_metric', ['stage', 'message']],
  ['rename_experiment', ['expId', 'name']],
  ['get_experiment_sensor_meta', ['expId']],
  ['replace_experiment_sensor_meta', ['expId', 'sensors']],
  ['replace_experiment_annotations', ['expId', 'annotations']],
  ['insert_sensor_data_batch', ['rows']],
  ['finalize_recording_draft', ['draftId', 'name', 'expectedRows']],
  ['send_usb_command', ['cmd', 'deviceId']],
  ['get_runtime_logs', ['limit']],
  ['no_such_command', ['data']],
];

// The page answers { calls, ok, refused, unanswered, slowestMs } once every call has answered or
// waited `replyBoundMs` in vain.
export function badInputRoundScript({ calls, seed, replyBoundMs = 60000 }) {
  return `(async () => {
    let s = ${seed >>> 0};
    const rnd = () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 4294967296);
    const int = (lo, hi) => lo + Math.floor(rnd() * (hi - lo + 1));
    const commands = ${JSON.stringify(COMMANDS)};
    const chunk = () => Array.from({ length: 64 }, () => String.fromCharCode(int(32, 0x4e2d))).join('');
    const bigString = () => chunk().repeat(Math.ceil(int(1 << 20, 10 << 20) / 64 / 2));
    const deep = () => {
      let v = int(0, 1) ? [] : {};
      for (let d = int(1000, 5000); d > 0; d--) v = d % 2 ? [v] : { k: v };
      return v;
    };
    const longArray = () => {
      const n = int(50000, 100000);
      const kind = int(0, 2);
      return Array.from({ length: n }, (_, i) => (kind === 0 ? i : kind === 1 ? { v: i, t: 'x' } : [i, null]));
    };
    const makers = [bigString, deep, longArray];
    const bridge = window.__quillmoorBridge;
    let ok = 0, refused = 0, unanswered = 0, slowestMs = 0;
    for (let i = 0; i < ${calls}; i++) {
      const [name, keys] = commands[int(0, commands.length - 1)];
      const args = {};
      for (const k of keys) args[k] = makers[int(0, makers.length - 1)]();
      const t0 = performance.now();
      let timer;
      const bound = new Promise((resolve) => (timer = setTimeout(() => resolve('unanswered'), ${replyBoundMs})));
      const outcome = await Promise.race([bridge.invoke(name, args).then(() => 'ok', () => 'refused'), bound]);
      clearTimeout(timer);
      slowestMs = Math.max(slowestMs, performance.now() - t0);
      if (outcome === 'ok') ok++;
      else if (outcome === 'refused') refused++;
      else unanswered++;
    }
    return { calls: ${calls}, ok, refused, unanswered, slowestMs: Math.round(slowestMs) };
  })()`;
}
