// What the Bluetooth upgrade dialog shows for a state of the upgrade task: the stage title, the
// bar colour, the main button and whether it offers to connect the device instead.
import type { OtaTaskState } from '@/link/otaTaskController';

export type OtaBarColor = 'primary' | 'warning' | 'positive' | 'negative';

export interface MobileOtaView {
  /** Message key of the stage title. */
  stageTitle: string;
  barColor: OtaBarColor;
  /** Message key of the main button. */
  mainLabel: string;
  /** The device must be connected first: the main button is "Connect device". */
  needsConnect: boolean;
  /** The task is over and confirmed: cancel becomes complete. */
  finished: boolean;
  /** "2/2 · Bootloader" while a task is not done. */
  position: string;
}

function stageTitle(s: OtaTaskState): string {
  if (s.busy && (s.message === 'ota.mobile.checking' || s.message === 'ota.mobile.verifying')) return s.message;
  if (s.message === 'ota.mobile.no_update') return 'ota.dialog.stage_latest';
  switch (s.phase) {
    case 'transferring':
      return s.message === 'ota.mobile.writing' ? 'ota.dialog.stage_waiting' : 'ota.dialog.stage_sending';
    case 'reconnect':
      return s.message === 'ota.mobile.verified_remaining' ? 'ota.mobile.remaining_title' : 'ota.mobile.app_complete';
    case 'unconfirmed':
      return 'ota.mobile.verify';
    case 'failed':
      return 'ota.dialog.stage_failed';
    case 'restore_config':
      return 'ota.dialog.restoring_config';
    case 'done':
      return s.awaitingVerification ? 'ota.mobile.completed_pending_verify' : 'ota.dialog.stage_success';
    default:
      return 'ota.dialog.stage_idle';
  }
}

function mainLabel(s: OtaTaskState): string {
  if (s.busy) return s.message === 'ota.mobile.verifying' ? 'ota.mobile.verifying_button' : s.message === 'ota.mobile.checking' ? 'ota.mobile.checking_button' : 'ota.dialog.upgrading';
  if (s.phase === 'restore_config') return 'ota.dialog.restore_config';
  if (s.phase === 'unconfirmed' || s.awaitingVerification) return 'ota.mobile.verify';
  if (s.phase === 'idle' || s.phase === 'ready' || s.phase === 'done') return 'ota.dialog.start_upgrade';
  return 'ota.mobile.continue';
}

export function mobileOtaView(s: OtaTaskState, connected: boolean): MobileOtaView {
  const finished = s.phase === 'done' && !s.awaitingVerification;
  const barColor: OtaBarColor =
    s.awaitingVerification || s.phase === 'reconnect' || s.phase === 'unconfirmed' ? 'warning' : s.phase === 'done' ? 'positive' : s.phase === 'failed' ? 'negative' : 'primary';
  return {
    stageTitle: stageTitle(s),
    barColor,
    mainLabel: mainLabel(s),
    needsConnect: !!s.fileName && !s.busy && !connected,
    finished,
    position: s.total > 0 && !finished ? `${s.index + 1}/${s.total} · ${s.target === 'bootloader' ? 'Bootloader' : 'APP'}` : '',
  };
}
