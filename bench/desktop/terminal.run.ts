// The serial terminal's CPU beside a plain terminal: 200-byte lines stream at the line rate of
// 921600 baud and at four times that into a pseudo-terminal that either the program (terminal page
// open) or picocom in xterm has open, and into one that a bare read loop drains, in alternating
// rounds on the same display. Per run: the CPU time (user + system from /proc) of the program's
// whole process tree (and at rest before it) and of xterm with picocom over the stream, as a share
// of one core; whether every received byte reached the log; the page's frame rate and the delay
// from a click to its effect, from a second run of the program with the page's frame and click probe
// (the figure that counts is the run without it, as a user has the page). Printed: every round, then
// the medians and the ratio to picocom (goal <= 4x), with the load and the core count.
//
//   make bench-terminal
//   BENCH_ROUNDS=3 BENCH_SECS=20 BENCH_RATES=1,4 BENCH_HOME=0 (the defaults)
import { it } from 'vitest';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDisplay } from '../../tests/harness/display.ts';
import { makeHome } from '../../tests/harness/home.ts';
import { click } from '../../tests/harness/page.ts';
import { makePtyPair, streamLines } from '../../tests/harness/pty.ts';
import { sleep, start } from '../../tests/harness/proc.ts';
import { startSession, type Session } from '../../tests/harness/webdriver.ts';
import { machine, median, processTree, tempDir } from './common.ts';
import { firstStart, programPid } from './program.ts';
import { LOG_CHECK, openSerial, type LogCheck } from './terminal_probe.ts';

const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 3);
const SECS = Number(process.env.BENCH_SECS ?? 20);
const RATES = (process.env.BENCH_RATES ?? '1,4').split(',').map(Number);
const LINE_RATE = 921600 / 10; // bytes per second: 8 data bits, start and stop bit
const LINE = 200;
// BENCH_HOME=1: also the program on the home page with the same stream, which parts the page's
// share of the figure from the store's and the shell's.
const HOME = process.env.BENCH_HOME === '1';
const GOAL_RATIO = 4;
const GOAL_CLICK_MS = 50;
const TICK = 100; // clock ticks per second of /proc/<pid>/stat

// utime + stime of each process, in clock ticks.
function ticks(pids: number[]): Map<number, number> {
  const out = new Map<number, number>();
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      out.set(pid, Number(rest[11]) + Number(rest[12]));
    } catch {
      /* ended */
    }
  }
  return out;
}

// The tree's CPU over `body`, as a share of one core, with each process's share by name.
async function cpuOver<T>(tree: () => number[], body: () => Promise<T>): Promise<{ share: number; parts: string; result: T; secs: number }> {
  const before = ticks(tree());
  const t0 = Date.now();
  const result = await body();
  const secs = (Date.now() - t0) / 1000;
  const after = ticks(tree());
  const byName = new Map<string, number>();
  let total = 0;
  for (const [pid, t] of after) {
    const d = t - (before.get(pid) ?? 0);
    total += d;
    let name = '?';
    try {
      name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    } catch {
      /* ended */
    }
    byName.set(name, (byName.get(name) ?? 0) + d);
  }
  const pct = (t: number) => ((100 * t) / TICK / secs).toFixed(1);
  const parts = [...byName].filter(([, t]) => t > 0).map(([n, t]) => `${n} ${pct(t)} %`).join(', ');
  return { share: (100 * total) / TICK / secs, parts, result, secs };
}

interface ProgramRun {
  cpu: number;
  rest: number;
  parts: string;
  complete: boolean;
  log: LogCheck;
  sent: number;
  fps: number;
  clickMs: number[];
}

