// A long serial session: 200-byte lines stream into a pseudo-terminal the program has open, at
// the line rate of 921600 baud and at four times that, with the terminal page open and with the
// home page shown, on a quiet machine and with every core kept busy by a spinning process of the
// program's own priority. Every second the proportional set size of the program and its page
// processes is sampled. Printed per run: the idle figure, the highest sample and the figure 30 s
// after the stream stopped (goals: idle + 250 MiB and idle + 150 MiB), each process's figure at idle
// and 30 s after with its anonymous part and its share of file pages, whether every received byte
// up to the log's bound reached the log, and on the terminal page the page's frame intervals and
// the delay from a click on the send panel to its effect (median and worst 1 %).
//
//   make bench-desktop BENCH=long_session.run.ts
//   BENCH_MB=200 BENCH_RATES=1,4 BENCH_PAGES=terminal,home BENCH_LOADS=idle,busy (the defaults)
//   BENCH_GC=1: the page engine logs its collections, and each run prints the script heap of the
//   page before and after each full collection: what the page holds apart from garbage not yet
//   collected; with BENCH_GC_FILE=<path> the collection log is written there.
//   BENCH_SMAPS=1: each run prints the program's and the page process's memory 30 s after by kind of
//   mapping.
//   BENCH_ENV='K=V;K=V': extra environment for the program (and so its page processes).
import { it } from 'vitest';
import { spawn, type ChildProcess } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { cpus } from 'node:os';
import { join } from 'node:path';
import { startDisplay } from '../../tests/harness/display.ts';
import { makeHome } from '../../tests/harness/home.ts';
import { click } from '../../tests/harness/page.ts';
import { makePtyPair, streamLines } from '../../tests/harness/pty.ts';
import { sleep } from '../../tests/harness/proc.ts';
import { startSession, type Session } from '../../tests/harness/webdriver.ts';
import { machine, otherEngineProcesses, processTree, pssParts, tempDir, treePss } from './common.ts';
import { firstStart, programPid } from './program.ts';
import { LOG_CHECK, openSerial, type LogCheck } from './terminal_probe.ts';

const MiB = 1 << 20;
const BYTES = Math.round(Number(process.env.BENCH_MB ?? 200) * 1e6);
const RATES = (process.env.BENCH_RATES ?? '1,4').split(',').map(Number);
const PAGES = (process.env.BENCH_PAGES ?? 'terminal,home').split(',') as Array<'terminal' | 'home'>;
const LOADS = (process.env.BENCH_LOADS ?? 'idle,busy').split(',') as Array<'idle' | 'busy'>;
// A run whose memory passes this is stopped early: the machine is shared.
const ABORT_BYTES = Number(process.env.BENCH_ABORT_MB ?? 3000) * MiB;
const LINE_RATE = 921600 / 10; // bytes per second: 8 data bits, start and stop bit
const LINE = 200;
const SETTLE_MS = 30_000;
// The log's bound on the raw bytes it shows.
const LOG_BOUND = 20 * MiB;
const GOAL_PEAK = 250 * MiB;
const GOAL_SETTLED = 150 * MiB;

// The terminal's frame and click probe runs an animation-frame loop, which keeps the page engine
// from collecting garbage between frames as it does otherwise (its collection log shows a few full
// collections a run with the loop, one every second or two without): memory is measured without
// it, and the frames and clicks in a second run with it (BENCH_PROBE=0 or 1: one of the two only).
const PROBES = process.env.BENCH_PROBE === '0' ? [false] : process.env.BENCH_PROBE === '1' ? [true] : [false, true];

// Every run streams at its rate, settles for 30 s and starts and stops the program (a loaded
// machine streams behind its rate, hence the margin).
const PLANNED_MS =
  RATES.reduce((sum, rate) => sum + (1.5 * 1000 * BYTES) / (LINE_RATE * rate) + SETTLE_MS + 120_000, 0) *
  (PAGES.length + (PAGES.includes('terminal') ? PROBES.length - 1 : 0)) *
  LOADS.length;

const GC_LOG = process.env.BENCH_GC === '1';
const SMAPS = process.env.BENCH_SMAPS === '1';
const EXTRA_ENV = Object.fromEntries(
  (process.env.BENCH_ENV ?? '').split(';').filter(Boolean).map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)]),
);

// A process's resident memory by kind of mapping: what holds it.
function mappings(pid: number): string {
  const kinds = new Map<string, number>();
  let kind = '';
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = /^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \d+\s*(.*)$/.exec(line);
    if (head) {
      const size = (parseInt(head[2], 16) - parseInt(head[1], 16)) / MiB;
      const name = head[3];
      kind = name.startsWith('/') ? 'file' : name || `anon ${size >= 64 ? '>=64M' : size >= 1 ? '1-64M' : '<1M'}`;
      continue;
    }
    const pss = /^Pss:\s+(\d+) kB/.exec(line);
    if (pss) kinds.set(kind, (kinds.get(kind) ?? 0) + Number(pss[1]) * 1024);
  }
  return [...kinds].sort((a, b) => b[1] - a[1]).slice(0, 8).map(([k, v]) => `${k} ${mib(v)}`).join(', ');
}

