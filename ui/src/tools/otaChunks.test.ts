import { describe, expect, it } from 'vitest';
import { formatFirmwareSize, otaBeginCommand, otaImageRefusal, otaChunkWrite, shouldYieldAfterWrite } from './otaChunks';

// Write lengths of a whole image at one announced chunk size.
function writeLengths(size: number, chunkSize: number): number[] {
  const image = new Uint8Array(size);
  const lengths: number[] = [];
  for (let offset = 0; offset < size;) {
    const { data, nextOffset } = otaChunkWrite(image, offset, chunkSize);
    lengths.push(data.length);
    offset = nextOffset;
  }
  return lengths;
}

describe('firmware chunks', () => {
  it.each([
    [128, 1000, 129],
    [1000, 1000, 513],
    [8, 1000, 21],
    [240.7, 1000, 241],
  ])('chunk size %s writes %s-byte images in %s-byte writes', (chunk, size, first) => {
    expect(writeLengths(size, chunk)[0]).toBe(first);
  });

  it('sends 241 bytes at 240 as two writes, prefix first, bytes in order', () => {
    expect(writeLengths(241, 240)).toEqual([241, 2]);
    const image = Uint8Array.from({ length: 241 }, (_, i) => i % 256);
    const last = otaChunkWrite(image, 240, 240);
    expect(last).toEqual({ data: [0x01, 240], nextOffset: 241 });
    expect(otaChunkWrite(image, 0, 240).data.slice(0, 4)).toEqual([0x01, 0, 1, 2]);
  });

  it('yields after every 24th write, never after the last', () => {
    expect([1, 23, 24, 25, 48].map((n) => shouldYieldAfterWrite(n, false))).toEqual([false, false, true, false, true]);
    expect(shouldYieldAfterWrite(24, true)).toBe(false);
  });

  it('refuses an empty image before announcing it', () => {
    expect(otaImageRefusal(0)).toBe('固件文件为空');
    expect(otaImageRefusal(1)).toBeNull();
  });

  it('announces the image with keys in order', () => {
    expect(otaBeginCommand(1024, 'fw.bin')).toBe('{"cmd":"ota_begin","size":1024,"name":"fw.bin"}');
  });

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [262144, '256.0 KB'],
    [1048576, '1.00 MB'],
    [1572864, '1.50 MB'],
  ])('%i bytes read %s', (bytes, text) => {
    expect(formatFirmwareSize(bytes)).toBe(text);
  });
});