// `probe`: the page's frame and click probe runs and the send panel is clicked every 2 s. The probe
// keeps the page's rendering loop turning at the display's rate, and each click is the driver's, so
// the figure that counts is a run without them, as a user has the page; the probed run gives the
// frames and the clicks.
async function programRound(env: NodeJS.ProcessEnv, dir: string, rate: number, terminal = true, probe = terminal): Promise<ProgramRun> {
  const pty = await makePtyPair(join(dir, 'ttyTERM0'), join(dir, 'ttyTERM1'));
  let s: Session | undefined;
  try {
    s = await startSession({ env: { ...env, OVTOOLS_EXTRA_SERIAL_PORTS: pty.a } });
    await openSerial(s, pty.a, terminal, probe);
    const pid = programPid(s, 'ovtools');
    await sleep(3000);
    // The page at rest, connected with no traffic: what the stream's figure starts from.
    const rest = await cpuOver(() => processTree(pid), () => sleep(4000));
    let sending = probe;
    const clicks = (async () => {
      while (sending) {
        await sleep(2000);
        if (sending) await click(s!, '.sa-send__crlf').catch(() => undefined);
      }
    })();
    const bytes = Math.round((LINE_RATE * rate * SECS) / LINE) * LINE; // whole lines: the check counts them
    // The page drains what it was sent before the figure is taken: up to a second after.
    const run = await cpuOver(
      () => processTree(pid),
      async () => {
        const sent = await streamLines(pty.b, bytes, LINE_RATE * rate, LINE);
        sending = false;
        await sleep(1000);
        return sent;
      },
    );
    await clicks;
    const frames = probe ? await s.execute<number>('window.__benchStop = true; return window.__benchFrames.length;') : 0;
    const clickMs = probe ? await s.execute<number[]>('return window.__benchClicks;') : [];
    const log = await s.execute<LogCheck>(LOG_CHECK);
    const sent = run.result;
    const complete = log.gaps === 0 && log.last === Math.floor(sent / LINE) - 1 && log.bytes >= sent - LINE;
    return { cpu: run.share, rest: rest.share, parts: run.parts, complete, log, sent, fps: frames / run.secs, clickMs };
  } finally {
    await s?.stop({ keepData: true });
    await pty.stop();
  }
}

// picocom in xterm, or (bare) a raw read loop, on its own pty pair fed the same stream.
async function anchorRound(env: NodeJS.ProcessEnv, dir: string, rate: number, bare: boolean): Promise<{ cpu: number; parts: string }> {
  const pty = await makePtyPair(join(dir, 'ttyANCH0'), join(dir, 'ttyANCH1'));
  const proc = bare
    ? start('sh', ['-c', `stty -F "$0" raw -echo 921600 && exec cat "$0" > /dev/null`, pty.a], { env })
    : start('xterm', ['-geometry', '160x50', '-e', 'picocom', '-q', '-b', '921600', '--noreset', pty.a], { env });
  try {
    await sleep(3000);
    if (proc.proc.exitCode !== null) throw new Error(`${bare ? 'read loop' : 'xterm'} ended: ${proc.output()}`);
    const bytes = Math.round((LINE_RATE * rate * SECS) / LINE) * LINE; // whole lines: the check counts them
    const run = await cpuOver(
      () => processTree(proc.proc.pid!),
      async () => {
        await streamLines(pty.b, bytes, LINE_RATE * rate, LINE);
        await sleep(1000);
      },
    );
    return { cpu: run.share, parts: run.parts };
  } finally {
    await proc.stop();
    await pty.stop();
  }
}

const q = (v: number[], p: number) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(p * s.length))] : NaN;
};

