// Where a later start of the program spends its time, process by process, from the spawn to the
// first frame on the screen that shows the home page: a system-wide sampling profile (perf, CPU
// clock) of a few starts, with the scheduler's switches, so that each process's on-CPU time, its
// waits and the shared libraries and symbols it ran are split over the start's steps (the shell's
// own trace marks them).
//
//   make bench-startup-profile   (runs as root; PROFILE_STARTS=n starts, default 5;
//   PROFILE_DIR=<dir> keeps the recordings there, default a temporary folder that goes after;
//   PROFILE_DWARF=1 records call stacks unwound from the stack copies, far larger; PROFILE_BARE=1
//   profiles the bare window instead; PROFILE_ENV="NAME=value ..." adds variables to the starts)
//
// For these starts only the engine's sandbox is off (its private mount and PID namespaces hide
// the page process's libraries from perf) and the script engine writes its JIT code's names as
// a jitdump, which `perf inject --jit` merges, so that compiled script frames are named. The
// figures are a profiling run's, slowed by the sampling: time with startup.run.ts.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { it } from 'vitest';
import { machine, median, tempDir } from './common.ts';
import { bareFromOutside, bareReference, programFromOutside, programReference, withRig, type OutsideStart } from './program.ts';

const STARTS = Number(process.env.PROFILE_STARTS ?? 5);
const DWARF = process.env.PROFILE_DWARF === '1';
// PROFILE_BARE=1: the bare window on its trivial page instead, the floor of any WebKit window.
const BARE = process.env.PROFILE_BARE === '1';
// More variables for the profiled starts ("NAME=value ...", e.g. "JSC_reportParseTimes=1" for the
// script engine's parse times, which are summed, or "FC_DEBUG=1" for the font matches), whose
// reports the program's output carries: it is printed after each start.
const EXTRA_ENV = process.env.PROFILE_ENV;

interface Sample {
  pid: number;
  tid: number;
  comm: string;
  ms: number; // wall clock, ms since the epoch
  event: string;
  dso: string;
  sym: string;
  detail: string;
}

// perf's monotonic clock against the wall clock the shell's trace uses.
function monotonicOffsetMs(): number {
  const wall = Date.now();
  const mono = Number(process.hrtime.bigint()) / 1e6;
  return wall - mono;
}

