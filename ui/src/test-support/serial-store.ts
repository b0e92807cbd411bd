// The serial store's test bench: a fake shell answering the serial commands, a fresh store per case,
// and the helpers the store's part tests share. Each test file mocks '@/host-utils/notify' with its own
// `toasts` (vi.mock is hoisted per file) and hands it in.
import { afterEach, beforeEach, expect, vi, type Mock } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { setLang } from '@/i18n';
import { installFakeShell, type FakeShell } from '@/test-support/fake-shell';
import { useSerialStore, type SerialStore } from '@/stores/serialStore';

export const t = (key: string) => `t:${key}`;
export const PORT = '/dev/ttyUSB0';

export type Toasts = Record<'success' | 'warning' | 'error' | 'info', Mock>;

export interface SerialStoreBench {
  readonly shell: FakeShell;
  /** What get_serial_ports answers; a case may replace it before it lists. */
  portList: string[];
  freshStore(): SerialStore;
  /** A store connected to PORT, its success toast forgotten. */
  connectedStore(): Promise<SerialStore>;
  /** The arguments of every transport_send so far. */
  sent(): Array<Record<string, unknown>>;
}

export function shown(store: SerialStore) {
  return store.logs.map((e) => `${e.direction} ${e.ascii}`);
}

export function serialStoreBench(toasts: Toasts, beforeEachCase: () => void = () => {}): SerialStoreBench {
  let shell: FakeShell | null = null;
  const bench: SerialStoreBench = {
    get shell() {
      return shell!;
    },
    portList: [PORT],
    freshStore() {
      setActivePinia(createPinia());
      return useSerialStore();
    },
    async connectedStore() {
      const store = bench.freshStore();
      store.serialCfg.port = PORT;
      expect(await store.connectSerial(t)).toBe(true);
      toasts.success.mockClear();
      return store;
    },
    sent() {
      return bench.shell.calls.filter((c) => c.name === 'transport_send').map((c) => c.args);
    },
  };

  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 0, 2, 3, 4, 5, 6));
    setLang('en');
    localStorage.clear();
    Object.values(toasts).forEach((f) => f.mockClear());
    beforeEachCase();
    bench.portList = [PORT];
    shell = installFakeShell({
      get_serial_connection_info: () => ({ connected: false, port: null, baud: null }),
      get_serial_ports: () => bench.portList,
      transport_connect: () => null,
      transport_disconnect: () => null,
      transport_send: () => null,
      transport_status: () => false,
      cancel_serial_auto_detect: () => null,
      'plugin:log|log': () => null,
    });
  });
  afterEach(() => {
    vi.restoreAllMocks();
    vi.useRealTimers();
    shell?.uninstall();
  });

  return bench;
}
