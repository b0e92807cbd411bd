// The serial upgrade dialog's flow, apart from its look: choose and check a package, run its
// images in the package's order over the serial link, and restore the configuration afterwards.
// Nothing is stored; the dialog shows `state`, which this flow alone changes.
import {
  checkOtaImages,
  OTA_KEY_PREFIX_MISSING,
  OtaTransferSession,
  prepareOtaJob,
  type OtaBridge,
  type OtaCheckState,
  type OtaImageInspection,
  type OtaLogLevel,
  type OtaOutcome,
  type OtaPackage,
  type OtaSnapshot,
  type OtaTarget,
  type OtaTransferJob,
} from '../../../protocol/ota';
import type { EngineClock } from '../../../protocol/clock';
import { getDeviceModels } from '../../../protocol/deviceModels';
import { deviceTypeName, getDeviceTypeMeta } from '../../../protocol/deviceTypes';

export type OtaTargetStatus = 'pending' | 'checking' | 'upgrading' | 'completed' | 'latest' | 'failed' | 'unconfirmed';
const FINAL_STAGES = new Set(['success', 'failed', 'latest_version', 'finished_without_status']);

export interface DesktopOtaState {
  restoreConfig: boolean;
  checks: Partial<Record<OtaTarget, OtaCheckState>>;
  filePath: string;
  /** Size of the chosen file itself; none while unknown. */
  fileSize: number | null;
  inspection: OtaImageInspection | null;
  packageKind: OtaPackage['packageKind'] | null;
  /** The model and region the package names (empty for a single image), and each image's version. */
  packageDevice: string;
  packageRegion: string;
  versions: Partial<Record<OtaTarget, string>>;
  order: OtaTarget[];
  statuses: Record<OtaTarget, OtaTargetStatus>;
  jobs: OtaTransferJob[];
  current: OtaTransferJob | null;
  step: number;
  busy: boolean;
  snapshot: OtaSnapshot;
}

export const idleSnapshot = (): OtaSnapshot => ({ stage: 'idle', busy: false, progress: 0, currentBlock: 0, totalBlocks: 0, message: '', remoteStatus: null });

export function initialDesktopOtaState(): DesktopOtaState {
  return {
    restoreConfig: false,
    checks: {},
    filePath: '',
    fileSize: null,
    inspection: null,
    packageKind: null,
    packageDevice: '',
    packageRegion: '',
    versions: {},
    order: [],
    statuses: { app: 'pending', bootloader: 'pending' },
    jobs: [],
    current: null,
    step: 0,
    busy: false,
    snapshot: idleSnapshot(),
  };
}

export const isFinalStage = (stage: string) => FINAL_STAGES.has(stage);

export interface DesktopOtaDeps {
  state: DesktopOtaState;
  bridge: () => OtaBridge;
  connected: () => boolean;
  protocolVersion: () => number | string | null | undefined;
  config: () => unknown;
  restoreConfiguration?: (saved: unknown) => Promise<unknown>;
  pickFile: () => Promise<string | null>;
  parseFile: (path: string, options: { protocolCfgVersion: number | null }) => Promise<OtaPackage>;
  /** Byte length of the chosen file; an archive's images tell only their own entries' sizes. */
  fileSize?: (path: string) => Promise<number>;
  /** Asked before a package for another model than the connected device goes out; false cancels. */
  confirmOtherModel?: (packageDevice: string) => Promise<boolean>;
  keyPrefix: Uint8Array | null;
  t: (key: string, params?: Record<string, unknown>) => string;
  notify: {
    success(text: string, timeout?: number): void;
    warning(text: string, timeout?: number): void;
    error(text: string, timeout?: number): void;
  };
  log: (level: OtaLogLevel, text: string) => void;
  completed: (outcome: OtaOutcome) => void;
  randomKey?: () => number | undefined;
  clock?: EngineClock;
}

/** The leading integer of a protocol version (a number, or a text starting with digits). */
export function leadingVersion(value: number | string | null | undefined): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? Math.trunc(value) : null;
  const digits = /^\s*(\d+)/.exec(value ?? '');
  return digits ? Number(digits[1]) : null;
}

const get = (value: unknown, path: string[]): unknown =>
  path.reduce<unknown>((v, k) => (v && typeof v === 'object' ? (v as Record<string, unknown>)[k] : undefined), value);

/** Model names are compared without case, spaces, "-" or "_": "RTU-K32" names the "RTU K32". */
const modelKey = (text: string) => text.toLowerCase().replace(/[\s_-]+/g, '');

/** The device the configuration was read from: its type and the model code it reported. */
export function connectedDevice(config: unknown): { type: number; model: string } {
  return {
    type: Number(get(config, ['info', 'dev_type'])) || 0,
    model: String(get(config, ['device_model']) ?? '')
      .replace(/\0/g, '')
      .trim(),
  };
}

/**
 * Whether a package naming `packageDevice` is meant for the device of `config`: any of the device's
 * names (its model code, its type's name, label and model codes) counts. A package that names no
 * device, or a device of which nothing is known, is not judged.
 */
