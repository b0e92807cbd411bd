// @vitest-environment node
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import Ajv from 'ajv';
import { describe, expect, it } from 'vitest';
import { parse as parseYaml } from 'yaml';
import { FieldRegistry } from '@/config/fieldRegistry';
import type { RegistryGroup } from '@/config/fieldTypes';
import { CATALOG_PATH } from './compile';
import {
  CATALOG_SHA,
  GENERATED_FILES,
  LOCK,
  MANIFEST,
  MANIFEST_SHA,
  PARAMETER_MANIFEST,
  PARAMETER_MANIFEST_SHA,
  REGENERATE_HINT,
  REPORT,
  checkDigestChain,
  digestText,
  generateHarnessFiles,
  protocolDescriptor,
  sha256Hex,
  staleFiles,
} from './files';
import { PARAMETER_COMPLETION } from './parameterManifest';

type Obj = Record<string, any>;

const folder = fileURLToPath(new URL('../rovaline/', import.meta.url));
const readCommitted = (path: string): string | undefined => {
  try {
    return readFileSync(folder + path, 'utf8');
  } catch {
    return undefined;
  }
};
const PACK = readCommitted('protocol/orvenna-terminal-v1.mjs')!;
const generated = generateHarnessFiles(FieldRegistry, PACK);
const file = (path: string) => generated.get(path)!;
const manifest = JSON.parse(file(MANIFEST)) as Obj;
const parameterManifest = JSON.parse(file(PARAMETER_MANIFEST)) as Obj;
const item = (id: string) => manifest.items.find((i: Obj) => i.id === id);
const parameter = (id: string) => parameterManifest.parameters.find((p: Obj) => p.id === id);

describe('harness files', () => {
  it('are committed as the generator writes them', () => {
    const stale = staleFiles(generated, readCommitted);
    expect(stale, REGENERATE_HINT).toEqual([]);
    expect([...generated.keys()].sort()).toEqual([...GENERATED_FILES].sort());
  });

  it('come out byte for byte the same on a second run', () => {
    expect(generateHarnessFiles(FieldRegistry, PACK)).toEqual(generated);
  });

  it('go stale when a field of the registry changes', () => {
    const timeout = FieldRegistry.timeout as RegistryGroup;
    const changed = {
      ...FieldRegistry,
      timeout: { ...timeout, activate_backoff_max: { ...(timeout.activate_backoff_max as object), max: 40000 } },
    };
    const stale = staleFiles(generateHarnessFiles(changed, PACK), readCommitted);
    // The catalogue changes, so does everything that names its digest, and the parameter manifest.
    expect(stale).toEqual([CATALOG_PATH, CATALOG_SHA, LOCK, MANIFEST, MANIFEST_SHA, REPORT, PARAMETER_MANIFEST, PARAMETER_MANIFEST_SHA]);
  });

  it('hold a digest chain that verifies', () => {
    expect(checkDigestChain(readCommitted)).toEqual([]);
    expect(file(CATALOG_SHA)).toMatch(/^[0-9a-f]{64}\n$/);
    expect(file(MANIFEST_SHA)).toMatch(/^sha256:[0-9a-f]{64}\n$/);
    expect(file(PARAMETER_MANIFEST_SHA)).toBe(`${sha256Hex(file(PARAMETER_MANIFEST))}\n`);
  });

  it('break every link to the catalogue when one of its bytes changes', () => {
    const edited = new Map(generated);
    edited.set(CATALOG_PATH, file(CATALOG_PATH).replace('"main"', '"mainx"'));
    const problems = checkDigestChain((p) => edited.get(p) ?? readCommitted(p));
    expect(problems.map((p) => p.split(' is ')[0])).toEqual([
      CATALOG_SHA,
      `${LOCK} catalog`,
      `${MANIFEST} source.digest`,
      `${MANIFEST} digests.catalog`,
      `${REPORT} catalog`,
    ]);
  });

  it('catch a protocol pack that no longer matches its descriptor', () => {
    const problems = checkDigestChain((p) => (p === 'protocol/orvenna-terminal-v1.mjs' ? `${PACK}\n` : generated.get(p)));
    expect(problems.some((p) => p.startsWith(`${LOCK} protocol/orvenna-terminal-v1.mjs`))).toBe(true);
  });

  it('write the lock as one compact line naming both protocol files', () => {
    const lock = file(LOCK);
    expect(lock.endsWith('}\n') && !lock.slice(0, -1).includes('\n') && !lock.includes(': ')).toBe(true);
    const parsed = JSON.parse(lock);
    expect(Object.keys(parsed)).toEqual(['format', 'compilerVersion', 'bindingSchemaVersion', 'catalog', 'dependencies']);
    expect(parsed.dependencies.map((d: Obj) => [d.kind, d.reference, d.verified])).toEqual([
      ['protocol', 'protocol/orvenna-terminal-v1.json', true],
      ['protocol-pack', 'protocol/orvenna-terminal-v1.mjs', true],
    ]);
  });

  it('describe the protocol pack by its digest', () => {
    expect(file('protocol/orvenna-terminal-v1.json')).toBe(protocolDescriptor(PACK));
    expect(JSON.parse(file('protocol/orvenna-terminal-v1.json'))).toEqual({
      format: 'rovaline/serial-protocol@1',
      id: 'orvenna-terminal',
      version: '1.0.0',
      implementation: { entry: 'protocol/orvenna-terminal-v1.mjs', sha256: digestText(PACK) },
      operations: { 'config.read': { modes: ['request-response'] } },
    });
  });
});

