// Event delivery under sustained serial traffic: megabytes of records from the native device
// simulator reach a page listener as transport_data events, and the program's resident memory
// levels off instead of growing with every batch.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDeviceSim, type DeviceSim } from '../harness/device-sim.ts';
import { startDisplay, type Display } from '../harness/display.ts';
import { countReceivedSerialBytes } from '../harness/events.ts';
import { makeHome, type Home } from '../harness/home.ts';
import { groupProcesses, waitFor } from '../harness/proc.ts';
import { startSession, type Session } from '../harness/webdriver.ts';

const ROUNDS = 48;
const ROUND_BYTES = 1 << 20;

let dir: string;
let display: Display;
let home: Home;
let session: Session;
let sim: DeviceSim;

function residentKiB(pid: number): number {
  const m = /^VmRSS:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  if (!m) throw new Error(`no resident size for ${pid}`);
  return Number(m[1]);
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), 'ovtools-event-memory-'));
  // The silent simulator streams what it is told to and answers nothing.
  sim = await startDeviceSim(join(dir, 'ttySIM0'), ['--profile', 'silent']);
  display = await startDisplay();
  home = makeHome('ovtools-event-memory-home-');
  session = await startSession({ env: { ...display.env, ...home.env, OVTOOLS_EXTRA_SERIAL_PORTS: sim.port } });
}, 120_000);

afterAll(async () => {
  await session?.stop();
  await display?.stop();
  await sim?.stop();
  home?.remove();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

describe('event delivery', () => {
  it('keeps resident memory level while megabytes of serial records reach the page', async () => {
    const program = groupProcesses(session.driver.proc.pid!).find((p) => p.name === 'ovtools');
    if (!program) throw new Error('the program is not running');

    const received = await countReceivedSerialBytes(session, sim.port);

    const resident = [residentKiB(program.pid)];
    for (let round = 1; round <= ROUNDS; round++) {
      expect(await sim.ask(`lines ${ROUND_BYTES}`)).toBe('ok');
      const total = round * ROUND_BYTES;
      await waitFor(
        async () => (await received()) >= total,
        `${total} bytes at the page`,
        60_000,
      );
      resident.push(residentKiB(program.pid));
    }
    const mib = (kib: number) => (kib / 1024).toFixed(1);
    console.log(`resident MiB after each MiB of serial records: ${resident.map(mib).join(' ')}`);

    // Start-up caches fill during the first half; a leak keeps growing through the second. One
    // sample swings by some 15 MiB with the phase of the allocators at the moment it is taken: the
    // reply texts the page polls for are strings in the engine's script heap until its collector
    // runs, about every 8 MiB of them, and the window's image buffer for the X server may be made at
    // any round. So each half's level is the median of its later samples, and growth is measured
    // from the quiet start to the first half's level and from there to the second half's.
    const half = ROUNDS / 2;
    const level = (from: number, to: number) => median(resident.slice(from, to + 1));
    const firstLevel = level(half / 2 + 1, half);
    const firstHalf = firstLevel - resident[0];
    const secondHalf = level(half + half / 2 + 1, ROUNDS) - firstLevel;
    console.log(`growth: first half ${mib(firstHalf)} MiB, second half ${mib(secondHalf)} MiB`);
    expect(secondHalf).toBeLessThan(Math.max(firstHalf, 0) / 2 + 16 * 1024);
  }, 240_000);
});
