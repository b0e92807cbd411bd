import { afterEach, describe, expect, it, vi } from 'vitest';
import { setLang, t } from '@/i18n';
import { BLOCKED_GLOBALS, DecoderFailure, WORKER_SOURCE, lockDownScope, runDecoderScript, serveOneDecode, type DecodeAnswer, type WorkerLike } from './decoderSandbox';
import { decoderDisplayName, decoderScripts, findDecoderScript } from './decoderScripts';
import { formatScript } from './formatScript';

afterEach(() => {
  vi.useRealTimers();
});

describe('the script table', () => {
  it('holds the 32 types in code order, keyed 0x and two upper-case digits', () => {
    expect(decoderScripts).toHaveLength(32);
    expect(decoderScripts.map((e) => e.key)).toEqual([
      ...['01', '02', '03', '04', '05', '06', '07', '08', '09', '0A', '0B', '0C', '0D', '0E'],
      ...['10', '11', '12', '13', '14', '15', '16', '17', '18', '19', '1A'],
      ...['30', '31', '32', '33', '34', '35', '36'],
    ].map((h) => `0x${h}`));
    expect(findDecoderScript(0)).toBeUndefined();
    expect(findDecoderScript(0x37)).toBeUndefined();
    expect(findDecoderScript('19')?.key).toBe('0x13');
  });

  it.each([
    ['en', 0x01, '0x01 · Temp & Humidity'],
    ['cht', 0x01, '0x01 · 溫濕度'],
    ['zh', 0x13, '0x13 · RTU K31'],
  ])('names an entry in %s', (lang, code, name) => {
    setLang(lang);
    const translate = (key: string) => (t(key) === key ? undefined : t(key));
    expect(decoderDisplayName(findDecoderScript(code)!, translate)).toBe(name);
  });

  it('falls back to the type table name, then to the code', () => {
    const none = () => undefined;
    expect(decoderDisplayName(findDecoderScript(0x01)!, none)).toBe('0x01 · 温湿度');
    expect(decoderDisplayName({ code: 0x70, key: '0x70', script: '' }, none)).toBe('0x70 · 0x70');
  });
});

describe('formatting a script for reading', () => {
  it.each([
    ['blocks and statements', 'function f(a){if(a){return 1;}return 2;}', 'function f(a) {\n  if(a) {\n    return 1;\n  }\n  return 2;\n}'],
    ['braces and semicolons inside strings', "var s='{;}';var t=\"a}b\";", "var s='{;}';\nvar t=\"a}b\";"],
    ['an escaped quote', "var s='it\\'s;';x();", "var s='it\\'s;';\nx();"],
    ['a regular expression after (', "a.replace(/;}/g,'');", "a.replace(/;}/g,'');"],
    ['a division', 'var x=a/b;c();', 'var x=a/b;\nc();'],
    ['a closing brace before a comma or parenthesis', 'f({a:1},{b:2});', 'f( {\n  a:1\n}, {\n  b:2\n});'],
  ])('%s', (_what, source, formatted) => {
    expect(formatScript(source)).toBe(formatted);
  });

  it('lays every shipped script out without losing a character', () => {
    for (const { script } of decoderScripts) expect(formatScript(script).replace(/\s+/g, '')).toBe(script.replace(/\s+/g, ''));
  });
});