describe('automation catalogue', () => {
  const catalog = parseYaml(file(CATALOG_PATH)) as Obj;

  it('is block YAML with every text in double quotes', () => {
    const lines = file(CATALOG_PATH).trimEnd().split('\n');
    const line = /^( {2})*(-|- ("(?:[^"\\]|\\.)*"|-?\d+(?:\.\d+)?|true|false|null|\{\}|\[\])|[A-Za-z0-9_.]+:|[A-Za-z0-9_.]+: ("(?:[^"\\]|\\.)*"|-?\d+(?:\.\d+)?|true|false|null|\{\}|\[\]))$/;
    const bad = lines.filter((l) => !line.test(l));
    expect(bad).toEqual([]);
    expect(catalog.format).toBe('rovaline/catalog@1');
    expect(catalog.recipes).toEqual({});
  });

  it('names the device target with the descriptor digest', () => {
    expect(catalog.targets.device).toEqual({
      driver: 'serial',
      resourceFrom: 'profile.resources.terminal',
      protocol: { id: 'orvenna-terminal', version: '1.0.0', descriptor: 'protocol/orvenna-terminal-v1.json', sha256: digestText(file('protocol/orvenna-terminal-v1.json')) },
    });
  });

  it('reports its counts', () => {
    const report = JSON.parse(file(REPORT));
    expect(report.itemCount).toBe(Object.keys(catalog.items).length);
    expect(report.targetCount).toBe(2);
    expect(manifest.items).toHaveLength(report.itemCount);
  });

  it('derives a parameter with its restrictions from the registry', () => {
    expect(catalog.items['lorawan.ack'].support.products).toHaveLength(26);
    expect(catalog.items['lorawan.ack'].support.products).not.toContain('Sos');
    expect(catalog.items['script.slot_9.hex'].support.products).toEqual(['Dtu', 'DtuLow', 'DtuPa']);
    expect(catalog.items['script.slot_8.hex'].support.products).toEqual(['Dtu', 'DtuM6', 'DtuM6P', 'DtuLow', 'DtuPa']);
    expect(catalog.items['uart.power_wait_time'].support.products).not.toContain('DtuM6');
    expect(catalog.items['bluetooth.power'].parameter).toEqual({ enum: [-17, -14, -11, -9, -6, -4, 0, 1, 3, 5, 8] });
    expect(catalog.items['lorawan.dev_eui'].parameter).toEqual({ string: { minLength: 16, maxLength: 16, pattern: '^[0-9A-Fa-f]{16}$' } });
    expect(catalog.items['lorawan.dev_eui'].support).toBeUndefined();
    // Limits the device types disagree on are left out.
    expect(catalog.items['sensor.temp.up'].parameter).toEqual({ number: { unit: '°C' } });
    expect(catalog.items['sensor.pressure.up'].parameter).toBe('number');
    expect(catalog.items['sensor.pm25.up'].parameter).toEqual({ number: { min: 0, unit: 'μg/m³' } });
    expect(catalog.items['sensor.light.up'].parameter).toEqual({ number: { min: 0, max: 200000, unit: 'lux' } });
  });

  it('applies dialog parameters from the overview and verifies readbacks on the device', () => {
    expect(catalog.items['lorawan.adr']).toMatchObject({
      surface: 'dialog.lorawan_more',
      verify: { observation: 'lorawan.adr.readback', comparator: 'equals' },
      verifyOn: 'device',
      configuration: { path: 'dialog.lorawan_more', applyAt: 'terminal.config.overview', verifyAt: 'dialog.lorawan_more' },
      recovery: { default: 'restore', snapshot: 'lorawan.adr.readback', restore: 'lorawan.adr', verify: 'lorawan.adr.readback' },
    });
    expect(catalog.items['lorawan.channel'].recovery).toEqual({ default: 'keep', allowed: ['keep'], always: true });
  });
});