it('serial terminal CPU beside picocom in xterm', async () => {
  const display = await startDisplay({ width: 1440, height: 900 });
  const home = makeHome('ovtools-bench-term-');
  const dir = tempDir('ovtools-bench-term-pty-');
  const env = { ...display.env, ...home.env };
  try {
    await firstStart(env);
    console.log(`serial terminal: ${LINE}-byte lines, ${SECS} s per run, ${ROUNDS} alternating rounds, ${machine()}`);
    for (const rate of RATES) {
      const kbs = ((LINE_RATE * rate) / 1000).toFixed(0);
      const prog: ProgramRun[] = [], probed: ProgramRun[] = [], pico: number[] = [], bare: number[] = [];
      for (let r = 0; r < ROUNDS; r++) {
        // Alternate which goes first, so that a change of the machine's load falls on both.
        const order = r % 2 ? ['anchor', 'program'] : ['program', 'anchor'];
        for (const which of order) {
          if (which === 'program') {
            if (HOME) {
              const h = await programRound(env, dir.dir, rate, false);
              console.log(`  ${kbs} KB/s round ${r + 1}: OVTools on the home page ${h.cpu.toFixed(1)} % (${h.parts}; at rest ${h.rest.toFixed(1)} %); log ${h.complete ? 'complete' : 'INCOMPLETE'}`);
            }
            const p = await programRound(env, dir.dir, rate, true, false);
            prog.push(p);
            console.log(
              `  ${kbs} KB/s round ${r + 1}: OVTools ${p.cpu.toFixed(1)} % (${p.parts}; at rest ${p.rest.toFixed(1)} %); log ${p.log.entries} entries, ${p.log.bytes} of ${p.sent} bytes, ` +
                `${p.log.gaps} gaps: ${p.complete ? 'complete' : 'INCOMPLETE'}; ${machine()}`,
            );
            const f = await programRound(env, dir.dir, rate, true, true);
            probed.push(f);
            console.log(
              `  ${kbs} KB/s round ${r + 1}: OVTools with the probe ${f.cpu.toFixed(1)} % (${f.parts}); log ${f.complete ? 'complete' : 'INCOMPLETE'}; ` +
                `${f.fps.toFixed(0)} frames/s; clicks ${f.clickMs.map((c) => c.toFixed(0)).join(' ')} ms; ${machine()}`,
            );
          } else {
            const a = await anchorRound(env, dir.dir, rate, false);
            pico.push(a.cpu);
            const b = await anchorRound(env, dir.dir, rate, true);
            bare.push(b.cpu);
            console.log(`  ${kbs} KB/s round ${r + 1}: picocom in xterm ${a.cpu.toFixed(1)} % (${a.parts}); bare read loop ${b.cpu.toFixed(2)} %; ${machine()}`);
          }
        }
      }
      const ov = median(prog.map((p) => p.cpu));
      const pc = median(pico);
      const br = median(bare);
      const clicks = probed.flatMap((p) => p.clickMs);
      const withProbe = median(probed.map((p) => p.cpu));
      const ratio = ov / pc;
      console.log(
        `${kbs} KB/s (${rate}x 921600 baud), medians of ${ROUNDS}: OVTools ${ov.toFixed(1)} % of a core (${median(prog.map((p) => p.rest)).toFixed(1)} % at rest), picocom in xterm ${pc.toFixed(1)} %, ` +
          `bare read loop ${br.toFixed(2)} %: ${ratio.toFixed(1)}x picocom (goal <= ${GOAL_RATIO}x ${ratio <= GOAL_RATIO ? 'met' : 'MISSED'}), ${(ov / br).toFixed(0)}x the bare loop; ` +
          `with the frame and click probe ${withProbe.toFixed(1)} %, ${(withProbe / pc).toFixed(1)}x picocom`,
      );
      console.log(
        `  every byte in the log: ${[...prog, ...probed].every((p) => p.complete) ? 'yes' : 'NO'}; frames/s median ${median(probed.map((p) => p.fps)).toFixed(0)}; ` +
          `click to effect median ${q(clicks, 0.5).toFixed(0)} ms, worst ${q(clicks, 1).toFixed(0)} ms (goal <= ${GOAL_CLICK_MS} ${q(clicks, 1) <= GOAL_CLICK_MS ? 'met' : 'MISSED'}); ${machine()}`,
      );
    }
  } finally {
    dir.remove();
    home.remove();
    await display.stop();
  }
});
