// Configuration export and import on the configuration page of the running program, against the
// simulated device: the file export writes (through the desktop's save dialog), a file that holds
// no configuration, a bare configuration imported and saved, a hostile file, and an export that
// imports back without a change. The tests run in order on one program, each with a device of its
// own and the page loaded anew.
import { afterAll, afterEach, describe, expect, it } from 'vitest';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { waitFor } from '../harness/proc.ts';
import type { Session } from '../harness/webdriver.ts';
import { Code, dtuProfile, sensorProfile, type DeviceSimulator } from '../sim/device/index.ts';
import { TEST_TIMEOUT_MS, answerFileDialog, cleanUp, clickOn, connectAndRead, js, operation, operationEnd, q, type Rig, sharedRig, toasts } from './configPage.ts';

const program = sharedRig(4);
const rig = program.rig;
afterEach(cleanUp);
afterAll(program.stop);

async function openTransfer(s: Session) {
  await clickOn(s, q('config-actions'));
  await waitFor(() => js(s, 'return document.querySelector(\'[data-menu-id="config-transfer"]\')'), 'the actions menu');
  await clickOn(s, '[data-menu-id="config-transfer"]');
  await waitFor(() => js(s, `return document.querySelector('${q('config-transfer-export')}')`), 'the transfer dialog');
}

async function exportTo(r: Rig, path: string): Promise<string> {
  await openTransfer(r.session);
  await clickOn(r.session, q('config-transfer-export'));
  await answerFileDialog(r, 'Save', path);
  return waitFor(() => {
    try {
      return readFileSync(path, 'utf8');
    } catch {
      return undefined;
    }
  }, 'the exported file');
}

async function importFrom(r: Rig, path: string) {
  await openTransfer(r.session);
  await clickOn(r.session, q('config-transfer-import'));
  await answerFileDialog(r, 'Open', path);
}

const groupBox = (group: string) => `[data-group="${group}"] .q-checkbox`;

/** Imports `path` with the default groups (and `tick` besides), presses "Import and Save" and waits for the outcome. */
async function importAndSave(r: Rig, path: string, tick: string[] = []) {
  await importFrom(r, path);
  await waitFor(() => js(r.session, `return document.querySelector('${q('config-transfer-apply')}')`), 'the import options');
  for (const g of tick) await clickOn(r.session, groupBox(g));
  await clickOn(r.session, q('config-transfer-apply'));
}

const pending = (s: Session) => js<string>(s, "return document.querySelector('[data-rv-id=\"terminal.config.pending_changes\"]').dataset.state");

async function readDevice(r: Rig) {
  expect(await connectAndRead(r.session)).toMatchObject({ result: 'succeeded' });
  await waitFor(() => js(r.session, `return document.querySelector('${q('config-operation-ready')}')`), 'the page ready to operate');
}

const writtenCodes = (device: DeviceSimulator, from: number) => device.writes.slice(from).map((w) => w.code);