const mib = (b: number) => (b / MiB).toFixed(0);

// The full collections of the largest script heap in the engine's collection log (the page's; the
// program's own is small), as "before=>after" MiB, and how many young collections it ran.
function fullCollections(log: string): string {
  const started = new Map<string, { full: boolean; before: number }>();
  const heaps = new Map<string, { full: string[]; young: number; most: number }>();
  for (const line of log.split('\n')) {
    const start = /GC<(0x[0-9a-f]+)>: START \S+ (\d+)kb => (\w+)/.exec(line);
    if (start) started.set(start[1], { full: start[3] === 'FullCollection', before: Number(start[2]) });
    const end = /GC<(0x[0-9a-f]+)>:.*=> (\d+)kb, p=/.exec(line);
    const run = end && started.get(end[1]);
    if (!end || !run) continue;
    started.delete(end[1]);
    const heap = heaps.get(end[1]) ?? { full: [], young: 0, most: 0 };
    heap.most = Math.max(heap.most, run.before);
    heaps.set(end[1], heap);
    if (run.full) heap.full.push(`${(run.before / 1024).toFixed(0)}=>${(Number(end[2]) / 1024).toFixed(0)}`);
    else heap.young++;
  }
  const largest = [...heaps.values()].sort((a, b) => b.most - a.most)[0];
  return largest ? `${largest.full.join(' ') || 'none'} (${largest.young} young collections)` : 'no collection logged';
}

function spinners(busy: boolean): ChildProcess[] {
  if (!busy) return [];
  return cpus().map(() => spawn('sh', ['-c', 'while :; do :; done'], { stdio: 'ignore' }));
}

function quantiles(v: number[]): string {
  if (v.length === 0) return 'none';
  const s = [...v].sort((a, b) => a - b);
  const q = (p: number) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return `median ${q(0.5).toFixed(1)} ms, worst 1 % ${q(0.99).toFixed(1)} ms (n ${s.length})`;
}

interface Run {
  page: 'terminal' | 'home';
  probe: boolean;
  load: 'idle' | 'busy';
  rate: number;
}

