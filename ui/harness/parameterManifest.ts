// The parameter manifest: the configuration page alone, its sections, operation state and actions,
// and every configuration parameter of the field registry with its locators, a JSON schema of its
// value and how a change is applied, completed and verified.

import type { RegistryTable } from '@/config/fieldTypes';
import { heartbeatItem } from '@/config/scriptFields';
import { describeParameter, toFieldAlias, toTestId } from '@/utils/ids';
import {
  DESKTOP_DRIVER,
  PENDING_UI,
  PRODUCT_ID,
  RTU_PRODUCTS,
  catalogParameters,
  isReadOnly,
  labelKeyOf,
  productNames,
  readbackOf,
  type Json,
  type UiPart,
} from './catalog';
import { agreed, fieldType, publishedBounds, registryParameters, staticOptions, unitOf, type Placement, type RegistryParameter } from './registryParameters';

type Obj = { [key: string]: Json };

/** The product build the manifest describes; its generator is not the catalogue's. */
export const MANIFEST_PRODUCT_VERSION = '26.8.37-1';
export const MANIFEST_SCHEMA_URL = 'https://schemas.rovaline.example/ovtools-parameter-manifest/v1.json';

/** Fields of the catalogue's build that the manifest's build does not carry. */
const NOT_IN_MANIFEST = new Set(['device_config.slots.slot_0', 'lorawan.freq_mode', 'uart.transparent_enable']);
/**
 * Fields the manifest's build lists that the catalogue's does not, walked like a registry table: the
 * payload and port of slot 0, the heartbeat packet, which the device builds itself here.
 */
const MANIFEST_ONLY_FIELDS: RegistryTable = {
  heartbeat: { _group: { tabGroup: 'app' }, script: heartbeatItem.script, port: heartbeatItem.port },
};
/** Device types the manifest's build leaves out of a field: it sets no collection period on the alarm. */
const TYPES_NOT_IN_MANIFEST: Readonly<Record<string, readonly string[]>> = { 'sensor.collect_period': ['SoundLightAlarm'] };
/** Parameters whose controls appear only once the connected device says so. */
const RUNTIME_DISCOVERY = new Set([
  'event.sostimeout', 'extend.fast', 'extend.sleep', 'info.region', 'lorawan.ack', 'lorawan.app_key', 'lorawan.app_s_key', 'lorawan.bw',
  'lorawan.cast_mode', 'lorawan.channel', 'lorawan.dev_addr', 'lorawan.multicast.addr', 'lorawan.multicast.appskey', 'lorawan.multicast.channel',
  'lorawan.multicast.id', 'lorawan.multicast.nwskey', 'lorawan.multicast.sf', 'lorawan.multicast.tx_schedule.delay_ms', 'lorawan.nb_trials',
  'lorawan.nw_s_key', 'lorawan.rx2.channel', 'lorawan.rx2.sf', 'lorawan.sf', 'rtu.event_config',
]);
const discoveredAtRunTime = (id: string) => RUNTIME_DISCOVERY.has(id) || id.startsWith('script.') || id.startsWith('sensor.');

const locator = (testId: string, aliases: string[] = []): Obj => ({ ...(aliases.length ? { aliases } : {}), testId });

const SECTION_OF: Readonly<Record<Placement, string>> = {
  overview: 'terminal.config.overview',
  lorawan_more: 'terminal.config.overview',
  app: 'terminal.config.app',
  ext: 'terminal.config.ext',
};
const SECTIONS = ['terminal.config.app', 'terminal.config.ext', 'terminal.config.overview', 'terminal.config.script'];

const ACTIONS: ReadonlyArray<{ id: string; idempotent: boolean; aliases: string[]; risk: string }> = [
  { id: 'terminal.config.read', idempotent: true, aliases: ['config-read'], risk: 'read' },
  { id: 'terminal.config.connect', idempotent: false, aliases: ['config-connect'], risk: 'normal' },
  { id: 'terminal.config.write', idempotent: false, aliases: ['config-write', 'config-write-pending'], risk: 'normal' },
  { id: 'terminal.config.disconnect', idempotent: true, aliases: ['config-disconnect'], risk: 'disconnecting' },
  { id: 'terminal.restart', idempotent: false, aliases: [], risk: 'disconnecting' },
  { id: 'dialog.lorawan_more.open', idempotent: true, aliases: ['config-lorawan-more'], risk: 'read' },
  { id: 'dialog.lorawan_more.close', idempotent: true, aliases: ['config-lorawan-more-close'], risk: 'read' },
];