describe('configuration export and import', () => {
  it(
    'exports the configuration under the schema head lines, without device reports or keys, and the file imports back without a change',
    async () => {
      const r = await rig(sensorProfile());
      await readDevice(r);
      const path = join(r.dir, 'sensor-export.json');
      const text = await exportTo(r, path);
      await waitFor(async () => (await toasts(r.session)).includes('Configuration exported'), 'the export notice');
      const lines = text.split('\n');
      expect(lines[0]).toBe('{');
      expect(lines[1]).toBe('  "schema": "ovtools-config.v1",');
      expect(lines[2]).toMatch(/^ {2}"exported_at": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d",$/);
      expect(lines[3]).toBe('  "device_type": 1,');
      expect(lines[4]).toBe('  "config": {');
      const file = JSON.parse(text);
      expect(Object.keys(file)).toEqual(['schema', 'exported_at', 'device_type', 'config', 'keys_included']);
      expect(file.keys_included).toBe(false);
      const { config } = file;
      for (const key of ['link_test', 'any_buffer', 'dtu_heartbeat', 'dtu_round_capabilities', 'dtu_round_status', 'dtu_round_result']) expect(config).not.toHaveProperty(key);
      for (const key of ['dev_type', 'battery_level', 'version']) expect(config.info).not.toHaveProperty(key);
      for (const key of ['app_key', 'app_s_key', 'nw_s_key']) expect(config.lorawan).not.toHaveProperty(key);
      for (const key of ['appskey', 'nwskey']) expect(config.lorawan.multicast).not.toHaveProperty(key);
      expect(config.lorawan.dev_eui).toBe('0095690600012345');
      expect(config.sensor.temp).toMatchObject({ up: 60, down: -20 });
      expect(JSON.stringify(config.sensor)).not.toMatch(/"(value|trigger)"/);

      // Every group the file can give back, imported into the device it came from: nothing to save.
      const writes = r.device.writes.length;
      await importAndSave(r, path, ['lorawanMulticast', 'lorawanKeys']);
      await waitFor(async () => (await toasts(r.session)).includes('No changes to save'), 'the notice that nothing changed');
      expect(r.device.writes.length).toBe(writes);
      expect(await pending(r.session)).toBe('clean');
    },
    TEST_TIMEOUT_MS,
  );

  it(
    'refuses a file holding a list with the failure notice and stays on the first view',
    async () => {
      const r = await rig(sensorProfile());
      await readDevice(r);
      const path = join(r.dir, 'list.json');
      writeFileSync(path, '[]');
      await importFrom(r, path);
      await waitFor(async () => (await toasts(r.session)).includes('Failed to import configuration'), 'the failure notice');
      expect(await js(r.session, `return !!document.querySelector('${q('config-transfer-export')}')`)).toBe(true);
      expect(await js(r.session, `return !!document.querySelector('${q('config-transfer-apply')}')`)).toBe(false);
    },
    TEST_TIMEOUT_MS,
  );

  it(
    'imports a bare configuration and saves exactly the changed items, which the device then holds',
    async () => {
      const r = await rig(sensorProfile());
      await readDevice(r);
      const path = join(r.dir, 'bare.json');
      // No schema, no wrapper; the key and the bandwidth are not taken (a group left off, no command).
      writeFileSync(path, JSON.stringify({ lorawan: { adr: false, sf: 10, bw: 500, app_key: '00'.repeat(16) }, info: { region: 1 } }));
      const from = r.device.writes.length;
      const before = (await operation(r.session)).operationId;
      await importAndSave(r, path);
      expect(await operationEnd(r.session, before)).toMatchObject({ result: 'succeeded', errorCode: '' });
      expect(writtenCodes(r.device, from).sort()).toEqual([Code.Sf, Code.Adr].sort());
      expect(r.device.item(Code.Adr)).toEqual([0]);
      expect(r.device.item(Code.Sf)).toEqual([10]);
      expect(await pending(r.session)).toBe('clean');
    },
    TEST_TIMEOUT_MS,
  );

  it(
    'changes nothing for a hostile file and names its first bad value',
    async () => {
      const r = await rig(dtuProfile());
      await readDevice(r);
      const path = join(r.dir, 'hostile.json');
      writeFileSync(
        path,
        `{"config": {"__proto__": {"polluted": true}, "constructor": {"prototype": {"polluted": true}},
          "lorawan": {"sf": 10, "dev_eui": "0011"}, "script": [null, {"hex": "${'01'.repeat(41)}", "is_open": true}]}}`,
      );
      const from = r.device.writes.length;
      await importAndSave(r, path, ['lorawanKeys']);
      await waitFor(async () => (await toasts(r.session)).some((t) => t.startsWith('Failed to import configuration |')), 'the refusal');
      expect(await toasts(r.session)).toContain('Failed to import configuration | Script Content (Out of range)');
      expect(r.device.writes.length).toBe(from);
      expect(await pending(r.session)).toBe('clean');
      expect(await js(r.session, 'return ({}).polluted === undefined && Object.prototype.polluted === undefined')).toBe(true);
    },
    TEST_TIMEOUT_MS,
  );
});
