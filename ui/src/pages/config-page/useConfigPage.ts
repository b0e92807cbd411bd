// A configuration page, whichever the link its device hangs on: the state, the following of the
// device, editing and saving, the save preview, the import, the link tests and the dialogs are
// written once here; what differs between the links (connect, read, the entry from the home page,
// link loss, restart and reset, the link's own dialogs) comes in as the link adapter's flows.
import { computed } from 'vue';
import type { ConfigCopy } from './pageRules';
import type { ConfigDialog, ConfigLinkStore, ConfigPageCommon } from './pageTypes';
import { useDeviceTests } from './useDeviceTests';
import { useEditAndSave, type SaveLogTexts } from './useEditAndSave';
import { usePageState, type PageState } from './usePageState';
import { useSnapshotFollow } from './useSnapshotFollow';

/** The flows every configuration page offers its view; each link writes them its own way. */
export interface LinkFlows {
  read(): Promise<unknown>;
  connect(): unknown;
  /** The view's disconnect: the device restarts before the link closes. */
  disconnect(): Promise<void>;
  reboot(): Promise<void>;
  restartAndDisconnect(): Promise<void>;
  factoryReset(): Promise<void>;
  cancelTask(): void;
  mount(): void;
  activate(): unknown;
  deactivate(): void;
  unmount(): void;
}

/** What the shared part hands a link's flows. */
export interface SharedParts {
  /** Lights the device-connected indicator now (or puts it out when there is no device). */
  stampDeviceOnline(): void;
  /** Stops the device-connected indicator's timer. */
  stopFollowing(): void;
  runLorawanLinkTest(): Promise<void>;
  runScriptLinkTest(): Promise<void>;
}

export interface LinkAdapter<Flows extends LinkFlows> {
  /** The link's store as the shared flows see it. */
  store: ConfigLinkStore;
  /** The dialogs this link's page opens. */
  dialogs: readonly ConfigDialog[];
  /** The page's own operation holds the busy mask as well as the store's tasks. */
  operationMask: boolean;
  logs: SaveLogTexts;
  /** What the layout is given while there is no configuration, when it needs more than nothing. */
  placeholder?: ConfigCopy;
  flows(page: PageState, shared: SharedParts): Flows;
}

export function useConfigPage<Flows extends LinkFlows>(options: ConfigPageCommon, link: LinkAdapter<Flows>) {
  const page = usePageState(options, link);
  const { store, dialogs, linkTestMode } = page;
  // The stores change their snapshot in place, hence the deep watch.
  const follow = useSnapshotFollow({
    state: page,
    snapshot: () => store.protocolParam,
    deep: true,
    linked: () => store.connected,
    timers: options.timers,
    heartbeatPeriodMs: options.heartbeatPeriodMs,
  });
  let flows: Flows | null = null;
  const editing = useEditAndSave(options, page, () => flows!.restartAndDisconnect(), link.logs);
  const tests = useDeviceTests(options, page);
  flows = link.flows(page, {
    stampDeviceOnline: follow.stampDeviceOnline,
    stopFollowing: follow.stop,
    runLorawanLinkTest: tests.runLorawanLinkTest,
    runScriptLinkTest: tests.runScriptLinkTest,
  });

  const layoutConfig = computed<ConfigCopy>(() => (Object.keys(page.edited.value).length > 0 || !link.placeholder ? page.edited.value : link.placeholder));

  function openDialog(name: ConfigDialog, mode?: 'lorawan' | 'script'): void {
    if (mode) linkTestMode.value = mode;
    dialogs[name] = true;
    // A link test starts once its dialog shows, so the user sees it run.
    if (name === 'linkTest') void (linkTestMode.value === 'script' ? tests.runScriptLinkTest() : tests.runLorawanLinkTest());
  }

  function askReset(): void {
    dialogs.confirmReset = true;
  }

  // The view sees the state and the flows, not the parts' own means (the record, the flags, adopt…).
  const { lastDeviceType, operation, flags, snapshot, isCancel, sleep, onRoute, adopt, forgetDevice, finish, ...state } = page;
  return { ...flows, ...state, ...editing, ...tests, layoutConfig, openDialog, askReset };
}

export type ConfigPage = ReturnType<typeof useConfigPage<LinkFlows>>;