export const PARAMETER_COMPLETION: Obj = {
  correlateBy: 'data-operation-id',
  failureWhen: { attribute: 'data-result', equals: 'failed' },
  startWhen: { attribute: 'data-state', equals: 'busy' },
  state: 'terminal.config.operation',
  successWhen: { attribute: 'data-result', equals: 'succeeded' },
  timeoutMs: 30000,
};

const hexSchema = (digits: number): Obj => ({ type: 'string', minLength: digits, maxLength: digits, pattern: `^[0-9A-Fa-f]{${digits}}$` });
const typeOfValues = (values: Json[]): string => (values.every((v) => typeof v === 'boolean') ? 'boolean' : typeof values[0] === 'string' ? 'string' : 'number');

function bounds(p: RegistryParameter): Obj {
  const out: Obj = {};
  const { min, max } = publishedBounds(p);
  if (min !== undefined) out.minimum = min;
  if (max !== undefined) out.maximum = max;
  return out;
}

function withCommon(p: RegistryParameter, schema: Obj): Obj {
  const unit = unitOf(p);
  const def = agreed(p, 'defaultValue');
  return { ...schema, ...(def !== undefined ? { default: def as Json } : {}), ...(unit !== undefined ? { 'x-unit': unit } : {}) };
}

/** The control kind and JSON schema of a parameter's value. */
function valueOf(p: RegistryParameter): { kind: string; schema: Obj } {
  const def = p.defs[0];
  if (p.parts) {
    const bound = { type: 'number', ...bounds(p) };
    return {
      kind: 'range',
      schema: {
        type: 'object',
        properties: { start: bound, end: bound },
        required: ['start', 'end'],
        additionalProperties: false,
        'x-constraints': [{ left: '$.start', operator: 'lessThanOrEqual', right: '$.end' }],
      },
    };
  }
  switch (fieldType(p)) {
    case 'hex':
      return { kind: 'hex', schema: withCommon(p, hexSchema((def.size ?? 0) * 2)) };
    case 'card':
      return { kind: 'custom', schema: withCommon(p, hexSchema((def.size ?? 0) * 2)) };
    case 'text':
      // The text's bounds in bytes stand beside its bounds in hex digits.
      return { kind: 'text', schema: { ...withCommon(p, def.size ? hexSchema(def.size * 2) : { type: 'string' }), default: '', ...(def.size ? { minimum: 1, maximum: def.size } : {}) } };
    case 'switch': {
      const values = staticOptions(def)?.map((o) => o.value as Json);
      return { kind: 'boolean', schema: withCommon(p, { type: 'boolean', ...(values ? { enum: values } : {}) }) };
    }
    case 'select':
    case 'toggle': {
      const values = staticOptions(def)?.map((o) => o.value as Json);
      if (values) return { kind: 'enum', schema: withCommon(p, { type: typeOfValues(values), enum: values }) };
      const readback = readbackOf(p.id)?.type;
      return { kind: 'enum', schema: withCommon(p, { type: typeof readback === 'string' ? readback : 'string' }) };
    }
    default: {
      // A number the device packs into a fixed width is also described by that width in hex digits.
      const width: Obj = def.size ? { minLength: def.size * 2, maxLength: def.size * 2, pattern: `^[0-9A-Fa-f]{${def.size * 2}}$` } : {};
      return { kind: 'number', schema: withCommon(p, { type: 'number', ...bounds(p), ...width }) };
    }
  }
}

/** Keys of every object sorted in character order; lists keep theirs. */
export function sortKeys(value: Json): Json {
  if (Array.isArray(value)) return value.map(sortKeys);
  if (value === null || typeof value !== 'object') return value;
  return Object.fromEntries(
    Object.keys(value)
      .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
      .map((k) => [k, sortKeys(value[k])]),
  );
}

const REQUIRED_READBACK = new Set(['lorawan.ack', 'lorawan.adr', 'lorawan.channel', 'lorawan.sf', 'lorawan.tx_power']);

function manifestDeviceTypes(p: RegistryParameter): string[] {
  const left = TYPES_NOT_IN_MANIFEST[p.id] ?? [];
  return p.ownTypes ? productNames(p.ownTypes).filter((t) => !left.includes(t)) : [];
}

