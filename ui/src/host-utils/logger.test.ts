import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createApp, defineComponent, h } from 'vue';
import { installFakeShell, type FakeShell } from '@/test-support/fake-shell';
import { format, logger, parseStackFrame } from './logger';

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell({ 'plugin:log|log': () => null });
});
afterEach(() => shell.uninstall());

const flush = () => new Promise((r) => setTimeout(r, 0));
const logged = () => shell.calls.filter((c) => c.name === 'plugin:log|log').map((c) => c.args);

describe('format', () => {
  const cyclic: Record<string, unknown> = { name: 'loop' };
  cyclic.self = cyclic;
  const err = new Error('boom');
  err.stack = 'Error: boom\n    at here';

  it.each([
    ['plain values', ['text', 1, true, null, undefined], 'text 1 true null undefined'],
    ['a record', [{ a: 1 }], '{\n  "a": 1\n}'],
    ['a list', [[1, 2]], '[\n  1,\n  2\n]'],
    ['an error', [err], 'Error: boom\nError: boom\n    at here'],
    ['a cycle', [cyclic], '[Complex Object]'],
    ['a big integer', [{ n: 10n }], '[Complex Object]'],
  ])('%s', (_name, values, expected) => {
    expect(format(values)).toBe(expected);
  });

  it('falls back to a shallow copy when the object itself cannot be serialised', () => {
    class Odd {
      a = 1;
      toJSON(): never {
        throw new Error('no');
      }
    }
    expect(format([new Odd()])).toBe('{\n  "a": 1\n}');
  });

  it('writes a time as local ISO text', () => {
    expect(format([new Date(Date.UTC(2026, 2, 13))])).toMatch(/^2026-03-1[23]T\d\d:\d\d:00\.000[+-]\d\d:\d\d$/);
  });
});

describe('parseStackFrame', () => {
  it.each([
    ['connect@ovtools://localhost/assets/index.js:12:34', 'connect@ovtools://localhost/assets/index.js:12:34'],
    ['@ovtools://localhost/assets/index.js:1:2', '<anonymous>@ovtools://localhost/assets/index.js:1:2'],
    ['    at connect (file:///src/a.ts:3:4)', 'connect@file:///src/a.ts:3:4'],
    ['    at file:///src/a.ts:3:4', '<anonymous>@file:///src/a.ts:3:4'],
    ['global code', undefined],
    ['', undefined],
  ])('%j', (line, expected) => {
    expect(parseStackFrame(line)).toBe(expected);
  });
});

describe('level methods on the desktop', () => {
  it.each([
    ['trace', 1],
    ['debug', 2],
    ['info', 3],
    ['warn', 4],
    ['error', 5],
  ] as const)('%s goes to the host log with level %d', async (method, level) => {
    logger[method]('Platform initialized:', 'linux');
    await flush();
    expect(logged()).toEqual([{ level, message: 'Platform initialized: linux', location: expect.stringMatching(/@.*logger\.test\.ts:\d+:\d+$/) }]);
  });

  it('names the caller as the location', async () => {
    function connectSerial() {
      logger.info('x');
    }
    connectSerial();
    await flush();
    expect(logged()[0].location).toMatch(/^connectSerial@/);
  });

  it('does not write to the console', async () => {
    const spies = (['log', 'info', 'warn', 'error', 'trace', 'debug'] as const).map((m) => vi.spyOn(console, m).mockImplementation(() => undefined));
    logger.error('quiet');
    await flush();
    for (const s of spies) {
      expect(s).not.toHaveBeenCalled();
      s.mockRestore();
    }
  });

  it('swallows a failing host log call instead of feeding it back into the log', async () => {
    shell.on('plugin:log|log', () => {
      throw new Error('log service down');
    });
    const rejections: unknown[] = [];
    const onRejection = (e: PromiseRejectionEvent) => rejections.push(e.reason);
    window.addEventListener('unhandledrejection', onRejection);
    expect(() => logger.warn('once')).not.toThrow();
    await flush();
    await flush();
    window.removeEventListener('unhandledrejection', onRejection);
    expect(rejections).toEqual([]);
    expect(logged()).toHaveLength(1);
  });

  it('never throws without a shell', () => {
    shell.uninstall();
    expect(() => logger.info('nowhere')).not.toThrow();
  });
});

describe('install', () => {
  it('logs component errors and page errors, and exposes $log', async () => {
    const app = createApp(
      defineComponent({
        name: 'Broken',
        setup() {
          throw new Error('render failed');
        },
        render: () => h('div'),
      }),
    );
    app.use(logger);
    const host = document.createElement('div');
    app.mount(host);
    window.dispatchEvent(new ErrorEvent('error', { message: 'x is undefined', filename: 'app.js', lineno: 7 }));
    const promiseEvent = new Event('unhandledrejection') as PromiseRejectionEvent;
    Object.defineProperty(promiseEvent, 'reason', { value: 'window_start failed' });
    window.dispatchEvent(promiseEvent);
    await flush();
    const messages = logged().map((a) => [a.level, a.message]);
    expect(messages).toEqual([
      [5, expect.stringMatching(/^Vue错误: render failed \| setup function$/)],
      [5, 'JS错误: x is undefined at app.js:7'],
      [5, 'Promise错误: window_start failed'],
    ]);
    expect(app.config.globalProperties.$log).toBe(logger);
    expect(window.$log).toBe(logger);
    app.unmount();
  });
});
