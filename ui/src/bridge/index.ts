// The desktop page's one browser bridge, over this window's shell, stores and catalogue. Its state
// belongs to the page: a reload of the desktop page forgets it and browser access is off again.
import * as native from '@/platform/native';
import { logStore } from '@/platform/browser/runtimeStore';
import { t } from '@/i18n';
import { useSerialStore } from '@/stores/serialStore';
import { useBluetoothStore } from '@/stores/bluetoothStore';
import { createDesktopBridge } from './desktopBridge';

export type { BridgeReply, BridgeRequest, BrowserServiceStatus } from './desktopBridge';

const bridge = createDesktopBridge({
  // Commands, events, paths, files and dialogs go straight to the shell, never back into the
  // browser-mode client.
  invoke: (command, args) => native.invoke(command, args),
  send: (command, args) => native.rawSend(command, args),
  listen: (event, handler) => native.listen(event, handler),
  appName: native.rawAppName,
  appVersion: native.rawAppVersion,
  appConfigDir: native.rawAppConfigDir,
  joinPath: native.rawJoinPath,
  readDir: (path) => native.rawReadDir(path),
  readTextFile: (path, options) => native.rawReadTextFile(path, options),
  writeTextFile: (path, data) => native.rawWriteTextFile(path, data),
  writeFile: (path, data) => native.rawWriteFile(path, data),
  openDialog: (options) => native.rawOpenDialog(options),
  saveDialog: (options) => native.rawSaveDialog(options),
  stores: () => ({ serial: useSerialStore() as unknown as Record<string, unknown>, bluetoothStore: useBluetoothStore() as unknown as Record<string, unknown> }),
  logEntries: () => logStore().entries,
  translator: t,
  storage: localStorage,
  documentPath: () => location.pathname,
});

export const bridgeStatus = bridge.bridgeStatus;
export const startBrowserAccess = bridge.startBrowserAccess;
export const stopBrowserAccess = bridge.stopBrowserAccess;
export const handleBrowserRequest = bridge.handleBrowserRequest;
