// The Modbus TCP server in the real program: the Modbus TCP server page open, the server started
// by its toggle, the store holding the reference's 100 holding registers, every request's update
// event reaching the page, which reads the store again after each. bench/modbus_tcp's client
// loads it from 1 and 8 loopback clients beside its libmodbus reference server and the same
// server in its own process, alternately.
//
//   make bench-desktop BENCH=modbus   (BENCH_MODBUS_SECONDS per figure and round, default 2)
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { it } from 'vitest';
import { startDisplay } from '../../tests/harness/display.ts';
import { makeHome } from '../../tests/harness/home.ts';
import { click } from '../../tests/harness/page.ts';
import { freePort, groupProcesses, repoRoot, waitFor } from '../../tests/harness/proc.ts';
import { openTool, typeInto } from '../../tests/e2e/toolboxPage.ts';
import { machine } from './common.ts';
import { firstStart, programPid, timedStart } from './program.ts';

const modbusBench = join(repoRoot, process.env.OVTOOLS_BUILD ?? 'build', 'bench', 'modbus_tcp', 'modbus_tcp_bench');

it('Modbus TCP server in the program', async () => {
  const display = await startDisplay({ width: 1440, height: 900 });
  const home = makeHome('ovtools-bench-modbus-');
  const env = { ...display.env, ...home.env };
  try {
    await firstStart(env);
    const { session: s } = await timedStart(env);
    try {
      const js = <T>(body: string, ...args: unknown[]) => s.execute<T>(body, ...args);
      const state = () => js<string | null>("const e = document.querySelector('.mb-status__state'); return e && e.dataset.state");
      await js("localStorage.setItem('app_lang', 'en')");
      await openTool(s, '/desktop/toolbox?tool=modbusTcpServer', 'Modbus TCP Server');
      await waitFor(async () => (await state()) === 'stopped', 'the page, stopped');
      const port = await freePort();
      await typeInto(s, '.mb-server__port input', String(port));
      await js("document.querySelector('.mb-server__port input').blur()");
      await click(s, '.mb-server__toggle');
      await waitFor(async () => (await state()) === 'running', 'the server running');
      // The mapping of the reference; a set raises no event, the page shows it at the first request.
      for (let a = 0; a < 100; a++) await s.invoke('set_modbus_server_data', { regType: 'HoldingRegister', address: a, value: a });
      // A count of the update events that reach the page, beside the page's own listener.
      await s.executeAsync(`const done = arguments[arguments.length - 1];
        window.__benchModbusEvents = 0;
        window.__OVTOOLS_INTERNALS__.listen('modbus-server-update', () => window.__benchModbusEvents++).then(() => done(), done);`);

      console.log(`Modbus TCP server in the program, its page open, ${machine()}`);
      const pages = groupProcesses(s.driver.proc.pid!).filter((p) => p.name.startsWith('WebKitWebProces'));
      const cpu = [programPid(s, 'ovtools'), ...pages.map((p) => p.pid)].join(',');
      const out = execFileSync(modbusBench, ['--port', String(port), '--cpu', cpu, process.env.BENCH_MODBUS_SECONDS ?? '2'], { encoding: 'utf8' });
      console.log(out.trimEnd());
      const events = await js<number>('return window.__benchModbusEvents');
      const rows = await js<number>("return document.querySelectorAll('.mb-registers__row').length");
      console.log(`update events that reached the page: ${events}; rows on the page: ${rows}`);
      console.log('goal: program >= 1.0x libmodbus from 1 and from 8 clients');
    } finally {
      await s.stop();
    }
  } finally {
    home.remove();
    await display.stop();
  }
});
