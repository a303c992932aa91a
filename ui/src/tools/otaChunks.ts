// Firmware image chunking for the BLE update: write sizes, the write bytes, yields and size texts.

export const OTA_DEFAULT_CHUNK_BYTES = 240;
export const OTA_MIN_CHUNK_BYTES = 20;
export const OTA_MAX_CHUNK_BYTES = 512;
export const OTA_YIELD_EVERY_CHUNKS = 24;
export const OTA_DATA_PREFIX = 0x01;

export function clampOtaChunkSize(size: number): number {
  const whole = Number.isFinite(size) ? Math.floor(size) : OTA_DEFAULT_CHUNK_BYTES;
  return Math.min(OTA_MAX_CHUNK_BYTES, Math.max(OTA_MIN_CHUNK_BYTES, whole));
}

// One write: the data prefix byte and up to one chunk of the image from `offset`.
// The chunk size is read at each write because a module event may change it mid-transfer.
export function otaChunkWrite(image: Uint8Array, offset: number, chunkSize: number): { data: number[]; nextOffset: number } {
  const end = Math.min(image.length, offset + clampOtaChunkSize(chunkSize));
  const data = new Array<number>(end - offset + 1);
  data[0] = OTA_DATA_PREFIX;
  for (let i = offset; i < end; i++) data[i - offset + 1] = image[i];
  return { data, nextOffset: end };
}

// Counted in writes, not offsets: an offset stops lining up with chunk multiples once the
// module changes the chunk size.
export function shouldYieldAfterWrite(writesSent: number, atEnd: boolean): boolean {
  return !atEnd && writesSent > 0 && writesSent % OTA_YIELD_EVERY_CHUNKS === 0;
}

// An empty image would announce a zero-length transfer the module cannot complete.
export function otaImageRefusal(size: number): string | null {
  return size > 0 ? null : '固件文件为空';
}

export function otaBeginCommand(size: number, name: string): string {
  return JSON.stringify({ cmd: 'ota_begin', size, name });
}

export function formatFirmwareSize(bytes: number): string {
  if (bytes >= 1024 * 1024) return `${(bytes / (1024 * 1024)).toFixed(2)} MB`;
  if (bytes >= 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${bytes} B`;
}
