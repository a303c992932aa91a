// Seeding stored experiments through the store commands, and counting the page's own command
// calls by wrapping its WebChannel transport from a script that runs before the page loads.

// Rows are generated inside the page, so a million points never cross the DevTools socket.
// `body` is page code that makes the rows of a new draft with `add(row)` (a row without its
// experiment id); they are stored in batches and the draft finished as `name`: { id, rows }.
export async function seedRows(app, name, body, batch = 20000) {
  return app.evaluate(`(async () => {
    const invoke = window.__quillmoorBridge.invoke;
    const draft = await invoke('create_recording_draft', { targetExpId: null });
    let rows = [];
    let written = 0;
    const flush = async () => {
      if (rows.length === 0) return;
      written += await invoke('insert_sensor_data_batch', { rows });
      rows = [];
    };
    // True once a batch is full: the caller then awaits flush().
    const add = (row) => rows.push({ expId: draft.id, ...row }) >= ${batch};
    ${body}
    await flush();
    const done = await invoke('finalize_recording_draft', { draftId: draft.id, expectedRows: written, name: ${JSON.stringify(name)} });
    return { id: done.id, rows: written };
  })()`);
}

// sensors: [{ sensorId, mac, kind, channelKey, unit, index }]; rows per sensor at step dt.
export function seedExperiment(app, { name, sensors, rowsPerSensor, dt = 0.01, batch = 20000 }) {
  return seedRows(
    app,
    name,
    `const sensors = ${JSON.stringify(sensors)};
    for (let i = 0; i < ${rowsPerSensor}; i += 1) {
      let full = false;
      for (const s of sensors) {
        full = add({
          sensorId: s.sensorId, mac: s.mac, sensorKind: s.kind, sensorIndex: s.index,
          channelKey: s.channelKey, value: Math.sin(i / 300 + s.index) * 5 + 10, unit: s.unit, battery: null,
          elapsedTime: i * ${dt}, sampleIndex: i, firmwareSeq: null, reportHz: ${Math.round(1 / dt)},
        });
      }
      if (full) await flush();
    }`,
    batch,
  );
}

export const phSensor = (index, mac) => ({ sensorId: `ph-${index}`, mac, kind: 'ph', channelKey: 'ph', unit: '', index });
export const pressureSensor = (index, mac) => ({ sensorId: `bp-${index}`, mac, kind: 'pressure', channelKey: 'pressure_kpa', unit: 'kPa', index });

// Installed before the page's scripts: every bridge invoke is noted as { command, args, at }.
const COUNTER = `(() => {
  if (window.__qmCalls) return;
  const calls = (window.__qmCalls = []);
  const replies = (window.__qmReplies = []);
  const wrap = (transport) => {
    if (!transport || transport.__qmWrapped) return !!transport;
    const send = transport.send.bind(transport);
    // Replies arrive as the bridge's reply signal: [callId, ok, payloadJson].
    let handler = transport.onmessage;
    Object.defineProperty(transport, 'onmessage', {
      configurable: true,
      get: () => handler,
      set: (h) => {
        handler = (message) => {
          try {
            const data = JSON.parse(message.data);
            const a = data && data.args;
            if (Array.isArray(a) && a.length === 3 && typeof a[0] === 'number' && typeof a[1] === 'boolean') {
              replies.push({ callId: a[0], ok: a[1], bytes: String(a[2]).length, at: performance.now() });
            }
          } catch (e) {}
          return h(message);
        };
      },
    });
    transport.send = (message) => {
      try {
        const data = JSON.parse(message);
        const a = data && data.args;
        if (Array.isArray(a) && a.length === 3 && typeof a[1] === 'string' && typeof a[2] === 'string') {
          calls.push({ callId: a[0], command: a[1], args: JSON.parse(a[2]), at: performance.now() });
        }
      } catch (e) {}
      return send(message);
    };
    transport.__qmWrapped = true;
    return true;
  };
  const timer = setInterval(() => {
    if (wrap(window.qt && window.qt.webChannelTransport)) clearInterval(timer);
  }, 1);
  wrap(window.qt && window.qt.webChannelTransport);
})();`;

export async function installCallCounter(app) {
  await app.client.Page.addScriptToEvaluateOnNewDocument({ source: COUNTER });
}

export async function reloadPage(app) {
  await app.client.Page.reload({ ignoreCache: true });
  const { waitFor } = await import('./harness.mjs');
  await waitFor('the page after reload', () => app.evaluate('!!window.__quillmoorBridge && !!window.__qmCalls'));
}

export async function pageCalls(app, command) {
  const calls = await app.evaluate('window.__qmCalls || []');
  return command ? calls.filter((c) => c.command === command) : calls;
}

export async function clearPageCalls(app) {
  await app.evaluate('(window.__qmCalls || []).splice(0), (window.__qmReplies || []).splice(0)');
}

// The page's calls with the time their reply came in (replyAt), when it has.
export async function pageCallsWithReplies(app, command) {
  return app.evaluate(`(() => {
    const replies = new Map((window.__qmReplies || []).map((r) => [r.callId, r]));
    return (window.__qmCalls || [])
      .filter((c) => ${JSON.stringify(command ?? null)} === null || c.command === ${JSON.stringify(command ?? null)})
      .map((c) => ({ ...c, replyAt: replies.get(c.callId)?.at ?? null, ok: replies.get(c.callId)?.ok ?? null }));
  })()`);
}

// A store command that must succeed; returns its result.
export async function must(app, command, args) {
  const r = await app.invoke(command, args);
  if (!r.ok) throw new Error(`${command}: ${r.error}`);
  return r.value;
}

// Sample `i` of one pH module, as the page stores it.
export const phSample = (expId, i) => ({
  expId,
  sensorId: 'sensor:A1B2C3D4E5F6',
  mac: 'A1:B2:C3:D4:E5:F6',
  sensorKind: 'ph',
  sensorIndex: 1,
  channelKey: 'ph',
  value: 7 + i / 10,
  unit: 'pH',
  battery: 80,
  elapsedTime: i * 0.1,
  sampleIndex: i,
  firmwareSeq: i,
  reportHz: 10,
});