function parameterEntry(p: RegistryParameter): Obj {
  const readOnly = isReadOnly(p);
  const { kind, schema } = valueOf(p);
  const descriptor = describeParameter(p.dataPath);
  const control: Obj = p.parts
    ? {
        kind,
        parts: {
          start: locator(toTestId('parameter', p.id, 'start'), [toFieldAlias(p.parts.start)]),
          end: locator(toTestId('parameter', p.id, 'end'), [toFieldAlias(p.parts.end)]),
        },
      }
    : { kind, locator: locator(descriptor.testId, descriptor.aliases) };
  return {
    access: readOnly ? 'read-only' : 'read-write',
    apply: readOnly ? { action: null, idempotent: true, strategy: 'deferred' } : { action: 'terminal.config.write', idempotent: false, strategy: 'explicit-action' },
    completion: PARAMETER_COMPLETION,
    id: p.id,
    labelKey: labelKeyOf(p) ?? p.id,
    lifecycle: { activation: p.id === 'lorawan.adr' ? 'next-cycle' : 'immediate', reconnectRequired: false, rereadAfterApply: true, restartAction: null },
    revision: 1,
    risk: readOnly ? 'read' : p.id === 'lorawan.channel' ? 'disconnecting' : 'normal',
    support: { deviceTypes: manifestDeviceTypes(p), runtimeDiscovery: discoveredAtRunTime(p.id) },
    ui: { control, navigation: [{ kind: 'section', target: SECTION_OF[p.placement] }], page: 'terminal.config' },
    valueSchema: schema,
    verification: { comparison: 'exact', externalReadback: readOnly ? 'unavailable' : REQUIRED_READBACK.has(p.id) ? 'required' : 'recommended', uiReadable: true },
  };
}

/** The RTU event panel is edited as a whole by the harness adapter of that name. */
function rtuEventConfigEntry(): Obj {
  return {
    access: 'read-write',
    apply: { action: 'terminal.config.write', idempotent: false, strategy: 'explicit-action' },
    completion: PARAMETER_COMPLETION,
    id: 'rtu.event_config',
    labelKey: 'desktop.modules.rtuEventConfig.title',
    lifecycle: { activation: 'immediate', reconnectRequired: false, rereadAfterApply: true, restartAction: null },
    revision: 1,
    risk: 'normal',
    support: { deviceTypes: RTU_PRODUCTS, runtimeDiscovery: true },
    ui: {
      control: { adapter: 'rtu.event-config.v1', kind: 'custom', locator: locator(toTestId('parameter', 'rtu.event_config')) },
      navigation: [{ kind: 'section', target: 'terminal.config.script' }],
      page: 'terminal.config',
    },
    valueSchema: { type: 'object' },
    verification: { comparison: 'exact', externalReadback: 'recommended', uiReadable: true },
  };
}

export function buildParameterManifest(registry: RegistryTable, pending: ReadonlySet<UiPart> = PENDING_UI): Json {
  const parameters = [...catalogParameters(registry).filter((p) => !NOT_IN_MANIFEST.has(p.id)), ...registryParameters(MANIFEST_ONLY_FIELDS)].map(parameterEntry);
  if (!pending.has('rtuEventPanel')) parameters.push(rtuEventConfigEntry());
  parameters.sort((a, b) => (String(a.id) < String(b.id) ? -1 : 1));

  return sortKeys({
    $schema: MANIFEST_SCHEMA_URL,
    actions: ACTIONS.map((a) => ({ id: a.id, idempotent: a.idempotent, locator: locator(toTestId('action', a.id), a.aliases), risk: a.risk })),
    application: {
      automation: { contractVersion: '1.0.0', driver: DESKTOP_DRIVER },
      id: PRODUCT_ID,
      name: 'OVTools',
      platforms: ['macos', 'windows'],
      version: MANIFEST_PRODUCT_VERSION,
    },
    compatibility: { minimumRovalineContract: '1.0.0' },
    events: [],
    generator: { name: 'ovtools-rovaline-manifest', version: '1.0.0' },
    manifestId: 'com.ov.ovtools.parameters',
    pages: [{ id: 'terminal.config', locator: locator(toTestId('page', 'terminal.config'), ['desktop-config-page']) }],
    parameters,
    schemaVersion: '1.0.0',
    sections: SECTIONS.map((id) => ({ id, locator: locator(toTestId('section', id)) })),
    states: [{ id: 'terminal.config.operation', locator: locator(toTestId('state', 'terminal.config.operation'), ['config-operation-ready', 'config-activity-mask']) }],
  });
}