export function packageFitsDevice(packageDevice: string, config: unknown): boolean {
  const wanted = modelKey(packageDevice);
  const { type, model } = connectedDevice(config);
  if (!wanted || (!type && !model)) return true;
  const meta = getDeviceTypeMeta(type);
  const names = [model, meta?.name, meta?.label, deviceTypeName(type), ...getDeviceModels(type).map((m) => m.code)];
  return names.some((name) => !!name && modelKey(name) === wanted);
}

export function formatOtaSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(2)} MB`;
}

const textOf = (error: unknown) => (error instanceof Error ? error.message : typeof error === 'string' ? error : '');
const deepCopy = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T;

export function createDesktopOtaFlow(deps: DesktopOtaDeps) {
  const { state } = deps;
  let session: OtaTransferSession | null = null;
  // A run or check that a reset or disposal overtook stops touching the state.
  let generation = 0;
  const translate = (text: string) => (text.startsWith('ota.') ? deps.t(text) : text);

  // A session's snapshots reach the state only while its check or run is the current one: a
  // disposed session still ends with a failed snapshot of its own.
  const newSession = (onSnapshot?: (s: OtaSnapshot) => void) => {
    const mine = generation;
    return new OtaTransferSession(deps.bridge(), {
      keyPrefix: deps.keyPrefix,
      clock: deps.clock,
      onLog: deps.log,
      onStateChange: (s) => {
        if (mine !== generation) return;
        state.snapshot = s;
        onSnapshot?.(s);
      },
    });
  };

  function disposeSession(): void {
    session?.dispose();
    session = null;
  }

  function reset(): void {
    generation++;
    disposeSession();
    Object.assign(state, initialDesktopOtaState());
  }

  async function chooseFile(): Promise<void> {
    if (state.busy) return;
    const path = await deps.pickFile();
    if (!path) return;
    const mine = ++generation;
    const stale = () => mine !== generation;
    state.filePath = path;
    state.busy = true;
    state.checks = {};
    state.jobs = [];
    state.inspection = null;
    state.fileSize = null;
    state.packageDevice = '';
    state.packageRegion = '';
    state.versions = {};
    state.statuses = { app: 'pending', bootloader: 'pending' };
    state.snapshot = { ...idleSnapshot(), stage: 'preparing', busy: true, message: 'ota.mobile.checking' };
    try {
      // Nothing is checked against the device when no upgrade could follow.
      if (!deps.keyPrefix) throw new Error(OTA_KEY_PREFIX_MISSING);
      const name = path.replace(/\\/g, '/').split('/').pop() || 'firmware.bin';
      const pack = await deps.parseFile(path, { protocolCfgVersion: leadingVersion(deps.protocolVersion()) });
      if (stale()) return;
      if (pack.images.length === 0) throw new Error('升级包中没有可用镜像');
      state.packageKind = pack.packageKind;
      state.packageDevice = pack.device.trim();
      state.packageRegion = pack.region.trim();
      state.versions = Object.fromEntries(pack.images.map((i) => [i.target, i.version]));
      // A single file's image was read from the whole file; an archive's from one of its entries.
      if (pack.packageKind === 'single') state.fileSize = pack.images[0].inspection.rawFileSize;
      else if (deps.fileSize) {
        const size = await deps.fileSize(path).catch(() => null);
        if (stale()) return;
        state.fileSize = size;
      }
      const present = new Set(pack.images.map((i) => i.target));
      state.order = pack.upgradeOrder.filter((t) => present.has(t));
      const invalid = pack.images.find((i) => !i.inspection.valid);
      state.inspection = invalid?.inspection ?? pack.images[0].inspection;
      if (invalid) {
        state.busy = false;
        state.snapshot = { ...idleSnapshot(), message: invalid.inspection.errorMessage };
        deps.notify.error(invalid.inspection.errorMessage);
        return;
      }
      const rank = (t: OtaTarget) => {
        const at = pack.upgradeOrder.indexOf(t);
        return at < 0 ? pack.upgradeOrder.length : at;
      };
      const images = [...pack.images].sort((a, b) => rank(a.target) - rank(b.target));
      let jobs = images.map((i) => prepareOtaJob(i.firmware, i.fileName || name, true, i.target, undefined, deps.randomKey));
      const checks = await checkOtaImages(
        jobs,
        () => newSession(),
        (map) => {
          if (!stale()) state.checks = map;
        },
        {
          cancelled: stale,
          sessionChanged: (s) => {
            session = s;
          },
        },
      );
      if (stale()) return;
      for (const [target, check] of Object.entries(checks)) if (check === 'latest') state.statuses[target as OtaTarget] = 'latest';
      jobs = jobs.filter((j) => checks[j.target] !== 'latest');
      state.jobs = jobs;
      state.busy = false;
      if (jobs.length === 0) {
        state.snapshot = { ...idleSnapshot(), stage: 'latest_version', progress: 100, message: 'ota.mobile.no_update' };
        return;
      }
      const unknown = Object.values(checks).includes('unknown');
      state.snapshot = { ...idleSnapshot(), totalBlocks: jobs[0].totalBlocks, message: unknown ? 'ota.mobile.ready_unknown' : 'ota.mobile.ready' };
    } catch (error) {
      if (stale()) return;
      state.busy = false;
      state.snapshot = { ...idleSnapshot(), message: textOf(error) };
      deps.notify.error(translate(textOf(error)) || deps.t('common.failed'));
    }
  }

  async function start(): Promise<void> {
    if (state.busy) return;
    if (!deps.connected()) return deps.notify.warning(deps.t('ota.dialog.connect_first'));
    if (state.jobs.length === 0) return deps.notify.warning(deps.t('ota.dialog.select_file_first'));
    const tooLarge = state.jobs.find((j) => j.fileSize > j.maxFileSize);
    if (tooLarge) return deps.notify.error(deps.t('ota.dialog.file_too_large', { size: formatOtaSize(tooLarge.maxFileSize) }));
    if (deps.confirmOtherModel && !packageFitsDevice(state.packageDevice, deps.config())) {
      const jobs = state.jobs;
      if (!(await deps.confirmOtherModel(state.packageDevice))) return;
      // A reset, another file or a start that got in while the question was open wins.
      if (state.busy || state.jobs !== jobs) return;
    }
    const mine = ++generation;
    const saved = state.restoreConfig && deps.config() ? deepCopy(deps.config()) : null;
    const jobs = [...state.jobs];
    // The package's targets, not the jobs left after the checks: a bootloader sent alone because the
    // device already runs the package's application still restarts after its success.
    const twoTargets = state.order.length > 1;
    state.busy = true;
    let last: OtaOutcome | null = null;
    for (let i = 0; i < jobs.length; i++) {
      const job = jobs[i];
      state.current = job;
      state.step = i + 1;
      state.statuses[job.target] = 'checking';
      session = newSession((s) => {
        if (s.stage === 'sending' || s.stage === 'waiting_flash') state.statuses[job.target] = 'upgrading';
      });
      const bootloaderAfterApp = twoTargets && job.target === 'bootloader';
      last = await session.run(job, { wakeBeforeStart: bootloaderAfterApp, restartOnSuccess: bootloaderAfterApp, restartOnWaitingFlash: true, restartOnLatestVersion: false });
      session = null;
      if (mine !== generation) return;
      deps.completed(last);
      state.statuses[job.target] =
        last.outcome === 'latest_version' ? 'latest' : last.outcome === 'failed' ? 'failed' : last.outcome === 'finished_without_status' || last.outcome === 'staged' ? 'unconfirmed' : 'completed';
      if (last.outcome === 'failed') break;
      // On a serial link an unconfirmed application still lets the bootloader go, which wakes it first.
      if (last.outcome === 'finished_without_status' && !(twoTargets && job.target === 'app' && deps.bridge().kind === 'serial')) break;
    }
    await conclude(mine, last, saved);
  }

  async function conclude(mine: number, last: OtaOutcome | null, saved: unknown): Promise<void> {
    const unconfirmed = Object.values(state.statuses).includes('unconfirmed');
    const finishedHint = deps.t('ota.dialog.finished_hint');
    if (saved && deps.restoreConfiguration && last && (last.outcome === 'success' || last.outcome === 'finished_without_status')) {
      state.snapshot = { ...state.snapshot, stage: 'preparing', busy: true, message: 'ota.dialog.restoring_config' };
      try {
        await deps.restoreConfiguration(saved);
        if (mine !== generation) return;
        const message = deps.t('ota.dialog.restore_config_success');
        state.snapshot = {
          ...state.snapshot,
          stage: unconfirmed ? 'finished_without_status' : 'success',
          busy: false,
          progress: 100,
          message: unconfirmed ? `${message} ${finishedHint}` : message,
        };
        if (unconfirmed) deps.notify.warning(state.snapshot.message, 1500);
        else deps.notify.success(message, 1500);
      } catch (error) {
        if (mine !== generation) return;
        state.snapshot = { ...state.snapshot, stage: 'failed', busy: false, message: translate(textOf(error)) };
        deps.notify.error(deps.t('ota.dialog.restore_config_failed'));
      }
    } else if (unconfirmed && last?.outcome !== 'failed') {
      state.snapshot = { ...state.snapshot, stage: 'finished_without_status', busy: false, message: finishedHint };
      deps.notify.warning(finishedHint, 1500);
    } else if (last?.outcome === 'success') deps.notify.success(deps.t('ota.dialog.success_hint'), 1500);
    else if (last?.outcome === 'finished_without_status') deps.notify.warning(finishedHint, 1500);
    else if (last?.outcome === 'latest_version') deps.notify.success(deps.t('ota.dialog.latest_hint'), 1500);
    else if (last?.outcome === 'failed') deps.notify.error(last.message);
    state.busy = false;
  }

  return {
    reset,
    chooseFile,
    start,
    /** Leaving the page ends a running session. */
    dispose(): void {
      generation++;
      disposeSession();
      state.busy = false;
    },
    get session() {
      return session;
    },
  };
}
