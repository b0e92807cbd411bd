// The port list: listing, choosing the port the setting names, and watching for ports that come and go.
import { DeviceLinkApi } from '@/link';
import { notify } from '@/host-utils/notify';
import { normalizePortName, trimmedError, type Lookup } from './model';
import type { SerialState } from './state';

const PORT_WATCH_MS = 1_000;

export function createPorts(state: SerialState) {
  const { serialCfg, ports, loadingPorts, autoDetectCandidates, rovalineSafeSerialBound } = state;
  let portWatcher: ReturnType<typeof setInterval> | null = null;

  function removeStaleCandidates(list: readonly string[]): void {
    const listed = new Set(list.map(normalizePortName));
    const kept = autoDetectCandidates.value.filter((c) => listed.has(normalizePortName(c.port)));
    if (kept.length !== autoDetectCandidates.value.length) autoDetectCandidates.value = kept;
  }

  function selectPort(list: readonly string[]): string {
    const set = serialCfg.value.port;
    if (set) {
      const wanted = normalizePortName(set);
      const match = list.find((p) => normalizePortName(p) === wanted);
      if (match !== undefined) {
        serialCfg.value.port = match;
        return match;
      }
    }
    if ((!set && list.length > 0) || list.length === 1) {
      serialCfg.value.port = list[0];
      return list[0];
    }
    if (set) serialCfg.value.port = '';
    return '';
  }

  function applyPortList(list: unknown): string[] {
    const names = Array.isArray(list) ? list.filter((p): p is string => typeof p === 'string') : [];
    ports.value = names;
    removeStaleCandidates(names);
    selectPort(names);
    return names;
  }

  async function loadPorts(t: Lookup | null = null): Promise<void> {
    if (rovalineSafeSerialBound.value) return;
    loadingPorts.value = true;
    try {
      applyPortList(await DeviceLinkApi.getSerialPorts());
    } catch (e) {
      if (t) notify.error(`${t('desktop.serialAssistantPage.loadPortsFailed')}: ${trimmedError(e)}`);
      else console.error('Failed to load ports:', e);
    } finally {
      loadingPorts.value = false;
    }
  }

  async function listPortsQuietly(): Promise<string[]> {
    try {
      const list = await DeviceLinkApi.getSerialPorts();
      const names = Array.isArray(list) ? list.filter((p): p is string => typeof p === 'string') : [];
      ports.value = names;
      removeStaleCandidates(names);
      return names;
    } catch {
      return [];
    }
  }

  async function resolveConnectPort(): Promise<string> {
    if (rovalineSafeSerialBound.value) return serialCfg.value.port;
    const set = serialCfg.value.port;
    if (!set) {
      const list = ports.value.length > 0 ? ports.value : await listPortsQuietly();
      return selectPort(list);
    }
    const wanted = normalizePortName(set);
    let found = ports.value.find((p) => normalizePortName(p) === wanted);
    if (found === undefined) {
      const list = await listPortsQuietly();
      found = list.find((p) => normalizePortName(p) === wanted) ?? (list.length === 1 ? list[0] : undefined);
    }
    if (found !== undefined) serialCfg.value.port = found;
    return found ?? '';
  }

  function startPortWatcher(): void {
    if (rovalineSafeSerialBound.value) return;
    stopPortWatcher();
    const tick = () => {
      DeviceLinkApi.getSerialPorts().then(applyPortList, () => undefined);
    };
    tick();
    portWatcher = setInterval(tick, PORT_WATCH_MS);
  }

  function stopPortWatcher(): void {
    if (portWatcher !== null) clearInterval(portWatcher);
    portWatcher = null;
  }

  return { applyPortList, loadPorts, resolveConnectPort, startPortWatcher, stopPortWatcher };
}

export type SerialPorts = ReturnType<typeof createPorts>;
