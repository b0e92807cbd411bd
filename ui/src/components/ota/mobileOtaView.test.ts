import { describe, expect, it } from 'vitest';
import { initialOtaTaskState, type OtaTaskState } from '@/link/otaTaskController';
import { mobileOtaView } from './mobileOtaView';

const state = (over: Partial<OtaTaskState>): OtaTaskState => ({ ...initialOtaTaskState(), fileName: 'fw.otapack', total: 2, ...over });

describe('mobileOtaView', () => {
  it.each<[string, Partial<OtaTaskState>, boolean, Partial<ReturnType<typeof mobileOtaView>>]>([
    ['a fresh dialog', { fileName: '', total: 0 }, true, { stageTitle: 'ota.dialog.stage_idle', mainLabel: 'ota.dialog.start_upgrade', barColor: 'primary', needsConnect: false, position: '' }],
    ['a check', { busy: true, message: 'ota.mobile.checking' }, true, { stageTitle: 'ota.mobile.checking', mainLabel: 'ota.mobile.checking_button' }],
    ['a package already on the device', { phase: 'done', message: 'ota.mobile.no_update', total: 2 }, true, { stageTitle: 'ota.dialog.stage_latest', barColor: 'positive', finished: true, position: '' }],
    ['a transfer', { phase: 'transferring', busy: true, message: 'ota.mobile.transferring' }, true, { stageTitle: 'ota.dialog.stage_sending', mainLabel: 'ota.dialog.upgrading', position: '1/2 · APP' }],
    ['the flash write', { phase: 'transferring', busy: true, message: 'ota.mobile.writing' }, true, { stageTitle: 'ota.dialog.stage_waiting' }],
    ['the bootloader waiting, link down', { phase: 'reconnect', index: 1, target: 'bootloader', message: 'ota.mobile.reconnect', awaitingVerification: true }, false, { stageTitle: 'ota.mobile.app_complete', barColor: 'warning', needsConnect: true, position: '2/2 · Bootloader' }],
    ['the bootloader after a verification', { phase: 'reconnect', index: 1, target: 'bootloader', message: 'ota.mobile.verified_remaining' }, true, { stageTitle: 'ota.mobile.remaining_title', mainLabel: 'ota.mobile.continue' }],
    ['an unconfirmed stage', { phase: 'unconfirmed', message: 'ota.mobile.unconfirmed', awaitingVerification: true }, true, { stageTitle: 'ota.mobile.verify', mainLabel: 'ota.mobile.verify', barColor: 'warning' }],
    ['a verification', { phase: 'unconfirmed', busy: true, message: 'ota.mobile.verifying' }, true, { stageTitle: 'ota.mobile.verifying', mainLabel: 'ota.mobile.verifying_button' }],
    ['a failed stage', { phase: 'failed', message: 'ota.mobile.failed' }, true, { stageTitle: 'ota.dialog.stage_failed', barColor: 'negative', mainLabel: 'ota.mobile.continue' }],
    ['a configuration to restore', { phase: 'restore_config' }, true, { stageTitle: 'ota.dialog.restoring_config', mainLabel: 'ota.dialog.restore_config' }],
    ['a stage done, to verify', { phase: 'done', awaitingVerification: true }, true, { stageTitle: 'ota.mobile.completed_pending_verify', mainLabel: 'ota.mobile.verify', barColor: 'warning', finished: false, position: '1/2 · APP' }],
    ['a task done', { phase: 'done', message: 'ota.mobile.done' }, true, { stageTitle: 'ota.dialog.stage_success', barColor: 'positive', finished: true, mainLabel: 'ota.dialog.start_upgrade' }],
  ])('%s', (_name, over, connected, expected) => {
    expect(mobileOtaView(state(over), connected)).toMatchObject(expected);
  });
});
