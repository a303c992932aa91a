import { describe, expect, it, vi } from 'vitest';
import { createFrontendLogBridge, forwardedMessage, guessLogModule } from './frontendLogBridge';

function setup(inShell = true, send = vi.fn(async () => null)) {
  const target = new EventTarget();
  const out = { warn: vi.fn(), error: vi.fn() };
  const bridge = createFrontendLogBridge({
    send,
    inShell: () => inShell,
    target: target as unknown as Window,
    console: out as unknown as Console,
  });
  return { bridge, target, out, send, sent: () => send.mock.calls.map((c) => (c as unknown[])[0]) };
}

describe('front-end log forwarding', () => {
  const bleError = Object.assign(new Error('write failed'), { name: 'TypeError' });
  const cycle: Record<string, unknown> = { a: 1 };
  cycle.self = cycle;

  it.each([
    ['warn', ['ble link lost', bleError], 'WARN', 'BLE', 'ble link lost TypeError: write failed'],
    ['error', ['csv over usb'], 'ERROR', 'DB', 'csv over usb'],
    ['error', ['[get_all_experiments]', '查询实验列表失败'], 'ERROR', 'FRONTEND', '[get_all_experiments] 查询实验列表失败'],
    ['warn', ['Serial port busy'], 'WARN', 'USB', 'Serial port busy'],
    ['error', ['录屏失败', { code: 3 }], 'ERROR', 'RECORDING', '录屏失败 {"code":3}'],
    ['warn', [cycle], 'WARN', 'FRONTEND', '[object Object]'],
  ] as const)('console.%s(%j) → %s %s', (method, args, level, module, message) => {
    const { bridge, out, sent } = setup();
    const uninstall = bridge.install();
    (out as unknown as Record<string, (...a: unknown[]) => void>)[method](...args);
    uninstall();
    expect(sent()).toEqual([{ level, module, message }]);
  });

  it('still writes to the console it replaced', () => {
    const { bridge, out } = setup();
    const original = out.error;
    bridge.install();
    out.error('x', 1);
    expect(original).toHaveBeenCalledWith('x', 1);
  });

  it('cuts the joined text at 4000 characters', () => {
    const text = forwardedMessage(['a'.repeat(3998), 'bcdef']);
    expect(text).toHaveLength(4000);
    expect(text.endsWith(' b')).toBe(true);
  });

  it('tests the database words before the others', () => {
    expect(guessLogModule('Bluetooth database')).toBe('DB');
    expect(guessLogModule('BLE over usb')).toBe('BLE');
    expect(guessLogModule('nothing special')).toBe('FRONTEND');
  });

  it('forwards uncaught errors and unhandled rejections', () => {
    const { bridge, target, sent } = setup();
    bridge.install();
    const error = new Error('boom');
    target.dispatchEvent(Object.assign(new Event('error'), { message: 'Uncaught Error: boom', error }));
    target.dispatchEvent(Object.assign(new Event('error'), { message: 'Script error.', error: null }));
    target.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason: 'usb gone' }));
    expect(sent()).toEqual([
      { level: 'ERROR', module: 'FRONTEND', message: 'Uncaught Error: boom Error: boom' },
      { level: 'ERROR', module: 'FRONTEND', message: 'Script error. ' },
      { level: 'ERROR', module: 'USB', message: 'Unhandled promise rejection usb gone' },
    ]);
  });

  it('is installed once; uninstalling restores the console and the listeners', () => {
    const { bridge, target, out, sent } = setup();
    const savedWarn = out.warn;
    const uninstall = bridge.install();
    const second = bridge.install();
    second(); // the no-op of the second install changes nothing
    out.warn('once');
    expect(sent()).toHaveLength(1);
    uninstall();
    expect(out.warn).toBe(savedWarn);
    expect(bridge.isActive()).toBe(false);
    out.warn('after');
    target.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason: 'x' }));
    expect(sent()).toHaveLength(1);
  });

  it('fails silently and forwards nothing outside the shell', async () => {
    const failing = setup(
      true,
      vi.fn(() => Promise.reject('日志不可用')),
    );
    const original = failing.out.error;
    failing.bridge.install();
    failing.out.error('x');
    await new Promise((r) => setTimeout(r, 0));
    // only the caller's own line: the failure is not reported (it would be forwarded again)
    expect(original).toHaveBeenCalledTimes(1);

    const browser = setup(false);
    browser.bridge.install();
    browser.out.error('x');
    expect(browser.send).not.toHaveBeenCalled();
  });
});
