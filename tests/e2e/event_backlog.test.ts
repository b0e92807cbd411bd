// A page that hangs without dying: once what waits for it reaches the backlog (made small here),
// the shell drops its oldest waiting events to keep the newest, says so in the log, and hands it
// what it kept once it runs again. Long traffic to a page that keeps up never meets the limit.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDeviceSim, type DeviceSim } from '../harness/device-sim.ts';
import { startDisplay, type Display } from '../harness/display.ts';
import { countReceivedSerialBytes } from '../harness/events.ts';
import { makeHome, type Home } from '../harness/home.ts';
import { groupProcesses, waitFor } from '../harness/proc.ts';
import { startSession, type Session } from '../harness/webdriver.ts';

// The backlog, in bytes of event text (a record's text is about four times its bytes), and the
// rounds a keeping-up page gets: each far below the backlog, together many times it.
const BACKLOG = 1 << 20;
const ROUND = 32 << 10;

let dir: string;
let display: Display;
let home: Home;
let session: Session;
let sim: DeviceSim;
let stopped: number | undefined;

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), 'ovtools-event-backlog-'));
  sim = await startDeviceSim(join(dir, 'ttySIM0'), ['--profile', 'silent']);
  display = await startDisplay();
  home = makeHome('ovtools-event-backlog-home-');
  session = await startSession({
    env: { ...display.env, ...home.env, OVTOOLS_EXTRA_SERIAL_PORTS: sim.port, OVTOOLS_EVENT_BACKLOG_BYTES: String(BACKLOG) },
  });
}, 120_000);

afterAll(async () => {
  if (stopped) process.kill(stopped, 'SIGCONT');
  await session?.stop();
  await display?.stop();
  await sim?.stop();
  home?.remove();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// The hex of the last 16 bytes of `total` bytes of the simulator's lines.
function burstEnd(total: number): string {
  let text = '';
  for (let n = 0; text.length < total; n++) text += `sim line ${String(n).padStart(8, '0')} ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n`;
  return Buffer.from(text.slice(total - 16, total)).toString('hex').toUpperCase();
}

const log = () =>
  readdirSync(home.logDir)
    .map((f) => readFileSync(join(home.logDir, f), 'utf8'))
    .join('');

describe('event backlog', () => {
  it('drops events for a stopped page past the backlog and delivers again once it runs', async () => {
    const received = await countReceivedSerialBytes(session, sim.port);

    // Several times the backlog to a page that keeps up: every byte arrives, nothing is dropped.
    let sent = 0;
    for (let round = 0; round < 32; round++) {
      expect(await sim.ask(`lines ${ROUND}`)).toBe('ok');
      sent += ROUND;
      await waitFor(async () => (await received()) >= sent, `${sent} bytes at the page`, 60_000);
    }
    expect(log()).not.toMatch(/runs no events|falls behind/);
    // The end of what the page received, as hex.
    expect(
      await session.executeAsync(
        `const done = arguments[arguments.length - 1];
         window.__rxTail = '';
         window.__OVTOOLS_INTERNALS__.listen('transport_data', (e) => {
           if (e.payload.direction === 'rx') window.__rxTail = (window.__rxTail + e.payload.hex).slice(-64);
         }).then(() => done(true), (e) => done(String(e)));`,
      ),
    ).toBe(true);

    // The page's process stops as a hung page's would; the records for it are dropped past the backlog.
    const page = groupProcesses(session.driver.proc.pid!).find((p) => p.name.startsWith('WebKitWebProces'));
    if (!page) throw new Error('no page process');
    process.kill(page.pid, 'SIGSTOP');
    stopped = page.pid;
    expect(await sim.ask(`lines ${BACKLOG}`)).toBe('ok');
    sent += BACKLOG;
    await waitFor(() => /The page of window main falls behind; its \d+ oldest waiting batches were dropped/.test(log()), 'the drop noted', 30_000);
    process.kill(page.pid, 'SIGCONT');
    stopped = undefined;

    // Running again, the page gets what it held and then new records as before.
    let before = 0;
    await waitFor(async () => {
      before = await received();
      await new Promise((r) => setTimeout(r, 300));
      return before === (await received());
    }, 'the held records run');
    expect(before).toBeLessThan(sent);
    // What it kept is the newest: the burst's last bytes are the last it received.
    expect(await session.execute<string>('return window.__rxTail;')).toMatch(new RegExp(`${burstEnd(BACKLOG)}$`));
    expect(await sim.ask(`lines ${ROUND}`)).toBe('ok');
    await waitFor(async () => (await received()) >= before + ROUND, 'new records at the page', 60_000);
  }, 180_000);
});
