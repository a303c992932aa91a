// What one heap snapshot of the page says about memory the heap figures leave out: the data of
// its typed arrays (their backing stores live outside the JavaScript heap).
export async function typedArrayDataBytes(client) {
  const chunks = [];
  const onChunk = ({ chunk }) => chunks.push(chunk);
  client.on('HeapProfiler.addHeapSnapshotChunk', onChunk);
  try {
    await client.HeapProfiler.takeHeapSnapshot({ reportProgress: false });
  } finally {
    client.removeListener('HeapProfiler.addHeapSnapshotChunk', onChunk);
  }
  const snapshot = JSON.parse(chunks.join(''));
  const fields = snapshot.snapshot.meta.node_fields;
  const step = fields.length;
  const nameAt = fields.indexOf('name');
  const sizeAt = fields.indexOf('self_size');
  const dataName = snapshot.strings.indexOf('system / JSArrayBufferData');
  let bytes = 0;
  for (let i = 0; i < snapshot.nodes.length; i += step) {
    if (snapshot.nodes[i + nameAt] === dataName) bytes += snapshot.nodes[i + sizeAt];
  }
  return bytes;
}
