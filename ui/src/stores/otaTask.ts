// The window's one Bluetooth firmware upgrade task: the controller over the Bluetooth link, the
// state its dialog shows, and the hooks the Bluetooth configuration page calls. The controller
// sees the link only through `OtaBluetoothLink`, which `bluetoothOtaLink` makes from the
// Bluetooth store.
import { reactive, watch } from 'vue';
import { getDeviceModels } from '../../protocol/deviceModels';
import { platformRandomKey, type OtaBridge } from '../../protocol/ota';
import { parseOtaPackageBytes } from '@/link/otaPackages';
import { OTA_TASK_STORAGE_KEY, OtaTaskController, initialOtaTaskState, type OtaDeviceIdentity, type OtaTaskState } from '@/link/otaTaskController';
import { applyImport } from '@/config/configTransfer';
import { logger } from '@/host-utils/logger';
import { otaKeyPrefix } from '@/utils/otaKeyPrefix';
import { useBluetoothStore } from '@/stores/bluetoothStore';

/** What the upgrade task needs of the Bluetooth link. */
export interface OtaBluetoothLink {
  connected(): boolean;
  /** The peripheral id of the connected device ("" when none). */
  deviceId(): string;
  /** The name it advertised, for the model when the configuration has none. */
  deviceName(): string;
  /** The configuration read last (null before a read). */
  config(): Record<string, unknown> | null;
  wakeAndRead(): Promise<boolean>;
  writeConfig(config: Record<string, unknown>): Promise<unknown>;
  bridge(): OtaBridge;
}

type StoreLike = Record<string, unknown> & {
  isConnected?: boolean;
  currentConfig?: { device_id?: string } | null;
  currentDeviceName?: string;
  protocolParam?: Record<string, unknown> | null;
  wakeAndRead?: () => Promise<boolean>;
  writeConfig?: (config: never) => Promise<unknown>;
  getOtaBridge?: () => OtaBridge;
};

/** The link over the Bluetooth store; a store that lacks an operation makes that step fail. */
export function bluetoothOtaLink(store: StoreLike): OtaBluetoothLink {
  const missing = (what: string) => () => {
    throw new Error(`Bluetooth store has no ${what}`);
  };
  return {
    connected: () => store.isConnected === true,
    deviceId: () => store.currentConfig?.device_id ?? '',
    deviceName: () => store.currentDeviceName ?? '',
    config: () => store.protocolParam ?? null,
    wakeAndRead: () => (store.wakeAndRead ? store.wakeAndRead() : Promise.resolve(false)),
    writeConfig: (config) => (store.writeConfig ? store.writeConfig(config as never) : Promise.reject(new Error('Bluetooth store has no writeConfig'))),
    bridge: () => (store.getOtaBridge ? store.getOtaBridge() : missing('getOtaBridge')()),
  };
}

const get = (value: unknown, path: string[]): unknown => path.reduce<unknown>((v, k) => (v && typeof v === 'object' ? (v as Record<string, unknown>)[k] : undefined), value);

/** The device a task is bound to, from the configuration read over the link. */
export function otaIdentity(link: OtaBluetoothLink, config: Record<string, unknown>): OtaDeviceIdentity {
  const type = Number(get(config, ['info', 'dev_type'])) || 0;
  const own = String(get(config, ['device_model']) ?? '')
    .replace(/\0/g, '')
    .trim();
  const name = link.deviceName().trim().toUpperCase();
  const model = own || (getDeviceModels(type).find((m) => name.startsWith(`N-${m.code.toUpperCase()}-`))?.code ?? '');
  return {
    id: link.deviceId(),
    eui: String(get(config, ['lorawan', 'dev_eui']) ?? ''),
    model,
    type,
    software: String(get(config, ['info', 'version', 'software']) ?? ''),
  };
}

export function createOtaTaskController(link: OtaBluetoothLink, desktop: boolean, storage: Storage): OtaTaskController {
  return new OtaTaskController({
    ...(desktop ? { loadPackage: (bytes: Uint8Array, fileName: string) => parseOtaPackageBytes(bytes, fileName) } : {}),
    connected: () => link.connected(),
    bridge: () => link.bridge(),
    readIdentity: async (allowCached) => {
      let config = allowCached ? link.config() : null;
      if (!config) {
        const ok = await link.wakeAndRead().catch(() => false);
        config = ok ? link.config() : null;
      }
      if (!config) throw new Error('ota.mobile.read_failed');
      return otaIdentity(link, config);
    },
    captureConfiguration: () => {
      const config = link.config();
      return config ? JSON.parse(JSON.stringify(config)) : undefined;
    },
    restoreConfiguration: async (saved) => {
      const ok = await link.wakeAndRead().catch(() => false);
      const fresh = ok ? link.config() : null;
      if (!fresh) throw new Error('ota.dialog.restore_config_read_failed');
      await link.writeConfig(applyImport(JSON.parse(JSON.stringify(fresh)), saved as Record<string, unknown>, get(fresh, ['info', 'dev_type'])));
    },
    randomKey: platformRandomKey,
    storage: {
      get: () => storage.getItem(OTA_TASK_STORAGE_KEY),
      set: (text) => storage.setItem(OTA_TASK_STORAGE_KEY, text),
      remove: () => storage.removeItem(OTA_TASK_STORAGE_KEY),
    },
    logReconnect: (text) => logger.info(`[OTA 重连] ${text}`),
    keyPrefix: otaKeyPrefix,
  });
}

// ---- the window's controller and the state its dialog reads ----

export const otaTaskView = reactive<{ shown: boolean; state: OtaTaskState }>({ shown: false, state: initialOtaTaskState() });
let controller: OtaTaskController | null = null;
let link: OtaBluetoothLink | null = null;

export function getOtaTaskController(desktop = true): OtaTaskController {
  if (controller) return controller;
  const store = useBluetoothStore() as unknown as StoreLike;
  link = bluetoothOtaLink(store);
  controller = createOtaTaskController(link, desktop, localStorage);
  controller.subscribe((state) => {
    otaTaskView.state = state;
  });
  void controller.restore();
  const c = controller;
  const l = link;
  watch(
    () => [l.connected(), l.deviceId()] as const,
    ([connected, id], previous) => {
      if (!connected && previous?.[0]) c.noteDisconnection(Date.now());
      else if (connected && id) c.noteConnection(id, Date.now());
    },
  );
  return controller;
}

/** Whether the Bluetooth link the task runs over is up (reactive: it reads the store). */
export function otaLinkConnected(): boolean {
  return link?.connected() ?? false;
}

export function openOtaDialog(keepTask?: boolean): void {
  const c = getOtaTaskController();
  c.open(keepTask ?? c.hasPendingTask());
  otaTaskView.shown = true;
}

/** After a configuration read over Bluetooth: takes up the device's unfinished task, if any. */
export function otaReconnectHook(): boolean {
  if (!controller || !link || !link.connected() || !link.config() || !link.deviceId()) return false;
  return controller.handleReconnect(
    link.deviceId(),
    () => {
      otaTaskView.shown = true;
    },
    Date.now(),
  );
}
