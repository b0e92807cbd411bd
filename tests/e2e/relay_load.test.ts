// The browser call relay under sustained load: 30,000 calls over many keep-alive connections,
// each relayed to the desktop window and answered there through `complete_browser_request`.
// The program must answer every one and still be running after each round of them. (Replies made
// in a script context of their own trapped in the web engine after 4,000 to 12,000 such calls.)
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Agent, request } from 'node:http';
import { startDisplay, type Display } from '../harness/display.ts';
import { makeHome, type Home } from '../harness/home.ts';
import { startSession, useWindow, type Session } from '../harness/webdriver.ts';

const CALLS = 30_000;
const CONNECTIONS = 64;
// Answers of a few KiB, as real store answers are, keep the script engine's heaps busy; small ones
// hid the fault for longer.
const PAD = 4096;

let display: Display;
let home: Home;
let session: Session;

beforeAll(async () => {
  display = await startDisplay();
  home = makeHome('ovtools-relay-load-');
  session = await startSession({ env: { ...display.env, ...home.env } });
}, 120_000);

afterAll(async () => {
  await session?.invoke('stop_browser_service').catch(() => undefined);
  await session?.stop();
  await display?.stop();
  home?.remove();
});

// The calls in rounds on the one program, each round a test of its own: the fault builds up over
// the calls the program has answered, not within one round.
const ROUNDS = 3;

describe('browser call relay under load', () => {
  let port: number;
  let token: string;

  it('starts the service with the desktop window answering every relayed call', async () => {
    await useWindow(session, 'main');
    // The desktop side: every request is answered at once with its own arguments, so each answer
    // can be matched to its call.
    const listening = await session.executeAsync<unknown>(`
      const done = arguments[arguments.length - 1];
      const shell = window.__OVTOOLS_INTERNALS__;
      window.__answerFailures = 0;
      window.__pad = 'x'.repeat(arguments[0]);
      shell.listen('browser-request', (event) => {
        const request = event.payload;
        const result = { ok: true, value: { echo: request.args, pad: window.__pad } };
        shell.invoke('complete_browser_request', { id: request.id, result }).catch(() => window.__answerFailures++);
      }).then(() => done(true), (e) => done(String(e)));`, PAD);
    expect(listening).toBe(true);
    const status = await session.invoke<{ running: boolean; url: string }>('start_browser_service');
    const m = /^http:\/\/127\.0\.0\.1:(\d+)\/#([0-9a-f]{64})$/.exec(status.url);
    if (!m) throw new Error(`unexpected service URL ${status.url}`);
    port = Number(m[1]);
    token = m[2];
  });

  it.each(Array.from({ length: ROUNDS }, (_, i) => [i * (CALLS / ROUNDS), (i + 1) * (CALLS / ROUNDS)]))(
    `answers relayed calls %i to %i of ${CALLS} without a fault`,
    async (from, to) => {
      const agent = new Agent({ keepAlive: true, maxSockets: CONNECTIONS });
      const call = (n: number) =>
        new Promise<string>((resolve, reject) => {
          const body = JSON.stringify({ method: 'state', args: { n } });
          const req = request(
            {
              host: '127.0.0.1',
              port,
              path: '/api/call',
              method: 'POST',
              agent,
              headers: { 'content-type': 'application/json', authorization: `Bearer ${token}`, 'content-length': Buffer.byteLength(body) },
            },
            (res) => {
              let text = '';
              res.setEncoding('utf8');
              res.on('data', (d: string) => (text += d));
              res.on('end', () => (res.statusCode === 200 ? resolve(text) : reject(new Error(`call ${n}: ${res.statusCode} ${text}`))));
              res.on('error', reject);
            },
          );
          req.on('error', (e) => reject(new Error(`call ${n}: ${e.message}`)));
          req.end(body);
        });

      let next = from;
      let wrong = 0;
      const started = Date.now();
      const worker = async () => {
        while (next < to) {
          const n = next++;
          if ((await call(n)) !== JSON.stringify({ ok: true, value: { echo: { n }, pad: 'x'.repeat(PAD) } })) wrong++;
        }
      };
      try {
        await Promise.all(Array.from({ length: CONNECTIONS }, worker));
      } finally {
        agent.destroy();
      }
      const seconds = (Date.now() - started) / 1000;
      console.log(`${to - from} relayed calls in ${seconds.toFixed(1)} s (${Math.round((to - from) / seconds)} per second)`);
      expect(wrong).toBe(0);
      expect(await session.execute<number>('return window.__answerFailures;')).toBe(0);
      expect(await session.invoke<{ running: boolean }>('browser_service_status')).toMatchObject({ running: true });
    },
    600_000,
  );
});
