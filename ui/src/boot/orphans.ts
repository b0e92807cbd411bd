// What an earlier page of this run left running in the back end. The window's page process can
// die while the back end keeps everything it opened; the shell then loads the entry page again,
// and nothing in the new page owns the browser service or a Modbus server any more. They are
// stopped, so that the page's switches say what runs. (The serial store takes over an open serial
// link, the Bluetooth store closes a Bluetooth link nobody holds.)
import type { CommandCallArgs, CommandName, CommandResults } from '../../protocol/generated/commands';

export type Invoke = <K extends CommandName>(command: K, ...args: CommandCallArgs<K>) => Promise<CommandResults[K]>;

// What each stop answers when there was nothing to stop.
const SERVER_STOPS = [
  ['stop_modbus_server', 'Server is not running'],
  ['stop_modbus_rtu_server', 'RTU Server is not running'],
] as const;

export async function releaseOrphans(invoke: Invoke, warn: (message: string) => void = console.warn): Promise<void> {
  const stopServer = (command: (typeof SERVER_STOPS)[number][0], notRunning: string) =>
    invoke(command).then(
      () => warn(`${command}: stopped a server an earlier page left running`),
      (e: unknown) => {
        if (String(e) !== notRunning) warn(`${command} failed: ${String(e)}`);
      },
    );
  const stopBrowserService = async () => {
    const status = await invoke('browser_service_status');
    if (!status?.running) return;
    warn('stop_browser_service: stopped the browser service an earlier page left running');
    await invoke('stop_browser_service');
  };
  await Promise.all([
    ...SERVER_STOPS.map(([command, notRunning]) => stopServer(command, notRunning)),
    stopBrowserService().catch((e: unknown) => warn(`browser service check failed: ${String(e)}`)),
  ]);
}