describe('once the script mode chips and the RTU event panel are on the page', () => {
  const full = generateHarnessFiles(FieldRegistry, PACK, new Set());
  const catalog = parseYaml(full.get(CATALOG_PATH)!) as Obj;
  const params = JSON.parse(full.get(PARAMETER_MANIFEST)!) as Obj;

  it('lists their surfaces, actions and parameters', () => {
    const kinds = Object.values(catalog.items).map((i: any) => ('action' in i ? 'action' : 'observation' in i ? 'observation' : 'parameter'));
    expect({ action: kinds.filter((k) => k === 'action').length, observation: kinds.filter((k) => k === 'observation').length }).toEqual({ action: 47, observation: 57 });
    expect(Object.keys(catalog.targets.desktop.surfaces)).toHaveLength(24);
    expect(Object.keys(catalog.targets.desktop.surfaces).slice(-16, -13)).toEqual(['script.slot_1.hex_mode', 'script.slot_10.hex_mode', 'script.slot_11.hex_mode']);
    expect(catalog.items['script.slot_4.hex']).toMatchObject({
      surface: 'script.slot_4.hex_mode',
      configuration: { path: 'script.slot_4.hex_mode', applyAt: 'script.slot_4.hex_mode', verifyAt: 'script.slot_4.hex_mode' },
    });
    expect(catalog.items['script.slot_12.mode.ascii']).toMatchObject({
      complete: { observation: 'script.slot_12.hex_mode.access', becomes: 'closed', timeout: '10s' },
      support: { platforms: ['windows', 'macos'], products: ['Dtu', 'DtuLow', 'DtuPa'] },
    });
    expect(catalog.items['rtu.event_config.configure']).toMatchObject({ do: { operation: 'rtu.event-config.v1' }, risk: 'medium', approval: 'required' });
    expect(params.parameters.find((p: Obj) => p.id === 'rtu.event_config').ui.control).toEqual({
      adapter: 'rtu.event-config.v1',
      kind: 'custom',
      locator: { testId: 'rv-parameter--rtu.event_config' },
    });
  });

  it('keeps a digest chain that verifies', () => {
    expect(checkDigestChain((p) => full.get(p) ?? readCommitted(p))).toEqual([]);
  });
});