async function runOne(env: NodeJS.ProcessEnv, dir: string, run: Run): Promise<string[]> {
  const pty = await makePtyPair(join(dir, 'ttyLONG0'), join(dir, 'ttyLONG1'));
  let s: Session | undefined;
  let spin: ChildProcess[] = [];
  try {
    s = await startSession({ env: { ...env, ...EXTRA_ENV, OVTOOLS_EXTRA_SERIAL_PORTS: pty.a, ...(GC_LOG ? { JSC_logGC: 'true' } : {}) } });
    await openSerial(s, pty.a, run.page === 'terminal', run.probe);
    const pid = programPid(s, 'ovtools');
    const pss = () => treePss(processTree(pid));
    // Each process's figure with its own (anonymous) part and its share of the libraries' pages,
    // which moves with the other engine processes on the machine, not with what this one holds.
    const perProcess = () => {
      const tree = processTree(pid);
      const parts = tree.map((p) => {
        const { anon, shared } = pssParts(p);
        return `${readFileSync(`/proc/${p}/comm`, 'utf8').trim()} ${mib(treePss([p]))} (${mib(anon)} anon, ${mib(shared)} file)`;
      });
      return `${parts.join(', ')} with ${otherEngineProcesses(tree)} other engine processes on the machine`;
    };
    await sleep(3000);
    const idleSamples: number[] = [];
    for (let i = 0; i < 5; i++, await sleep(1000)) idleSamples.push(pss());
    const idle = Math.min(...idleSamples);
    const idleParts = perProcess();

    spin = spinners(run.load === 'busy');
    let peak = 0, aborted = false, streaming = true, sending = true;
    const samples: number[] = [];
    const sampler = (async () => {
      while (streaming) {
        const m = pss();
        samples.push(m);
        peak = Math.max(peak, m);
        if (m > idle + ABORT_BYTES) aborted = true;
        await sleep(1000);
      }
    })();
    const clicks = (async () => {
      if (run.page !== 'terminal' || !run.probe) return;
      // Only while the traffic streams: the figure after it is the page at rest.
      while (sending && !aborted) {
        await sleep(2000);
        if (sending) await click(s!, '.sa-send__crlf').catch(() => undefined);
      }
    })();
    const t0 = Date.now();
    const sent = await streamLines(pty.b, BYTES, LINE_RATE * run.rate, LINE, () => aborted);
    const streamSecs = (Date.now() - t0) / 1000;
    sending = false;
    // Frames while the traffic streamed.
    const streamFrames = run.page === 'terminal' && run.probe ? await s.execute<number>('return window.__benchFrames.length;') : 0;
    for (const p of spin) p.kill('SIGKILL');
    spin = [];
    let settled = 0;
    const settleEnd = Date.now() + SETTLE_MS;
    while (Date.now() < settleEnd) {
      await sleep(1000);
      settled = pss();
      samples.push(settled);
      peak = Math.max(peak, settled);
    }
    const settledParts = perProcess();
    const settledMaps = SMAPS
      ? processTree(pid)
          .map((p) => [readFileSync(`/proc/${p}/comm`, 'utf8').trim(), p] as const)
          .filter(([comm]) => comm === 'ovtools' || comm.startsWith('WebKitWebProces'))
          .map(([comm, p]) => `${comm}: ${mappings(p)}`)
          .join(' | ')
      : '';
    streaming = false;
    await sampler;
    await clicks;
    const frames = run.page === 'terminal' && run.probe ? (await s.execute<number[]>('window.__benchStop = true; return window.__benchFrames;')).slice(0, streamFrames) : [];
    const clickMs = run.page === 'terminal' && run.probe ? await s.execute<number[]>('return window.__benchClicks;') : [];
    const log = await s.execute<LogCheck>(LOG_CHECK);
    const lastSent = Math.floor(sent / LINE) - 1;
    const wanted = Math.min(sent, LOG_BOUND);
    const complete = log.gaps === 0 && log.last === lastSent && log.bytes >= wanted - LINE;
    const fps = frames.map((ms) => 1000 / ms);
    const out = [
      `${run.page} page${run.probe ? ' with the frame and click probe' : ''}, ${run.load} machine, ${run.rate}x line rate: ${(sent / 1e6).toFixed(1)} MB in ${streamSecs.toFixed(0)} s${aborted ? ' (STOPPED: memory past the abort limit)' : ''}`,
      `  PSS MiB: idle ${mib(idle)}, highest ${mib(peak)} (+${mib(peak - idle)}, goal <= +250 ${peak - idle <= GOAL_PEAK ? 'met' : 'MISSED'}), ` +
        `30 s after ${mib(settled)} (+${mib(settled - idle)}, goal <= +150 ${settled - idle <= GOAL_SETTLED ? 'met' : 'MISSED'})`,
      `  per process MiB: idle ${idleParts}; 30 s after ${settledParts}`,
      `  samples MiB: ${samples.filter((_, i) => i % Math.max(1, Math.ceil(samples.length / 24)) === 0).map(mib).join(' ')}`,
      `  log: ${log.entries} entries, ${(log.bytes / MiB).toFixed(2)} MiB received shown of ${(wanted / MiB).toFixed(2)} MiB wanted, lines ${log.first}..${log.last} ` +
        `(last sent ${lastSent}), ${log.gaps} gaps: ${complete ? 'complete' : 'INCOMPLETE'}`,
    ];
    if (SMAPS) out.push(`  program and page process 30 s after, PSS MiB by mapping: ${settledMaps}`);
    if (GC_LOG && process.env.BENCH_GC_FILE) writeFileSync(process.env.BENCH_GC_FILE, s.driver.output().split('\n').filter((l) => l.includes('GC<')).join('\n'));
    if (GC_LOG) out.push(`  page script heap at full collections, MiB before=>after: ${fullCollections(s.driver.output())}`);
    if (run.page === 'terminal' && run.probe) {
      const sorted = [...fps].sort((a, b) => a - b);
      const fq = (p: number) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))].toFixed(1) : '-');
      out.push(`  frames per second: median ${fq(0.5)}, worst 1 % ${fq(0.01)} (goal >= 30; ${frames.length} frames)`);
      out.push(`  click to effect: ${quantiles(clickMs)} (goal <= 100 ms)`);
    }
    return out;
  } finally {
    for (const p of spin) p.kill('SIGKILL');
    await s?.stop({ keepData: true });
    await pty.stop();
  }
}

it('long serial session', async () => {
  const display = await startDisplay({ width: 1440, height: 900 });
  const home = makeHome('ovtools-bench-long-');
  const dir = tempDir('ovtools-bench-long-pty-');
  const env = { ...display.env, ...home.env };
  try {
    await firstStart(env);
    console.log(`long session: ${(BYTES / 1e6).toFixed(0)} MB of ${LINE}-byte lines per run, ${machine()}`);
    for (const rate of RATES)
      for (const page of PAGES)
        for (const load of LOADS)
          for (const probe of page === 'terminal' ? PROBES : [false])
            for (const l of await runOne(env, dir.dir, { page, load, rate, probe })) console.log(l);
  } finally {
    dir.remove();
    home.remove();
    await display.stop();
  }
}, PLANNED_MS);
