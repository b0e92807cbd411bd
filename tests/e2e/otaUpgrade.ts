// Firmware upgrade from the serial configuration page of the running program, against the
// simulated device on a pseudo-terminal: the device decrypts every packet it gets back to the
// image and records what arrived, so each case checks the frames as well as the page's texts.
// What the upgrade files share: one program per file for its cases, the packages, and the steps
// of an upgrade in the dialog.
import { execFileSync } from 'node:child_process';
import { mkdirSync, renameSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, expect } from 'vitest';
import { waitFor } from '../harness/proc.ts';
import { OtaResponder, sensorProfile, type OtaAnswers } from '../sim/device/index.ts';
import { APP, answerFileDialog, cleanUp, clickOn, connectAndRead, js, q, rig } from './configPage.ts';

export type Rig = Awaited<ReturnType<typeof rig>>;
let r: Rig;
let files: string;

/** The program the cases run on, and the folder of the packages. */
export const current = () => r;
export const packages = () => files;

/** Runs `body` on a program of its own (`other`) instead of the file's. */
export async function onRig<T>(other: Rig, body: () => Promise<T>): Promise<T> {
  const shared = r;
  r = other;
  try {
    return await body();
  } finally {
    r = shared;
  }
}

// The engine of the file's program runs twice as fast: the pauses an upgrade takes (the guard
// after the link test the read leaves running, the pause before the meta frame, the device's
// restart) are halved, and its waits for the device still leave seconds for an answer.
const TIME_SCALE = 0.5;

/** One program for the file's cases, its packages made, and what a failed case leaves cleared. */
export function sharedUpgradeRig(): void {
  beforeAll(async () => {
    r = await rig(sensorProfile(), { timeScale: TIME_SCALE });
    files = join(r.dir, 'packages');
    execFileSync('/usr/bin/python3', [join(import.meta.dirname, '../fixtures/ota/make-fixtures.py'), '--upgrade', files]);
    // One package per folder, so that the file chooser completes each typed path to one file only.
    for (const [folder, name] of [['single', 'upgrade-app.bin'], ['combined', 'upgrade-pack.otapack'], ['other', 'other-model.otapack']]) {
      mkdirSync(join(files, folder));
      renameSync(join(files, name), join(files, folder, name));
    }
  }, 120_000);
  afterAll(cleanUp);

  // The cases share one program: a case that failed half way leaves no chooser, dialog or link
  // behind. One that passed leaves what it ends with, for the case that goes on from there.
  afterEach(async ({ task }) => {
    if (task.result?.state !== 'fail') return;
    try {
      execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Open$', 'windowclose'], { env: r.env, stdio: 'ignore' });
    } catch {
      // no chooser open
    }
    const leftOver = await js<string>(
      r.session,
      `const d = document.querySelector('${q('ota-dialog')}');
       if (!d) return 'none';
       if (d.dataset.busy === 'true') return 'busy';
       const out = d.querySelector('[data-testid="ota-disconnect"]') ?? d.querySelector('[data-testid="ota-cancel"]');
       out?.click();
       return 'closed';`,
    ).catch(() => 'gone');
    if (leftOver === 'busy') await waitFor(async () => (await dialogState())?.busy === 'false', 'the dialog to finish', 60_000).catch(() => undefined);
    await waitFor(() => js(r.session, `return !document.querySelector('${q('ota-dialog')}')`), 'the dialog to close', 30_000).catch(() => undefined);
    if (await js<boolean>(r.session, `return !document.querySelector('${q('config-connect')}')`).catch(() => false)) {
      await js(r.session, `${APP} store.disconnect(null)`).catch(() => undefined);
      await waitFor(() => js(r.session, `return !!document.querySelector('${q('config-connect')}')`), 'the disconnected page', 30_000).catch(() => undefined);
    }
  });
}

export const dialogState = () =>
  js<{ stage: string; busy: string; stageText: string; message: string; remote: string; start: boolean } | null>(
    r.session,
    `const d = document.querySelector('${q('ota-dialog')}');
     if (!d) return null;
     const text = (id) => d.querySelector('[data-testid="' + id + '"]')?.textContent.trim() ?? '';
     const start = d.querySelector('[data-testid="ota-start"]');
     return { stage: d.dataset.stage, busy: d.dataset.busy, stageText: text('ota-stage-text'), message: text('ota-message'), remote: text('ota-remote'), start: !!start && !start.disabled };`,
  );

/** A fresh upgrade side on the device, connected and read, the dialog open with `file` chosen and checked. */
export async function openWith(file: string, answers: Partial<OtaAnswers>): Promise<OtaResponder> {
  expect(await connectAndRead(r.session)).toMatchObject({ result: 'succeeded' });
  await waitFor(() => js(r.session, `return document.querySelector('${q('config-operation-ready')}')`), 'the page ready to operate');
  // Attached after the read, so that its record starts with the upgrade.
  const ota = new OtaResponder();
  Object.assign(ota.answers, { flashDelayMs: 150 }, answers);
  r.device.ota = ota;
  await clickOn(r.session, q('config-actions'));
  await waitFor(() => js(r.session, 'return document.querySelector(\'[data-menu-id="ota"]\')'), 'the actions menu');
  await clickOn(r.session, '[data-menu-id="ota"]');
  await waitFor(() => dialogState(), 'the upgrade dialog');
  await clickOn(r.session, q('ota-choose'));
  await answerFileDialog(r, 'Open', join(files, file));
  await waitFor(async () => {
    const s = await dialogState();
    return s && s.busy === 'false' && s.message !== 'Checking firmware' ? s : undefined;
  }, 'the package check', 30_000);
  return ota;
}

/** Starts the upgrade and waits for its final stage. */
export async function upgrade(): Promise<NonNullable<Awaited<ReturnType<typeof dialogState>>>> {
  await clickOn(r.session, q('ota-start'));
  return waitFor(async () => {
    const s = await dialogState();
    return s && s.busy === 'false' && ['success', 'failed', 'finished_without_status', 'latest_version'].includes(s.stage) ? s : undefined;
  }, 'the end of the upgrade', 45_000);
}

/** Leaves the final stage the one way there is: the dialog's disconnect. */
export async function disconnect(): Promise<void> {
  await clickOn(r.session, q('ota-disconnect'));
  await waitFor(() => js(r.session, `return !document.querySelector('${q('ota-dialog')}') && !!document.querySelector('${q('config-connect')}')`), 'the disconnected page', 30_000);
}

export const metaBytes = (ota: OtaResponder) => ota.metas.map((m) => m.payload);