describe('compiled manifest', () => {
  it('sorts items and surfaces by id in character order', () => {
    const ids = manifest.items.map((i: Obj) => i.id);
    expect(ids).toEqual([...ids].sort((a: string, b: string) => (a < b ? -1 : 1)));
    expect(ids.indexOf('script.slot_10.hex')).toBeLessThan(ids.indexOf('script.slot_2.hex'));
    const surfaces = manifest.targets[0].surfaces.map((s: Obj) => s.id);
    expect(surfaces).toEqual([...surfaces].sort((a: string, b: string) => (a < b ? -1 : 1)));
  });

  it('addresses the scan-pending state by its test id and the dialog by its test id', () => {
    expect(item('terminal.home.scan.pending')).toMatchObject({
      kind: 'observation',
      surface: 'terminal.home',
      support: { platforms: ['macos'], products: [], firmware: null },
      outputSchema: { enum: ['ready', 'busy'] },
      binding: {
        operation: 'read',
        read: 'state',
        locator: { strategy: 'test-id', value: 'rv-observation--terminal.home.scan-pending', scope: null, stability: 'stable' },
        extract: null,
      },
      completion: { mode: 'snapshot' },
    });
    const testIds = manifest.items.filter((i: Obj) => i.binding.locator?.strategy === 'test-id').map((i: Obj) => i.id);
    expect(testIds).toEqual(['terminal.home.scan.pending']);
    const dialog = manifest.targets[0].surfaces.find((s: Obj) => s.id === 'dialog.lorawan_more');
    expect(dialog.locator).toEqual({ strategy: 'test-id', value: 'config-lorawan-more-dialog', scope: null, stability: 'stable' });
  });

  it.each([
    ['terminal.config.actions.open', { mode: 'immediate' }],
    [
      'terminal.config.write',
      {
        mode: 'observation',
        observation: 'terminal.config.operation',
        success: { from: 'ready', through: 'busy', to: 'succeeded' },
        failure: ['failed', 'cancelled'],
        correlateBy: 'operationId',
        timeoutMs: 30000,
      },
    ],
    [
      'terminal.home.serial.candidate.open_config',
      { mode: 'observation', observation: 'terminal.config.access', success: 'open', failure: [], correlateBy: 'none', timeoutMs: 60000 },
    ],
  ])('compiles the completion of %s', (id, completion) => {
    expect(item(id).completion).toEqual(completion);
  });

  it('gives every parameter the completion of the write action', () => {
    const write = item('terminal.config.write').completion;
    const parameters = manifest.items.filter((i: Obj) => i.kind === 'parameter');
    expect(parameters.every((p: Obj) => JSON.stringify(p.completion) === JSON.stringify(write))).toBe(true);
  });

  it('compiles the entry action with its serial-path match and its evidence', () => {
    expect(item('terminal.home.serial.candidate.open_config')).toMatchObject({
      target: 'com.ov.ovtools#desktop',
      inputSchema: { type: 'object', properties: { previousConnection: { enum: ['connected', 'disconnected'] } } },
      binding: {
        operation: 'invoke',
        invoke: 'terminal.home.serial.candidate.open_config',
        locator: { resourceMatch: { resourceRef: 'profile.resources.terminal', attribute: 'data-serial-path', property: 'path' } },
      },
      evidence: { level: 'enhanced', before: ['terminal.home.connection'], during: [], after: ['terminal.config.connection'], onFailure: ['screenshot', 'adapter-log'] },
    });
  });

  it('compiles a parameter verified on the device with its access hand-over', () => {
    expect(item('lorawan.sf')).toMatchObject({
      verification: { mode: 'observation', observation: 'lorawan.sf.readback', comparator: 'equals', independent: true },
      lifecycle: {
        accessHandoff: {
          resourceRef: 'profile.resources.terminal',
          release: { action: 'terminal.config.disconnect', waitFor: 'terminal.config.connection', expected: 'disconnected', timeoutMs: 30000 },
          reacquire: { action: 'terminal.config.connect', waitFor: 'terminal.config.connection', expected: 'connected', timeoutMs: 30000 },
        },
        cleanup: { always: true },
      },
      binding: { operation: 'read-write', read: 'lorawan.sf.read', write: 'lorawan.sf.write' },
    });
    expect(item('lorawan.channel')).toMatchObject({
      control: { rangeParts: ['start', 'end'] },
      inputSchema: { type: 'array', items: { type: 'number', minimum: 0, maximum: 96 }, minItems: 2, maxItems: 2 },
      recovery: { mode: 'policy', default: 'keep', allowed: ['keep'], restore: null, restoreBinding: null },
    });
    expect(item('lorawan.tx_power.readback').binding).toEqual({ operation: 'read', read: 'config.read', locator: null, extract: '/lorawan/tx_power' });
  });

  it('compiles an item without recovery to none', () => {
    expect(item('terminal.config.operation').recovery).toEqual({
      mode: 'none',
      default: 'none',
      allowed: ['none'],
      snapshot: null,
      restore: null,
      restoreBinding: null,
      reentry: 'none',
      verify: null,
      always: true,
    });
  });
});