// Starts perf on every CPU, disabled until its control fifo enables it, so that the recording
// is armed once the call returns.
async function armPerf(dir: string) {
  const ctl = join(dir, 'ctl'), ack = join(dir, 'ack');
  execFileSync('mkfifo', [ctl, ack]);
  const args = ['record', '-a', '-k', 'CLOCK_MONOTONIC', '-F', '2000', '-e', 'cpu-clock', '-e', 'sched:sched_switch', '-D', '-1', `--control=fifo:${ctl},${ack}`, '-o', join(dir, 'perf.data')];
  args.push('-g');
  const perf = spawn('perf', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  let err = '';
  perf.stderr.on('data', (d: Buffer) => (err += d.toString()));
  const exited = new Promise<void>((res) => perf.on('exit', () => res()));
  const { open } = await import('node:fs/promises');
  const control = await open(ctl, 'w');
  const acks = await open(ack, 'r');
  const command = async (word: string) => {
    await control.write(`${word}\n`);
    const buf = Buffer.alloc(16);
    await acks.read(buf, 0, 16);
  };
  await command('enable');
  return {
    async stop() {
      await command('disable');
      await control.close();
      await acks.close();
      perf.kill('SIGINT');
      await exited;
      if (!existsSync(join(dir, 'perf.data'))) throw new Error(`perf wrote nothing: ${err}`);
    },
  };
}

// With PROFILE_DWARF=1: the main window's page process (the first one the program starts) is
// recorded on its own as well, with call stacks unwound from copies of its stack (too large to
// take on every CPU), from the moment it appears until the caller stops it.
function attachToPage(dir: string, before: Set<number>, parent: string) {
  const stat = (pid: number) => {
    try {
      const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const close = text.lastIndexOf(')');
      return { comm: text.slice(text.indexOf('(') + 1, close), ppid: Number(text.slice(close + 2).split(' ')[1]) };
    } catch {
      return undefined;
    }
  };
  let perf: ReturnType<typeof spawn> | undefined;
  let exited: Promise<void> | undefined;
  const timer = setInterval(() => {
    for (const name of readdirSync('/proc')) {
      const pid = Number(name);
      if (!pid || before.has(pid)) continue;
      const s = stat(pid);
      if (s?.comm !== 'WebKitWebProces' || stat(s.ppid)?.comm !== parent) continue;
      clearInterval(timer);
      const args = ['record', '-p', String(pid), '-k', 'CLOCK_MONOTONIC', '-F', '2000', '-e', 'cpu-clock', '--call-graph', 'dwarf,16384', '-o', join(dir, 'page.data')];
      perf = spawn('perf', args, { stdio: 'ignore' });
      exited = new Promise((res) => perf!.on('exit', () => res()));
      return;
    }
  }, 2);
  return {
    async stop() {
      clearInterval(timer);
      perf?.kill('SIGINT');
      await exited;
    },
  };
}

// The engine's libraries carry no symbol tables, only their exported symbols: an address they
// cannot name is shown as "near" the exported function before it, which places it in the
// engine's part (parser, byte code, garbage collector, allocator...) more often than not, but is
// a hint, not a name.
const exportedCache = new Map<string, { at: number[]; names: string[] }>();
function exported(path: string) {
  let e = exportedCache.get(path);
  if (!e) {
    e = { at: [], names: [] };
    const text = execFileSync('nm', ['-DC', '--defined-only', '-n', path], { maxBuffer: 1 << 28, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    for (const l of text.split('\n')) {
      const m = /^([0-9a-f]+) [Tt] (.*)$/.exec(l);
      if (!m) continue;
      e.at.push(parseInt(m[1], 16));
      e.names.push(m[2].replace(/\(.*$/, ''));
    }
    exportedCache.set(path, e);
  }
  return e;
}

function nearest(path: string, offset: number): string {
  const { at, names } = exported(path);
  let lo = 0, hi = at.length - 1, found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (at[mid] <= offset) {
      found = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return found < 0 ? '?' : `near ${names[found]}`;
}

// The recording as samples of the program's process tree, with the JIT code's names merged in.
function samplesOf(dir: string, pids: Set<number>, offset: number): Sample[] {
  let data = join(dir, 'perf.data');
  if (readdirSync(dir).some((f) => f.startsWith('jit-') && f.endsWith('.dump'))) {
    execFileSync('perf', ['inject', '--jit', '-i', data, '-o', join(dir, 'perf.jit.data')], { cwd: dir, stdio: 'ignore' });
    data = join(dir, 'perf.jit.data');
  }
  const text = execFileSync('perf', ['script', '-i', data, '--show-mmap-events', '-F', 'pid,tid,comm,time,event,ip,sym,dso,trace', '-G'], {
    maxBuffer: 1 << 30,
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const out: Sample[] = [];
  // Where each process mapped the engine's code: [start, end, file offset, path].
  const maps = new Map<number, [number, number, number, string][]>();
  const mmap = /PERF_RECORD_MMAP2 (\d+)\/\d+: \[0x([0-9a-f]+)\(0x([0-9a-f]+)\) @ 0x([0-9a-f]+) .*?r-xp (\/\S+(?:webkit2gtk|javascriptcoregtk)-[^/\s]*)$/;
  // "comm pid/tid time: event: ip sym (dso)" or for the tracepoint "... event: prev_comm=... "
  const line = /^\s*(.+?)\s+(\d+)\/(\d+)\s+([\d.]+):\s+(?:\d+\s+)?([\w:-]+):\s*(.*)$/;
  for (const l of text.split('\n')) {
    const mm = mmap.exec(l);
    if (mm) {
      const pid = Number(mm[1]);
      if (pids.has(pid)) maps.set(pid, [...(maps.get(pid) ?? []), [parseInt(mm[2], 16), parseInt(mm[2], 16) + parseInt(mm[3], 16), parseInt(mm[4], 16), mm[5]]]);
      continue;
    }
    const m = line.exec(l);
    if (!m) continue;
    const pid = Number(m[2]);
    if (!pids.has(pid)) continue;
    const rest = m[6];
    let dso = '', sym = '', detail = '';
    if (m[5] === 'cpu-clock') {
      const s = /^([0-9a-f]+)\s+(.*?)\s+\(([^)]*)\)\s*$/.exec(rest);
      sym = s ? s[2] : rest;
      dso = s ? s[3] : '';
      if (s && sym === '[unknown]') {
        const ip = parseInt(s[1], 16);
        const map = maps.get(pid)?.find(([from, to]) => ip >= from && ip < to);
        // The engine's libraries are linked with their code at its file offset.
        if (map) sym = nearest(map[3], ip - map[0] + map[2]);
      }
    } else detail = rest;
    out.push({ comm: m[1], pid, tid: Number(m[3]), ms: Number(m[4]) * 1000 + offset, event: m[5], dso, sym, detail });
  }
  return out;
}

// The program's process tree while it ran (the program, the engine's processes and what they
// started), and when each process of it began, took its program and ended, in ms from the spawn.
function treeOf(dir: string, root: number, offset: number, startedAt: number): { pids: Set<number>; events: string[] } {
  const text = execFileSync('perf', ['script', '-i', join(dir, 'perf.data'), '--show-task-events', '-F', 'pid,tid,comm,time,event'], {
    maxBuffer: 1 << 30,
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const pids = new Set([root]);
  const events: string[] = [];
  const at = (t: string) => (Number(t) * 1000 + offset - startedAt).toFixed(0).padStart(5);
  for (const l of text.split('\n')) {
    // PERF_RECORD_FORK(child:tid):(parent:tid); a thread has its process's pid
    let m = /([\d.]+):\s+PERF_RECORD_FORK\((\d+):(\d+)\):\((\d+):(\d+)\)/.exec(l);
    if (m) {
      if (pids.has(Number(m[4])) && m[2] === m[3] && m[2] !== m[4]) {
        pids.add(Number(m[2]));
        events.push(`${at(m[1])} ${m[2]} started by ${m[4]}`);
      }
      continue;
    }
    m = /([\d.]+):\s+PERF_RECORD_COMM(?: exec)?: (.+):(\d+)\/(\d+)/.exec(l);
    if (m && m[3] === m[4] && pids.has(Number(m[3]))) events.push(`${at(m[1])} ${m[3]} runs ${m[2]}`);
    m = /([\d.]+):\s+PERF_RECORD_EXIT\((\d+):(\d+)\)/.exec(l);
    if (m && m[2] === m[3] && pids.has(Number(m[2]))) events.push(`${at(m[1])} ${m[2]} ended`);
  }
  return { pids, events };
}

const base = (dso: string) => (dso.split('/').pop() ?? dso).replace(/\.so[.\d]*$/, '').replace(/^jitted-\d+-\d+$/, 'JIT');

function add(map: Map<string, number>, key: string, v: number) {
  map.set(key, (map.get(key) ?? 0) + v);
}

function top(map: Map<string, number>, n: number, total: number, unit: (v: number) => string) {
  return [...map.entries()]
    .sort((a, b) => b[1] - a[1])
    .slice(0, n)
    .map(([k, v]) => `    ${unit(v).padStart(8)} ${((100 * v) / total).toFixed(1).padStart(5)} %  ${k}`)
    .join('\n');
}

it('start-up profile', async () => {
  await withRig('ovtools-bench-profile-', async ({ env, server, display }) => {
    const ref = BARE ? await bareReference(`${server.url}/bare.html`, display.env) : await programReference(env);
    const keep = process.env.PROFILE_DIR;
    const root = keep ?? tempDir('ovtools-startup-profile-').dir;
    console.log(`start-up profile, ${STARTS} starts, ${machine()}`);
    const phases = new Map<string, number[]>();
    for (let i = 0; i < STARTS; i++) {
      const dir = join(root, `start-${i}`);
      rmSync(dir, { recursive: true, force: true });
      mkdirSync(dir, { recursive: true });
      const perf = await armPerf(dir);
      const offset = monotonicOffsetMs();
      process.env.BENCH_TRACE = '1';
      const profiled = {
        ...env,
        WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1',
        JSC_useJITDump: '1',
        JSC_jitDumpDirectory: dir,
        ...Object.fromEntries((EXTRA_ENV ?? '').split(/\s+/).filter(Boolean).map((o) => [o.slice(0, o.indexOf('=')), o.slice(o.indexOf('=') + 1)])),
      };
      const page = DWARF ? attachToPage(dir, new Set(readdirSync('/proc').map(Number).filter(Boolean)), BARE ? 'bare_window' : 'ovtools') : undefined;
      const t: OutsideStart & { steps?: string } = BARE
        ? await bareFromOutside(`${server.url}/bare.html`, { ...display.env, ...profiled }, ref)
        : await programFromOutside(profiled, ref);
      await page?.stop();
      if (EXTRA_ENV) for (const l of t.child.output().split('\n')) if (l.trim() && !l.startsWith('Parsed ')) console.log(`  output: ${l}`);
      // The script engine's own parse report (JSC_reportParseTimes=1), summed.
      const parses = [...t.child.output().matchAll(/Parsed \S+ in ([\d.]+) ms/g)].map((m) => Number(m[1])).sort((a, b) => b - a);
      if (parses.length) {
        const sum = (v: number[]) => v.reduce((a, b) => a + b, 0);
        console.log(`  the script engine parsed ${parses.length} times for ${sum(parses).toFixed(1)} ms, the largest ${parses.slice(0, 3).map((v) => v.toFixed(1)).join(', ')} ms`);
      }
      await perf.stop();
      const programPid = t.child.proc.pid!;
      await t.child.stop();
      const steps = (t.steps ? t.steps.split(', ') : [`screen-content ${t.ms.toFixed(0)}`]).map((s) => {
        const at = s.lastIndexOf(' ');
        return { step: s.slice(0, at), ms: Number(s.slice(at + 1)) };
      });
      const { pids, events } = treeOf(dir, programPid, offset, t.startedAt);
      const samples = samplesOf(dir, pids, offset).filter((s) => s.ms >= t.startedAt && s.ms <= t.startedAt + t.ms);
      writeFileSync(join(dir, 'steps.json'), JSON.stringify({ startedAt: t.startedAt, offset, ms: t.ms, pids: [...pids], steps }, null, 1));
      console.log(`start ${i + 1}: ${t.ms.toFixed(0)} ms to the page on the screen${t.steps ? `; steps (ms): ${t.steps}` : ''}`);
      console.log(`  processes (ms from the spawn):\n${events.filter((e) => Number(e.slice(0, 5)) <= t.ms).map((e) => `    ${e}`).join('\n')}`);
      report(samples, t.startedAt, steps, phases);
    }
    console.log('medians over the starts (ms):');
    // A part a start did not run in counts as 0 ms there.
    for (const [k, v] of phases) console.log(`  ${k}: ${median([...v, ...Array(Math.max(0, STARTS - v.length)).fill(0)]).toFixed(1)}`);
    if (!keep) rmSync(root, { recursive: true, force: true });
  });
});

// Per process: on-CPU ms (samples at 2 kHz are 0.5 ms each), its threads, libraries and symbols,
// its on-CPU time between the steps, and for the page process of the main window the libraries
// and symbols of each stretch of its start: to the document's commit, from there to the boot's
// first call, from there to the show, and from the show to the page on the screen.
const SAMPLE_MS = 0.5;
const ms = (v: number) => `${v.toFixed(1)} ms`;

function breakdown(cpu: Sample[], nLibs: number, nSyms: number): string {
  const total = cpu.length * SAMPLE_MS;
  const dsos = new Map<string, number>(), syms = new Map<string, number>();
  for (const s of cpu) {
    add(dsos, base(s.dso), SAMPLE_MS);
    add(syms, `${s.sym === '[unknown]' ? '?' : s.sym} [${base(s.dso)}]`, SAMPLE_MS);
  }
  return `   libraries:\n${top(dsos, nLibs, total, ms)}\n   symbols:\n${top(syms, nSyms, total, ms)}`;
}

// The part of the engine or the system a sample ran in.
function partOf(s: Sample): string {
  const lib = base(s.dso);
  if (lib.startsWith('libjavascriptcoregtk')) return 'script engine';
  if (lib === 'JIT' || s.dso.includes('perf-') || s.dso.startsWith('[JIT]')) return 'script engine, compiled code';
  if (lib.startsWith('libwebkit2gtk')) return 'web engine (DOM, style, layout, paint)';
  if (/^lib(fontconfig|freetype|harfbuzz|woff2|brotli|expat|graphite|icu)/.test(lib)) return 'fonts and text (fontconfig, FreeType, HarfBuzz, WOFF2, ICU)';
  if (lib === '[kernel.kallsyms]') return /fault|folio|pte|page|alloc|lru|memcg|charge|zap|vma|mm_/.test(s.sym) ? 'kernel, page faults' : 'kernel, other';
  if (lib.startsWith('ld-linux')) return 'dynamic loader';
  if (lib === 'libc' || lib.startsWith('libstdc++')) return 'C library (malloc, memcpy)';
  if (/^lib(LLVM|gallium|EGL|GL|glapi|pixman|cairo|png|jpeg|webp)|swrast/.test(lib)) return 'graphics and images';
  return 'other';
}

function report(samples: Sample[], startedAt: number, steps: { step: string; ms: number }[], phases: Map<string, number[]>) {
  const names = new Map<number, string>();
  for (const s of samples) if (s.pid === s.tid) names.set(s.pid, s.comm);
  // Engine processes in the order they came: the first page process is the main window's.
  const firstSeen = new Map<number, number>();
  for (const s of samples) if (!firstSeen.has(s.pid)) firstSeen.set(s.pid, s.ms);
  const order = [...firstSeen.keys()].sort((a, b) => firstSeen.get(a)! - firstSeen.get(b)!);
  const pages = order.filter((p) => (names.get(p) ?? '').startsWith('WebKitWebProces'));
  const label = (pid: number) => {
    const name = names.get(pid) ?? String(pid);
    const page = pages.indexOf(pid);
    return page === 0 ? 'page process (main window)' : page > 0 ? `page process ${page + 1}` : name;
  };
  const at = (step: string) => steps.find((s) => s.step === step)?.ms;
  const firstCall = steps.find((s) => s.step.startsWith('call('))?.ms;
  const marks = [{ step: 'spawn', ms: 0 }, ...steps].sort((a, b) => a.ms - b.ms);
  const end = at('screen-content') ?? marks[marks.length - 1].ms;
  for (const pid of order) {
    const list = samples.filter((s) => s.pid === pid);
    const cpu = list.filter((s) => s.event === 'cpu-clock');
    if (cpu.length === 0) continue;
    const name = label(pid);
    const total = cpu.length * SAMPLE_MS;
    phases.set(`${name}: on CPU`, [...(phases.get(`${name}: on CPU`) ?? []), total]);
    const threads = new Map<string, number>();
    for (const s of cpu) add(threads, s.comm, SAMPLE_MS);
    console.log(`  ${name}: ${ms(total)} on CPU\n   threads:\n${top(threads, 6, total, ms)}\n${breakdown(cpu, 10, 20)}`);
    const rows: string[] = [];
    for (let k = 0; k + 1 < marks.length; k++) {
      const from = startedAt + marks[k].ms, to = startedAt + marks[k + 1].ms;
      const inside = cpu.filter((s) => s.ms >= from && s.ms < to);
      const main = inside.filter((s) => s.tid === s.pid).length * SAMPLE_MS;
      const all = inside.length * SAMPLE_MS;
      if (all > 0) rows.push(`    ${marks[k].ms.toFixed(0).padStart(5)}–${marks[k + 1].ms.toFixed(0).padEnd(5)} ${marks[k].step} → ${marks[k + 1].step}: ${all.toFixed(1)} ms on CPU (main thread ${main.toFixed(1)})`);
    }
    console.log(`   between the steps:\n${rows.join('\n')}`);
    const switches = list.filter((s) => s.event === 'sched:sched_switch' && s.tid === s.pid);
    const states = new Map<string, number>();
    for (const s of switches) add(states, /prev_state=(\S+)/.exec(s.detail)?.[1] ?? '?', 1);
    console.log(`   main thread left the CPU ${switches.length} times: ${[...states].map(([k, v]) => `${k} ${v}`).join(', ')}`);
    if (pages.indexOf(pid) !== 0) continue;
    // Its stretches between the marks the start has: the process's first sample, the commit,
    // the boot's first call, the show and the page on the screen.
    const stretchMarks = [
      { what: 'the page process', ms: firstSeen.get(pid)! - startedAt },
      { what: 'the commit', ms: at('load-committed(main)') },
      { what: "the boot's first call", ms: firstCall },
      { what: 'the show', ms: at('show(main)') },
      { what: 'the page on the screen', ms: end },
    ].filter((m): m is { what: string; ms: number } => m.ms !== undefined);
    for (let k = 0; k + 1 < stretchMarks.length; k++) {
      const from = stretchMarks[k].ms, to = stretchMarks[k + 1].ms;
      const inside = cpu.filter((s) => s.ms >= startedAt + from && s.ms < startedAt + to);
      const main = inside.filter((s) => s.tid === s.pid);
      const key = `${name}, ${stretchMarks[k].what} → ${stretchMarks[k + 1].what}`;
      phases.set(`${key}: wall`, [...(phases.get(`${key}: wall`) ?? []), to - from]);
      phases.set(`${key}: main thread on CPU`, [...(phases.get(`${key}: main thread on CPU`) ?? []), main.length * SAMPLE_MS]);
      const parts = new Map<string, number>();
      for (const s of main) add(parts, partOf(s), SAMPLE_MS);
      for (const [part, v] of parts) phases.set(`${key}: ${part}`, [...(phases.get(`${key}: ${part}`) ?? []), v]);
      // Leaving the CPU asleep (S, D) is a wait for something; runnable (R) is being preempted.
      const left = switches.filter((s) => s.ms >= startedAt + from && s.ms < startedAt + to);
      const asleep = left.filter((s) => /prev_state=[SD]/.test(s.detail)).length;
      phases.set(`${key}: main thread fell asleep (times)`, [...(phases.get(`${key}: main thread fell asleep (times)`) ?? []), asleep]);
      console.log(
        `  ${key} (${from.toFixed(0)}–${to.toFixed(0)} ms): main thread ${ms(main.length * SAMPLE_MS)} on CPU of ${ms(to - from)}, asleep ${asleep} times, preempted ${left.length - asleep}\n${breakdown(main, 8, 20)}`,
      );
    }
  }
}
