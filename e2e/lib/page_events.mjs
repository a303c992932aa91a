// Link events taken out of the page before the interface sees them, for suites that speak to
// the core alone: the interface connects, handshakes and lets modules go by itself, which
// would mix its own calls into what a suite checks.

const keepScript = (names) => `(() => {
  const names = new Set(${JSON.stringify(names)});
  const taken = (window.__takenEvents = []);
  const wrap = (transport) => {
    if (!transport || transport.__eventsWrapped) return !!transport;
    let handler = transport.onmessage;
    Object.defineProperty(transport, 'onmessage', {
      configurable: true,
      get: () => handler,
      set: (h) => {
        handler = (message) => {
          try {
            const a = JSON.parse(message.data).args;
            if (Array.isArray(a) && a.length === 2 && names.has(a[0])) {
              taken.push({ name: a[0], payload: JSON.parse(a[1]) });
              return;
            }
            // Samples that piled up while the page was busy come as one batch of them: each
            // is kept as the event it stands for, in order.
            if (Array.isArray(a) && a.length === 2 && a[0] === 'ble_sensor_data_batch' && names.has('ble_sensor_data_received')) {
              for (const payload of JSON.parse(a[1])) taken.push({ name: 'ble_sensor_data_received', payload });
              return;
            }
          } catch (e) {}
          return h(message);
        };
      },
    });
    transport.__eventsWrapped = true;
    return true;
  };
  const timer = setInterval(() => { if (wrap(window.qt && window.qt.webChannelTransport)) clearInterval(timer); }, 1);
  wrap(window.qt && window.qt.webChannelTransport);
})();`;

// Reloads the page with the named events kept from it. Answers the reader of what was taken.
export async function keepEventsFromThePage(app, names) {
  const { waitFor } = await import('./harness.mjs');
  await app.client.Page.addScriptToEvaluateOnNewDocument({ source: keepScript(names) });
  await app.evaluate(`delete window.__quillmoorBridge`);
  await app.client.Page.reload({ ignoreCache: true });
  await waitFor('the page again', () => app.evaluate('!!window.__quillmoorBridge && !!window.__takenEvents').catch(() => false));
  return {
    of: (name) => app.evaluate(`window.__takenEvents.filter((e) => e.name === ${JSON.stringify(name)}).map((e) => e.payload)`),
    clear: () => app.evaluate(`window.__takenEvents.splice(0), true`),
  };
}