describe('parameter manifest', () => {
  it('sorts the keys of every object and the parameters by id', () => {
    const text = file(PARAMETER_MANIFEST);
    const sorted = (v: unknown): boolean =>
      Array.isArray(v) ? v.every(sorted) : v && typeof v === 'object' ? Object.keys(v).join() === Object.keys(v).sort().join() && Object.values(v).every(sorted) : true;
    expect(sorted(JSON.parse(text))).toBe(true);
    expect(text.startsWith('{\n  "$schema": ')).toBe(true);
    const ids = parameterManifest.parameters.map((p: Obj) => p.id);
    expect(ids).toEqual([...ids].sort());
  });

  it('gives every parameter the same completion', () => {
    expect(PARAMETER_COMPLETION).toEqual({
      correlateBy: 'data-operation-id',
      failureWhen: { attribute: 'data-result', equals: 'failed' },
      startWhen: { attribute: 'data-state', equals: 'busy' },
      state: 'terminal.config.operation',
      successWhen: { attribute: 'data-result', equals: 'succeeded' },
      timeoutMs: 30000,
    });
    expect(parameterManifest.parameters.every((p: Obj) => JSON.stringify(p.completion) === JSON.stringify(PARAMETER_COMPLETION))).toBe(true);
  });

  it('describes the channel range by its two parts', () => {
    expect(parameter('lorawan.channel')).toMatchObject({
      labelKey: 'group.lorawan_rf_params',
      risk: 'disconnecting',
      ui: {
        control: {
          kind: 'range',
          parts: {
            start: { aliases: ['config-field-lorawan-channel-start'], testId: 'rv-parameter--lorawan.channel--start' },
            end: { aliases: ['config-field-lorawan-channel-end'], testId: 'rv-parameter--lorawan.channel--end' },
          },
        },
        navigation: [{ kind: 'section', target: 'terminal.config.overview' }],
      },
      valueSchema: {
        additionalProperties: false,
        properties: { end: { maximum: 96, minimum: 0, type: 'number' }, start: { maximum: 96, minimum: 0, type: 'number' } },
        required: ['start', 'end'],
        type: 'object',
        'x-constraints': [{ left: '$.start', operator: 'lessThanOrEqual', right: '$.end' }],
      },
      verification: { externalReadback: 'required' },
    });
    expect(parameter('lorawan.channel').ui.control.locator).toBeUndefined();
  });

  it.each([
    ['lorawan.dev_eui', { kind: 'hex', locator: { aliases: ['config-field-lorawan-dev_eui'], testId: 'rv-parameter--lorawan.dev_eui' } }, { type: 'string', minLength: 16, maxLength: 16, pattern: '^[0-9A-Fa-f]{16}$' }],
    ['uart.cfg.slot_1.baud', { kind: 'enum', locator: { aliases: ['config-field-uart-cfg[1]-baud'], testId: 'rv-parameter--uart.cfg.slot_1.baud' } }, { type: 'number', enum: [16, 17, 18, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11], default: 11 }],
    ['script.slot_0.period', { kind: 'number' }, { type: 'number', minimum: 1, maximum: 86400, 'x-unit': 's' }],
    ['bluetooth.broadcast_cycle', { kind: 'enum' }, { type: 'number', enum: [200, 500, 1000, 1500, 2000, 2500, 3000, 4000, 5000], default: 1000 }],
    ['bluetooth.name', { kind: 'text' }, { type: 'string', minLength: 32, maxLength: 32, pattern: '^[0-9A-Fa-f]{32}$', default: '', minimum: 1, maximum: 16 }],
    ['uart.wait_delay', { kind: 'number' }, { type: 'number', default: 100, 'x-unit': 'ms', minLength: 4, maxLength: 4, pattern: '^[0-9A-Fa-f]{4}$' }],
    ['lorawan.bw', { kind: 'enum' }, { type: 'number', enum: [125, 250, 500], 'x-unit': 'kHz' }],
    ['lorawan.activate', { kind: 'enum' }, { type: 'boolean', enum: [false, true] }],
    ['info.debug.state1', { kind: 'boolean' }, { type: 'boolean', enum: [false, true] }],
    ['script.slot_3.hex', { kind: 'custom' }, { type: 'string', minLength: 80, maxLength: 80, pattern: '^[0-9A-Fa-f]{80}$' }],
    ['script.slot_3.port', { kind: 'enum' }, { type: 'string' }],
  ])('describes %s', (id, control, schema) => {
    expect(parameter(id).ui.control).toMatchObject(control);
    expect(parameter(id).valueSchema).toEqual(schema);
  });

  it('marks the sensor readings read-only', () => {
    expect(parameter('sensor.temp.value')).toMatchObject({
      access: 'read-only',
      apply: { action: null, idempotent: true, strategy: 'deferred' },
      risk: 'read',
      valueSchema: { type: 'number' },
      verification: { externalReadback: 'unavailable' },
    });
    expect(parameter('sensor.trigger')).toMatchObject({ access: 'read-only', valueSchema: { type: 'boolean' }, ui: { control: { kind: 'boolean' } } });
    expect(parameterManifest.parameters.filter((p: Obj) => p.access === 'read-only')).toHaveLength(20);
  });

  it.each([
    ['event.mode', ['Sos'], false],
    ['event.sostimeout', ['Sos'], true],
    ['bluetooth.power', [], false],
    ['uart.cfg.slot_0.stop', [], false],
    ['script.slot_12.period', ['Dtu', 'DtuM6', 'DtuM6P', 'DtuLow', 'DtuPa'], true],
    ['sensor.ph.up', ['ResidualChlorine'], true],
  ])('gives %s its device types and discovery', (id, deviceTypes, runtimeDiscovery) => {
    expect(parameter(id).support).toEqual({ deviceTypes, runtimeDiscovery });
  });

  it('lists the page, sections, state and actions with their locators', () => {
    expect(parameterManifest.pages).toEqual([{ id: 'terminal.config', locator: { aliases: ['desktop-config-page'], testId: 'rv-page--terminal.config' } }]);
    expect(parameterManifest.sections.map((s: Obj) => s.locator.testId)).toEqual([
      'rv-section--terminal.config.app',
      'rv-section--terminal.config.ext',
      'rv-section--terminal.config.overview',
      'rv-section--terminal.config.script',
    ]);
    expect(parameterManifest.states).toEqual([
      { id: 'terminal.config.operation', locator: { aliases: ['config-operation-ready', 'config-activity-mask'], testId: 'rv-state--terminal.config.operation' } },
    ]);
    expect(parameterManifest.actions.find((a: Obj) => a.id === 'terminal.restart')).toEqual({ id: 'terminal.restart', idempotent: false, locator: { testId: 'rv-action--terminal.restart' }, risk: 'disconnecting' });
  });

  it('has value schemas a JSON-schema validator compiles and applies', () => {
    const ajv = new Ajv({ strict: true, strictTypes: false, allErrors: true });
    ajv.addKeyword('x-unit');
    ajv.addKeyword('x-constraints');
    for (const p of parameterManifest.parameters) expect(() => ajv.compile(p.valueSchema), p.id).not.toThrow();
    const channel = ajv.compile(parameter('lorawan.channel').valueSchema);
    expect([channel({ start: 0, end: 7 }), channel({ start: 0, end: 97 }), channel({ start: 0, end: 7, extra: 1 }), channel({ start: 0 })]).toEqual([true, false, false, false]);
    const devEui = ajv.compile(parameter('lorawan.dev_eui').valueSchema);
    expect([devEui('0095690600012345'), devEui('00956906000123')]).toEqual([true, false]);
  });

  it('has compiled-manifest schemas a JSON-schema validator compiles', () => {
    const ajv = new Ajv({ strict: true, strictTypes: false });
    ajv.addKeyword('unit');
    ajv.addKeyword('step');
    for (const i of manifest.items) {
      expect(() => ajv.compile(i.inputSchema), i.id).not.toThrow();
      expect(() => ajv.compile(i.outputSchema), i.id).not.toThrow();
    }
  });
});
