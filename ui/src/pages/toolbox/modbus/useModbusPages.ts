// The behaviour the RTU and TCP twins of each Modbus page share: a master's send with its log, and a
// server page's table that follows the store. Each page gives the commands of its own transport.
import { onActivated, onScopeDispose, reactive, ref } from 'vue';
import { useI18n } from 'vue-i18n';
import type { Unlisten } from '@/platform/native';
import { error, success, warning } from '@/host-utils/notify';
import { errorText } from '@/link';
import { validateModbusRequest } from '@/utils/modbus';
import { formatTimeOfDay } from '@/utils/time';
import {
  CLIENT_LOG_LIMIT,
  clientRequest,
  isValidServerValue,
  nextPresetAddress,
  prepend,
  rejectionOutcome,
  requestLogText,
  responseOutcome,
  type ClientForm,
  type ClientLogEntry,
  type ClientLogType,
  type ModbusEntry,
  type ModbusRegType,
  type ModbusResponse,
} from './modbusPages';

const WARNING_MS = 2000;
const ERROR_MS = 3000;

/** `L` is the link part of the request: {port, baud} or {host, port}. */
export function useModbusClient<L extends object>(send: (req: ReturnType<typeof clientRequest<L>>) => Promise<ModbusResponse>) {
  const { t } = useI18n();
  const log = ref<ClientLogEntry[]>([]);
  const busy = ref(false);

  function addLog(type: ClientLogType, msg: string) {
    log.value = prepend(log.value, { time: formatTimeOfDay(), type, msg }, CLIENT_LOG_LIMIT);
  }

  /** Checks the request, sends it over `link` ({port, baud} or {host, port}) and logs both ways. */
  async function request(link: L, form: ClientForm, valuesText: string): Promise<void> {
    if (busy.value) return;
    const check = validateModbusRequest(form.function_code, form.address, form.quantity, valuesText);
    if (check.error) {
      warning(t(`desktop.modbusCommon.${check.error}Error`), WARNING_MS);
      return;
    }
    busy.value = true;
    try {
      const req = clientRequest(link, form, check.values);
      addLog('req', requestLogText(form));
      try {
        const outcome = responseOutcome(await send(req));
        addLog(outcome.type, outcome.msg);
        if (outcome.toast !== null) error(outcome.toast, ERROR_MS);
      } catch (e) {
        const outcome = rejectionOutcome(e);
        addLog('err', outcome.msg);
        error(outcome.toast, ERROR_MS);
      }
    } finally {
      busy.value = false;
    }
  }

  return { log, busy, request, clearLog: () => (log.value = []) };
}

export interface ModbusServerApi {
  /** The catalogue key of the toast after a start. */
  startedKey: string;
  /** Whether the server runs; a running one's settings are put into the page's fields. */
  status(): Promise<boolean>;
  start(): Promise<unknown>;
  stop(): Promise<unknown>;
  getData(): Promise<ModbusEntry[]>;
  setData(regType: ModbusRegType, address: number, value: number): Promise<unknown>;
  onUpdate(callback: () => void): Promise<Unlisten>;
}

const sameEntries = (a: readonly ModbusEntry[], b: readonly ModbusEntry[]) =>
  a.length === b.length && a.every((e, i) => e.reg_type === b[i].reg_type && e.address === b[i].address && e.value === b[i].value);

export function useModbusServer(api: ModbusServerApi) {
  const { t } = useI18n();
  const running = ref(false);
  const entries = ref<ModbusEntry[]>([]);
  const table = ref<ModbusRegType>('HoldingRegister');
  const preset = reactive({ address: 0, value: 0 });
  const busy = ref(false);

  // A polling master raises one update per request: while a read is out, further updates ask for one
  // more read after it, so answers never land out of order and calls never pile up.
  let reading = false;
  let readAgain = false;
  let disposed = false;
  async function refresh(): Promise<void> {
    if (reading) {
      readAgain = true;
      return;
    }
    reading = true;
    try {
      do {
        readAgain = false;
        try {
          const read = await api.getData();
          // A master that only reads changes nothing: the table need not be laid out again.
          if (!sameEntries(entries.value, read)) entries.value = read;
        } catch (e) {
          console.error('Modbus server data read failed:', e);
        }
      } while (readAgain && !disposed);
    } finally {
      reading = false;
    }
  }

  let unlisten: Unlisten | null = null;
  api
    .onUpdate(() => void refresh())
    .then((stop) => {
      if (disposed) stop();
      else unlisten = stop;
    })
    .catch((e) => console.error('Modbus server update subscription failed:', e));
  onScopeDispose(() => {
    disposed = true;
    unlisten?.();
    unlisten = null;
  });
  void refresh();

  // The server outlives the page: a page made again, or shown again, takes its state from the back
  // end rather than from its defaults. A start or stop in flight decides for itself.
  async function readStatus(): Promise<void> {
    try {
      const runs = await api.status();
      if (!busy.value && !disposed) running.value = runs;
    } catch (e) {
      console.error('Modbus server status read failed:', e);
    }
  }
  void readStatus();
  onActivated(() => void readStatus());

  async function start(): Promise<void> {
    try {
      await api.start();
    } catch (e) {
      error(`${t('desktop.modbusServer.startFailed')}: ${errorText(e)}`, ERROR_MS);
      return;
    }
    running.value = true;
    success(t(api.startedKey), 1500);
    await refresh();
  }

  async function stop(): Promise<void> {
    try {
      await api.stop();
    } catch (e) {
      error(errorText(e), ERROR_MS);
      return;
    }
    running.value = false;
    success(t('desktop.modbusServer.stopSuccess'), 1500);
  }

  /** Stores one value; a set raises no update event, so the table is read again here. */
  async function store(regType: ModbusRegType, address: number, value: number): Promise<boolean> {
    if (!isValidServerValue(regType, address, value)) {
      warning(t('desktop.modbusCommon.serverValueError'), WARNING_MS);
      return false;
    }
    try {
      await api.setData(regType, address, value);
    } catch (e) {
      error(errorText(e), ERROR_MS);
      return false;
    }
    await refresh();
    return true;
  }

  async function applyPreset(): Promise<void> {
    if (await store(table.value, preset.address, preset.value)) preset.address = nextPresetAddress(preset.address);
  }

  // The start/stop button: one call at a time; `mayStart` checks the page's fields first.
  async function toggle(mayStart: () => boolean = () => true): Promise<void> {
    if (busy.value || (!running.value && !mayStart())) return;
    busy.value = true;
    try {
      await (running.value ? stop() : start());
    } finally {
      busy.value = false;
    }
  }

  return { running, busy, entries, table, preset, refresh, start, stop, toggle, store, applyPreset };
}
