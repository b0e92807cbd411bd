// The safe-startup gate: the safe-serial status asked once, which decides whether the home page may use the serial port.
import { computed, ref, shallowRef } from 'vue';
import { parityCode, type HomeSerialStore, type RovalineSafeSerialStatus, type SafeSerialApi, type SafeSerialMode } from './homeSerialTypes';

const API_VERSION = 'rovaline-safe-serial-v1';
const BLOCKED = { mode: 'invalid', autoDetect: 'blocked', connection: 'blocked', scanAllowed: false, serialIoAllowed: false } as const;
const UNANSWERED: RovalineSafeSerialStatus = {
  apiVersion: API_VERSION,
  ...BLOCKED,
  bindingDigest: null,
  baud: null,
  dataBits: null,
  stopBits: null,
  parity: null,
  flowControl: null,
};

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null;
const isMode = (v: unknown): v is SafeSerialMode => v === 'production' || v === 'safe-bound' || v === 'invalid';

export function createSafeSerialGate(serial: HomeSerialStore, api: SafeSerialApi) {
  const status = shallowRef<RovalineSafeSerialStatus | null>(null);
  const gateSettled = ref(false);
  let gate: Promise<void> | null = null;

  const mode = computed(() => status.value?.mode);
  const safeBound = computed(() => mode.value === 'safe-bound');
  const production = computed(() => gateSettled.value && mode.value === 'production');

  function awaitGate(): Promise<void> {
    gate ??= (async () => {
      try {
        const answer = await api.getRovalineSafeSerialStatus();
        const known = isObject(answer) && answer.apiVersion === API_VERSION && isMode(answer.mode);
        status.value = known ? (answer as unknown as RovalineSafeSerialStatus) : ({ ...(isObject(answer) ? answer : {}), ...BLOCKED } as RovalineSafeSerialStatus);
        if (status.value.mode === 'safe-bound') {
          const s = status.value;
          serial.rovalineSafeSerialBound = true;
          const cfg = serial.serialCfg;
          if (typeof s.baud === 'number') cfg.baud = s.baud;
          if (typeof s.dataBits === 'number') cfg.data_bits = s.dataBits;
          if (typeof s.stopBits === 'number') cfg.stop_bits = s.stopBits;
          cfg.parity_bits = parityCode(s.parity);
        }
      } catch {
        status.value = { ...UNANSWERED };
      } finally {
        gateSettled.value = true;
      }
    })();
    return gate;
  }

  return { status, gateSettled, mode, safeBound, production, awaitGate };
}
