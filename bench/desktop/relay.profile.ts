// Where the relay's time goes: the program set up as relay.run.ts sets it up, loaded with
// "state" calls by `relay_bench --url ... --load <connections>` while perf watches the program
// and its page process. Not one of `make bench-desktop`'s figures:
//
//   make bench-relay-profile   (needs perf; root or perf_event_paranoid <= 1)
//
// BENCH_PROFILE_DIR (default a new folder under /tmp) receives, per load of
// BENCH_PROFILE_SECONDS (default 5) on BENCH_PROFILE_CONNECTIONS (default 1):
//   cpu.data    perf record -g (DWARF unwinding) of both processes, all their threads
//   cpu.jit.data  the same with the page's JIT code named (perf inject --jit)
//   sched.data  their scheduler switches and wake-ups, and the client's (off-processor waits)
//   pids        "<role> <pid>" per line: program, page, client
// `perf report -i cpu.jit.data --sort dso,sym` and `perf script -i sched.data` read them. For
// these runs only, the engine's sandbox is off so that perf finds the page process's libraries,
// and the engine writes the dump of its JIT code (jit-<pid>.dump) into the folder; the product
// never runs that way.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { it } from 'vitest';
import { startDisplay } from '../../tests/harness/display.ts';
import { makeHome } from '../../tests/harness/home.ts';
import { repoRoot } from '../../tests/harness/proc.ts';
import { machine } from './common.ts';
import { startRelaying } from './program.ts';

const relayBench = join(repoRoot, process.env.OVTOOLS_BUILD ?? 'build', 'bench', 'relay', 'relay_bench');
const seconds = Number(process.env.BENCH_PROFILE_SECONDS ?? 5);
const connections = Number(process.env.BENCH_PROFILE_CONNECTIONS ?? 1);

// Runs the load and perf beside it; perf stops a little before the load does.
async function profiled(url: string, perfArgs: (client: number) => string[]): Promise<{ out: string; client: number }> {
  const client = spawn(relayBench, ['--url', url, '--load', String(connections), String(seconds + 2)], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  client.stdout.on('data', (d) => (out += d));
  const ended = new Promise<void>((resolve, reject) => client.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`relay_bench exited with ${code}`)))));
  await new Promise((r) => setTimeout(r, 1000)); // past the connections' first calls
  const perf = spawn('perf', perfArgs(client.pid!), { stdio: ['ignore', 'ignore', 'inherit'] });
  await new Promise<void>((resolve) => perf.on('exit', () => resolve()));
  await ended;
  return { out: out.trim(), client: client.pid! };
}

it('relay under the profiler', async () => {
  const dir = process.env.BENCH_PROFILE_DIR ?? mkdtempSync(join(tmpdir(), 'ovtools-relay-profile-'));
  const display = await startDisplay({ width: 1440, height: 900 });
  const home = makeHome('ovtools-bench-relay-profile-');
  const env = { ...display.env, ...home.env, WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1', JSC_useJITDump: '1', JSC_jitDumpDirectory: dir };
  try {
    const { session, url, pids } = await startRelaying(env);
    try {
      const [program, ...pages] = pids;
      const watched = pids.join(',');
      console.log(`relay under the profiler, ${machine()}, ${connections} connection(s), ${seconds} s, into ${dir}`);
      // What one answer carries: the message the page posts holds it whole.
      const [origin, token] = url.split('#');
      const answer = await fetch(new URL('/api/call', origin), {
        method: 'POST',
        headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` },
        body: JSON.stringify({ method: 'state', args: { cursor: 0 } }),
      });
      const text = await answer.text();
      console.log(`a "state" answer: ${Buffer.byteLength(text)} bytes, ${text.length - text.replace(/[^\x00-\x7f]/g, '').length} of its characters outside ASCII`);
      const duration = ['--', 'sleep', String(seconds)];
      const cpu = await profiled(url, () => ['record', '-q', '-k', '1', '-F', '2999', '--call-graph', 'dwarf,32768', '-p', watched, '-o', join(dir, 'cpu.data'), ...duration]);
      console.log(`cpu.data: ${cpu.out}`);
      const sched = await profiled(url, (client) => ['record', '-q', '-e', 'sched:sched_switch', '-e', 'sched:sched_wakeup', '-p', `${watched},${client}`, '-o', join(dir, 'sched.data'), ...duration]);
      console.log(`sched.data: ${sched.out}`);
      writeFileSync(join(dir, 'pids'), `program ${program}\n${pages.map((p) => `page ${p}\n`).join('')}client ${sched.client}\n`);
      // The page's JIT code named from the engine's dump of it (jit-<pid>.dump in the folder).
      execFileSync('perf', ['inject', '--jit', '-i', join(dir, 'cpu.data'), '-o', join(dir, 'cpu.jit.data')], { stdio: 'inherit' });
      console.log(execFileSync('perf', ['report', '-i', join(dir, 'cpu.jit.data'), '--no-children', '--sort', 'dso', '--stdio', '-g', 'none'], { encoding: 'utf8', maxBuffer: 64 << 20 }).split('\n').filter((l) => l && !l.startsWith('#')).slice(0, 25).join('\n'));
    } finally {
      await session.stop();
    }
  } finally {
    home.remove();
    await display.stop();
  }
});
