// The browser service through the program: start and stop through the page-side bridge, a small
// answering script in the desktop window, and the curl matrix against the loopback endpoint.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDisplay, type Display } from '../harness/display.ts';
import { startSession, useWindow, type Session } from '../harness/webdriver.ts';
import { waitFor } from '../harness/proc.ts';

interface Status {
  running: boolean;
  url: string | null;
}

interface Answer {
  code: number; // curl's exit code: 0, or 7 when nothing listens
  status: number;
  headers: Record<string, string>;
  body: string;
}

const stoppedBody = '{"ok":false,"error":"Browser service stopped"}';

let display: Display;
let session: Session;
let home: string;
let address = '';
let token = '';

function parseUrl(url: string | null) {
  const m = /^http:\/\/(127\.0\.0\.1:\d+)\/#([0-9a-f]{64})$/.exec(url ?? '');
  if (!m) throw new Error(`unexpected service URL ${url}`);
  return { address: m[1], token: m[2] };
}

// One curl exchange; `args` are extra curl arguments. Headers come back with lower-case names.
function curl(path: string, args: string[] = [], target = address): Promise<Answer> {
  return new Promise((resolve, reject) => {
    execFile(
      'curl',
      ['-s', '--http1.1', '-i', '--max-time', '20', ...args, `http://${target}${path}`],
      { encoding: 'latin1', maxBuffer: 8 * 1024 * 1024 },
      (error, stdout) => {
        const code = error && typeof error.code === 'number' ? error.code : 0;
        if (code !== 0) return resolve({ code, status: 0, headers: {}, body: '' });
        // Skip an interim "100 Continue" block.
        let text = stdout;
        while (text.startsWith('HTTP/1.1 1')) text = text.slice(text.indexOf('\r\n\r\n') + 4);
        const end = text.indexOf('\r\n\r\n');
        if (end < 0) return reject(new Error(`no header block in ${JSON.stringify(text.slice(0, 200))}`));
        const [statusLine, ...lines] = text.slice(0, end).split('\r\n');
        const headers: Record<string, string> = {};
        for (const line of lines) {
          const colon = line.indexOf(':');
          headers[line.slice(0, colon).toLowerCase()] = line.slice(colon + 1).trim();
        }
        resolve({ code, status: Number(statusLine.split(' ')[1]), headers, body: text.slice(end + 4) });
      },
    );
  });
}

// A body beginning with "@" names a file that holds it.
function callArgs(body: string, opts: { type?: string | null; auth?: string | null; host?: string; origin?: string } = {}) {
  const args = ['-X', 'POST', '--data-binary', body];
  const type = opts.type === undefined ? 'application/json' : opts.type;
  if (type !== null) args.push('-H', `Content-Type: ${type}`);
  else args.push('-H', 'Content-Type:');
  const auth = opts.auth === undefined ? `Bearer ${token}` : opts.auth;
  if (auth !== null) args.push('-H', `Authorization: ${auth}`);
  if (opts.host) args.push('-H', `Host: ${opts.host}`);
  if (opts.origin) args.push('-H', `Origin: ${opts.origin}`);
  return args;
}

function call(body: string, opts: Parameters<typeof callArgs>[1] = {}) {
  return curl('/api/call', callArgs(body, opts));
}

// The test page's side of the relay: answers every request with what it received, except store
// calls whose action is "hold", which wait until the test releases them.
async function installAnsweringScript() {
  const r = await session.executeAsync<string | true>(`
    const done = arguments[arguments.length - 1];
    const shell = window.__OVTOOLS_INTERNALS__;
    window.__heldRequests = [];
    shell.listen('browser-request', (event) => {
      const request = event.payload;
      const args = request.args || {};
      if (request.method === 'store' && args.action === 'hold') {
        window.__heldRequests.push(request.id);
        return;
      }
      const result = { ok: true, value: { method: request.method, args: request.args, session: request.session } };
      shell.invoke('complete_browser_request', { id: request.id, result }).catch((e) => console.error(e));
    }).then(() => done(true), (e) => done(String(e)));`);
  if (r !== true) throw new Error(`listen failed: ${r}`);
}

async function nextHeld(): Promise<string> {
  return waitFor(() => session.execute<string | null>('return window.__heldRequests.shift() || null;'), 'a held browser request');
}

function release(id: string, result: unknown) {
  return session.invoke('complete_browser_request', { id, result });
}

beforeAll(async () => {
  display = await startDisplay();
  home = mkdtempSync(join(tmpdir(), 'ovtools-browser-'));
  const env = {
    ...display.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_RUNTIME_DIR: join(home, 'runtime'),
  };
  session = await startSession({ env });
  await useWindow(session, 'main');
  await installAnsweringScript();
  const status = await session.invoke<Status>('start_browser_service');
  expect(status.running).toBe(true);
  ({ address, token } = parseUrl(status.url));
}, 120_000);

