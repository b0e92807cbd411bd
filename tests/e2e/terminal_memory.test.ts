// The terminal page's memory under a long stream: 48 MB of 200-byte lines, more than twice the raw
// bytes the log keeps, go into a linked pseudo-terminal with the terminal page open. Once the log
// is full the page process levels off, at a size that follows from the log's bound (a few bytes
// kept per byte shown), not from the traffic. The figures of the long sessions are the benchmark's
// (bench/desktop/long_session.run.ts).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDisplay, type Display } from '../harness/display.ts';
import { makeHome, type Home } from '../harness/home.ts';
import { click, useMainPage } from '../harness/page.ts';
import { groupProcesses, sleep, waitFor } from '../harness/proc.ts';
import { makePtyPair, streamLines, type PtyPair } from '../harness/pty.ts';
import { startSession, type Session } from '../harness/webdriver.ts';

const MiB = 1 << 20;
const LINE = 200;
const ROUNDS = 6;
const ROUND_BYTES = 8 * MiB;
// About thirty times the line rate of 921600 baud, which the page keeps up with: some 16 s for the
// whole stream. (A slower stream showed no more: the log head copied at every frame levelled off
// within the same bounds at a third of this rate.)
const RATE = 3 * MiB;
const LOG_BOUND = 20 * MiB;
const SERIAL = "document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('serial')";

let dir: string;
let pty: PtyPair;
let display: Display;
let home: Home;
let s: Session;

// The process's share of physical memory, swapped pages included.
function pss(pid: number): number {
  let bytes = 0;
  for (const m of readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').matchAll(/^(Pss|SwapPss):\s+(\d+) kB/gm)) bytes += Number(m[2]) * 1024;
  return bytes;
}

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), 'ovtools-terminal-memory-'));
  pty = await makePtyPair(join(dir, 'ttyPROGRAM'), join(dir, 'ttyDEVICE'));
  display = await startDisplay({ width: 1440, height: 900 });
  home = makeHome('ovtools-terminal-memory-home-');
  s = await startSession({ env: { ...display.env, ...home.env, OVTOOLS_EXTRA_SERIAL_PORTS: pty.a } });
  await useMainPage(s);
  await click(s, '#app-area .confirm-dialog__secondary');
  await waitFor(() => s.execute<boolean>("return location.pathname === '/home'"), 'home');
  await s.execute(`history.pushState({}, '', '/desktop/serial-assistant'); dispatchEvent(new PopStateEvent('popstate'));`);
  await waitFor(() => s.execute<boolean>("return !!document.querySelector('.serial-assistant canvas')"), 'the terminal page');
}, 90_000);

afterAll(async () => {
  await s?.stop();
  await display?.stop();
  await pty?.stop();
  home?.remove();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// The stream in two steps on the one page: the first fills the log, the second runs on past it.
describe('terminal memory', () => {
  // The page process's size before the stream and after each round.
  let page: number;
  let before: number;
  const after: number[] = [];
  const mib = (b: number) => (b / MiB).toFixed(0);
  // The number of the last whole line the log shows (read from its tail only: reading every
  // entry's text at each poll would itself be garbage of the log's size).
  const lastLine = () =>
    s.execute<number>(
      `let last = -1;
       const tail = ${SERIAL}.logs.slice(-2).map((e) => e.ascii).join('');
       for (const m of tail.matchAll(/(\\d{10}) x/g)) last = Number(m[1]);
       return last;`,
    );
  const shownBytes = () => s.execute<number>(`let bytes = 0; for (const e of ${SERIAL}.logs) if (e.direction === 'rx') bytes += e.ascii.length; return bytes;`);
  // The lowest size seen in each round: between the engine's collections the page holds garbage
  // of many times the log's bytes, and when it last collected decides a single sample, while what
  // it keeps sets the lows.
  const low: number[] = [];
  async function rounds(from: number, to: number) {
    for (let round = from; round <= to; round++) {
      let least = Infinity;
      let streaming = true;
      const sampler = (async () => {
        while (streaming) {
          least = Math.min(least, pss(page));
          await sleep(100);
        }
      })();
      try {
        await streamLines(pty.b, ROUND_BYTES, RATE, LINE);
        // Each round numbers its lines from 0: it is in once its last whole line is shown.
        const last = Math.floor(ROUND_BYTES / LINE) - 1;
        await waitFor(async () => (await lastLine()) === last, `round ${round} in the log`, 60_000);
      } finally {
        streaming = false;
        await sampler;
      }
      after.push(pss(page));
      low.push(Math.min(least, after.at(-1)!));
    }
    console.log(`page process MiB: before ${mib(before)}, after each ${ROUND_BYTES / MiB} MiB: ${after.map(mib).join(' ')}; lowest in each: ${low.map(mib).join(' ')}`);
  }
  async function full() {
    const bytes = await shownBytes();
    expect(bytes).toBeGreaterThan(LOG_BOUND - 2 * LINE);
    expect(bytes).toBeLessThanOrEqual(LOG_BOUND);
  }
  // Full from the third round on.
  const half = ROUNDS / 2 - 1;

  it('fills the log to its bound, within some bytes per byte it keeps', async () => {
    const connected = await s.executeAsync<unknown>(
      `const done = arguments[arguments.length - 1];
       const st = ${SERIAL};
       st.serialCfg.port = arguments[0];
       st.connectSerial(null).then(done, (e) => done(String(e)));`,
      pty.a,
    );
    expect(connected).toBe(true);
    const found = groupProcesses(s.driver.proc.pid!).find((p) => p.name.startsWith('WebKitWebProces'));
    if (!found) throw new Error('no page process');
    page = found.pid;
    before = pss(page);
    await rounds(1, half + 1);
    await full();
    // About 120 bytes per byte was a fault; 170-270 MiB is usual, and a loaded machine collects
    // later, so the margin is wide.
    expect(Math.max(...after) - before).toBeLessThan(24 * LOG_BOUND);
  }, 150_000);

  it('levels off once the log is full, at a size its bound sets', async () => {
    await rounds(half + 2, ROUNDS);
    await full();
    // Past the bound the lows stay where the full log put them (the fault kept 120 bytes per
    // byte), and the whole stays within the bound. The end's low is that of the last two rounds:
    // a round the engine ran no full collection in has no low of its own.
    const end = Math.min(low[ROUNDS - 2], low[ROUNDS - 1]);
    expect(end - low[half]).toBeLessThan(Math.max(low[half] - before, 0) + 128 * MiB);
    expect(Math.max(...after) - before).toBeLessThan(24 * LOG_BOUND);
  }, 150_000);
});