describe('the sandbox', () => {
  it('takes the network and storage entry points away from the scope and all its prototypes', () => {
    const base = { fetch: () => 'net', importScripts: () => 'load', keep: 1 };
    const middle = Object.create(base, { indexedDB: { value: {}, configurable: true, enumerable: true } });
    const scope = Object.create(middle) as Record<string, unknown>;
    scope.XMLHttpRequest = function XMLHttpRequest() {};
    lockDownScope(scope, BLOCKED_GLOBALS);
    for (const name of ['fetch', 'importScripts', 'indexedDB', 'XMLHttpRequest']) {
      expect(scope[name], name).toBeUndefined();
      expect(() => {
        scope[name] = () => 'back';
      }).toThrow();
    }
    expect(scope.keep).toBe(1);
    expect(WORKER_SOURCE).toContain(JSON.stringify(BLOCKED_GLOBALS));
  });

  // The worker's handler over a stand-in scope, the way the worker runs it.
  function answer(script: string, bytes: number[] = [1], fPort = 1): DecodeAnswer {
    const posted: unknown[] = [];
    const scope = { postMessage: (m: unknown) => posted.push(m), onmessage: null as ((e: { data: unknown }) => void) | null };
    serveOneDecode(scope as never);
    scope.onmessage!({ data: { script, bytes, fPort } });
    expect(scope.onmessage).toBeNull();
    expect(posted).toHaveLength(2);
    expect(posted[0]).toEqual({ started: true });
    return posted[1] as DecodeAnswer;
  }

  it.each<[string, string, DecodeAnswer]>([
    ['returns the result as indented JSON', 'function decodeUplink(i){return {data:{n:i.bytes.length,p:i.fPort}};}', { ok: true, json: '{\n  "data": {\n    "n": 1,\n    "p": 1\n  }\n}' }],
    ['passes on a thrown message', 'function decodeUplink(){throw new Error("bad payload");}', { ok: false, message: 'bad payload' }],
    ['runs strict', 'function decodeUplink(){undeclared=1;return {};}', { ok: false, message: 'undeclared is not defined' }],
    ['has no message for a thrown value', 'function decodeUplink(){throw 7;}', { ok: false, message: '' }],
    ['reports a result JSON cannot write', 'function decodeUplink(){return undefined;}', { ok: true, json: null }],
  ])('%s', (_what, script, expected) => {
    expect(answer(script)).toEqual(expected);
  });

  // Answers with `started` and then the reply given; `undefined` stays silent after starting, and
  // `starts: false` never even starts.
  class FakeWorker implements WorkerLike {
    onmessage: ((event: MessageEvent) => void) | null = null;
    onerror: ((event: ErrorEvent) => void) | null = null;
    terminated = false;
    sent: unknown[] = [];
    constructor(
      private readonly reply?: DecodeAnswer | null,
      private readonly starts = true,
    ) {}
    postMessage(message: unknown) {
      this.sent.push(message);
      if (!this.starts) return;
      queueMicrotask(() => {
        this.onmessage?.({ data: { started: true } } as MessageEvent);
        if (this.reply !== undefined) this.onmessage?.({ data: this.reply } as MessageEvent);
      });
    }
    terminate() {
      this.terminated = true;
    }
  }

  it('resolves with the answer and ends the worker', async () => {
    const worker = new FakeWorker({ ok: true, json: '{}' });
    await expect(runDecoderScript({ script: 's', bytes: [1], fPort: 2 }, { createWorker: () => worker })).resolves.toBe('{}');
    expect(worker.sent).toEqual([{ script: 's', bytes: [1], fPort: 2 }]);
    expect(worker.terminated).toBe(true);
  });

  it.each<[string, DecodeAnswer | null, string]>([
    ['a failure', { ok: false, message: 'oops' }, 'oops'],
    ['no JSON', { ok: true, json: null }, ''],
    ['a forged answer', null, ''],
  ])('rejects %s', async (_what, reply, message) => {
    const worker = new FakeWorker(reply);
    await expect(runDecoderScript({ script: 's', bytes: [], fPort: 0 }, { createWorker: () => worker })).rejects.toThrow(message === '' ? /^$/ : message);
    expect(worker.terminated).toBe(true);
  });

  it.each([
    ['a script that runs on', true, 500, 'Decoding did not finish within 500 ms', ['解码未在 500 毫秒内完成', 'Decoding did not finish within 500 ms', '解碼未在 500 毫秒內完成']],
    ['a worker that never starts', false, 2000, 'The decoder did not start within 2000 ms', ['解码器未在 2000 毫秒内启动', 'The decoder did not start within 2000 ms', '解碼器未在 2000 毫秒內啟動']],
  ])('terminates %s, with a text in each language', async (_what, starts, limit, message, shown) => {
    vi.useFakeTimers();
    const worker = new FakeWorker(undefined, starts);
    const run = runDecoderScript({ script: 'for(;;){}', bytes: [], fPort: 0 }, { createWorker: () => worker, timeoutMs: 500, startTimeoutMs: 2000 });
    const outcome = run.catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(limit - 1);
    expect(worker.terminated).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const failure = await outcome;
    expect(failure).toBeInstanceOf(DecoderFailure);
    expect((failure as DecoderFailure).message).toBe(message);
    expect(worker.terminated).toBe(true);
    const { key, params } = failure as DecoderFailure;
    expect(['zh', 'en', 'cht'].map((lang) => (setLang(lang), t(key!, params!)))).toEqual(shown);
  });
});