afterAll(async () => {
  await session?.invoke('stop_browser_service').catch(() => undefined);
  await session?.stop();
  await display?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

describe('browser service', () => {
  it('reports its status and keeps its URL on a second start', async () => {
    expect(await session.invoke<Status>('browser_service_status')).toEqual({ running: true, url: `http://${address}/#${token}` });
    expect(await session.invoke<Status>('start_browser_service')).toEqual({ running: true, url: `http://${address}/#${token}` });
  });

  it('serves the browser page and its assets', async () => {
    const entry = await curl('/');
    expect(entry.status).toBe(200);
    expect(entry.body).toContain('data-ovtools-browser');
    expect(entry.headers['content-type']).toMatch(/^text\/html/);
    expect(entry.headers['cache-control']).toBe('no-store');
    expect(entry.headers['referrer-policy']).toBe('no-referrer');
    expect(entry.headers['x-content-type-options']).toBe('nosniff');
    expect(Object.keys(entry.headers).sort()).toEqual(
      ['cache-control', 'content-length', 'content-type', 'referrer-policy', 'x-content-type-options'],
    );
    const script = /src="\.?\/?(assets\/[^"]+\.js)"/.exec(entry.body);
    if (script) {
      const asset = await curl(`/${script[1]}`);
      expect(asset.status).toBe(200);
      expect(asset.headers['content-type']).toBe('text/javascript');
    }

    const rows: Array<[string, string[], number]> = [
      ['/home', [], 200],
      ['/desktop/serial', [], 200],
      ['//browser.html', [], 200],
      ['/desktop', [], 404],
      ['/desktop/a.b', [], 404],
      ['/index.html', [], 404],
      ['/waiting.html', [], 404],
      ['/browser.HTML', [], 404],
      ['/assets/missing.js', [], 404],
      ['/%62rowser.html', [], 404],
      ['/assets/..%2f..%2fbrowser.html', ['--path-as-is'], 404],
      ['/a/../browser.html', ['--path-as-is'], 404],
      ['/', ['-X', 'POST', '--data-binary', 'x'], 405],
      ['/', ['--head'], 405],
      ['/', ['-X', 'OPTIONS'], 405],
      ['/api/call', [], 405],
      ['/api/call', ['-X', 'OPTIONS'], 405],
      ['/', ['-H', `Host: localhost:${address.split(':')[1]}`], 403],
    ];
    for (const [path, args, status] of rows) {
      const answer = await curl(path, args);
      expect(answer.status, `${args.join(' ')} ${path}`).toBe(status);
      if (status !== 200) expect(answer.body, path).toBe('');
      expect(Object.keys(answer.headers).some((h) => h.startsWith('access-control-')), path).toBe(false);
    }
  });

  it('refuses calls in order, with their texts', async () => {
    const wrong = `Bearer ${'0'.repeat(64)}`;
    const dir = mkdtempSync(join(tmpdir(), 'ovtools-bodies-'));
    try {
      const pad = (total: number) => {
        const head = '{"method":"state","args":"';
        return head + 'x'.repeat(total - head.length - 2) + '"}';
      };
      writeFileSync(join(dir, 'limit.json'), pad(1_048_576));
      writeFileSync(join(dir, 'over.json'), pad(1_048_577));
      const rows: Array<[string, string[], number, string]> = [
        ['415 with a wrong token', callArgs('{"method":"state"}', { type: 'text/plain', auth: wrong }), 415,
          'Expected request with `Content-Type: application/json`'],
        ['415 without a type', callArgs('{"method":"state"}', { type: null }), 415, 'Expected request with `Content-Type: application/json`'],
        ['413 one byte over, wrong token', callArgs(`@${join(dir, 'over.json')}`, { auth: wrong }), 413,
          'Failed to buffer the request body: length limit exceeded'],
        ['400 before 403', callArgs('{', { auth: wrong }), 400, 'Failed to parse the request body as JSON: '],
        ['422 before 403', callArgs('{"method":1}', { auth: wrong }), 422, 'Failed to deserialize the JSON body into the target type: '],
        ['422 on an extra key', callArgs('{"method":"state","x":1}'), 422, 'Failed to deserialize the JSON body into the target type: '],
        ['422 on a repeated key', callArgs('{"method":"state","method":"store"}'), 422, 'Failed to deserialize the JSON body into the target type: '],
        ['403 wrong token', callArgs('{"method":"state"}', { auth: wrong }), 403, ''],
        ['403 no token', callArgs('{"method":"state"}', { auth: null }), 403, ''],
        ['403 localhost', callArgs('{"method":"state"}', { host: `localhost:${address.split(':')[1]}` }), 403, ''],
        ['403 origin null', callArgs('{"method":"state"}', { origin: 'null' }), 403, ''],
        ['200 own origin', callArgs('{"method":"state"}', { origin: `http://${address}` }), 200, '{"ok":true'],
        ['200 exactly the limit', callArgs(`@${join(dir, 'limit.json')}`), 200, '{"ok":true'],
      ];
      for (const [name, args, status, text] of rows) {
        const answer = await curl('/api/call', args);
        expect(answer.status, name).toBe(status);
        if (text === '') expect(answer.body, name).toBe('');
        else expect(answer.body.startsWith(text), `${name}: ${answer.body.slice(0, 120)}`).toBe(true);
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it('relays calls to the desktop window and its answers back', async () => {
    const state = await call('{"method":"state","args":{"cursor":0}}');
    expect(state.status).toBe(200);
    expect(state.headers['content-type']).toBe('application/json');
    expect(JSON.parse(state.body)).toEqual({ ok: true, value: { method: 'state', args: { cursor: 0 }, session: token } });
    const arrayForm = await call('["native",{"command":"get_platform"}]');
    expect(JSON.parse(arrayForm.body).value).toMatchObject({ method: 'native', args: { command: 'get_platform' } });
    const noArgs = await call('{"method":"bootstrap"}');
    expect(JSON.parse(noArgs.body).value).toMatchObject({ method: 'bootstrap', args: null });
  });

  it('lets one operation run at a time, and the exempt calls beside it', async () => {
    const held = call('{"method":"store","args":{"store":"serial","action":"hold"}}');
    const id = await nextHeld();
    const busy = await call('{"method":"store","args":{"store":"serial","action":"readAll"}}');
    expect(busy.status).toBe(409);
    expect(busy.body).toBe('Another browser operation is still running');
    for (const exempt of [
      '{"method":"state","args":{"cursor":0}}',
      '{"method":"store","args":{"store":"serial","action":"cancelCurrentTask"}}',
      '{"method":"store","args":{"store":"serial","action":"stopScan"}}',
    ]) {
      expect((await call(exempt)).status, exempt).toBe(200);
    }
    await release(id, { ok: true, value: 'released' });
    const first = await held;
    expect(first.status).toBe(200);
    expect(first.body).toBe('{"ok":true,"value":"released"}');
    expect((await call('{"method":"store","args":{"store":"serial","action":"readAll"}}')).status).toBe(200);
  });

  it('answers waiting calls when it stops, and a new start has a new token', async () => {
    const waiting = call('{"method":"store","args":{"store":"serial","action":"hold"}}');
    const id = await nextHeld();
    expect(await session.invoke<Status>('stop_browser_service')).toEqual({ running: false, url: null });
    const stopped = await waiting;
    expect(stopped.status).toBe(200);
    expect(stopped.body).toBe(stoppedBody);
    await release(id, { ok: true }); // late: ignored
    expect((await call('{"method":"state"}')).code).toBe(7); // nothing listens any more
    expect(await session.invoke<Status>('browser_service_status')).toEqual({ running: false, url: null });

    const old = { address, token };
    ({ address, token } = parseUrl((await session.invoke<Status>('start_browser_service')).url));
    expect(token).not.toBe(old.token);
    expect((await call('{"method":"state"}', { auth: `Bearer ${old.token}` })).status).toBe(403);
    expect((await call('{"method":"state"}')).status).toBe(200);
  });

  it('keeps a connection alive across many requests', async () => {
    // One curl run with many URLs reuses its connection as long as the server keeps it open.
    const args = ['-s', '--http1.1', '-X', 'POST', '-H', 'Content-Type: application/json', '-H', `Authorization: Bearer ${token}`,
      '--data-binary', '{"method":"state"}', '-w', '%{http_code} %{num_connects}\\n'];
    for (let i = 0; i < 50; i++) args.push('-o', '/dev/null', `http://${address}/api/call`);
    const out = await new Promise<string>((resolve, reject) => {
      const child = spawn('curl', args);
      let text = '';
      child.stdout.on('data', (d: Buffer) => (text += d.toString()));
      child.on('error', reject);
      child.on('exit', () => resolve(text));
    });
    const lines = out.trim().split('\n');
    expect(lines).toHaveLength(50);
    expect(lines[0]).toBe('200 1');
    expect(lines.slice(1).every((l) => l === '200 0')).toBe(true);
  });
});
