// The automation catalogue: what the outside harness may open, press, read and set on the desktop
// and on the device. Surfaces, actions and observations are the tables below; the parameters come
// from the field registry, so the catalogue follows the forms. Entries whose controls the page does
// not publish yet wait in `PENDING_UI` and appear once their part lands and leaves that set.

import { Command, DeviceType, rtuDeviceTypes } from '../protocol';
import { field, type FieldDefinition, type RegistryTable } from '@/config/fieldTypes';
import { resolveOptions, resolveText } from '@/config/registryWalk';
import zh from '@/i18n/locales/zh.json';
import { fieldType, publishedBounds, registryParameters, staticOptions, unitOf, type Placement, type RegistryParameter } from './registryParameters';

export const PRODUCT_ID = 'com.ov.ovtools';
/** The product build the harness data describes; not the application's own version. */
export const CATALOG_PRODUCT_VERSION = '26.10.12-1625';
export const CATALOG_FORMAT = 'rovaline/catalog@1';
export const DESKTOP_DRIVER = 'webkitgtk-webdriver';
export const RESOURCE_REF = 'profile.resources.terminal';
export const PROTOCOL_DESCRIPTOR = 'protocol/orvenna-terminal-v1.json';
export const PROTOCOL_PACK = 'protocol/orvenna-terminal-v1.mjs';

/** Parts of the page whose harness controls are not there yet; entries that need one are left out. */
export type UiPart = 'scriptModeChips' | 'rtuEventPanel';
export const PENDING_UI: ReadonlySet<UiPart> = new Set<UiPart>([]);

const PLATFORMS = ['windows', 'macos'];
const SLOTS = Array.from({ length: 16 }, (_, i) => i + 1);
/** Slot ids in text order, as the catalogue lists them (1, 10, ..., 16, 2, ..., 9). */
const SLOTS_TEXT_ORDER = [...SLOTS].sort((a, b) => String(a).localeCompare(String(b)));

/** The order in which device types are listed. */
const PRODUCT_ORDER = [
  'AirIntegrated', 'At', 'Bh1750', 'Ch2o', 'Distance', 'DoorMagnet', 'Ds18b20', 'Dtu', 'DtuM6', 'DtuM6P', 'DtuLow', 'DtuPa', 'Fan',
  'InfraredCircle', 'InfraredRect', 'Kyi2c', 'Pm2510', 'Pt100', 'ResidualChlorine', 'Q117', 'RtuK31', 'RtuK31Pa', 'RtuK32', 'RtuK33',
  'RtuK34', 'RtuK34Pa', 'Sht3x', 'Smoke', 'Soil', 'Sos', 'SoundLightAlarm', 'SwitchPanel', 'WaterLeak',
];
const typeName = (code: number) => (DeviceType as unknown as Record<number, string>)[code];
export const productNames = (codes: readonly number[]): string[] =>
  codes.map(typeName).sort((a, b) => PRODUCT_ORDER.indexOf(a) - PRODUCT_ORDER.indexOf(b));
/** The RTU event panel lists its types in code order. */
export const RTU_PRODUCTS = [...rtuDeviceTypes].sort((a, b) => a - b).map(typeName);

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
type Obj = { [key: string]: Json };

// ---- the tables ----

const sid = (semanticId: string): Obj => ({ semanticId });
const serialPathMatch: Obj = { resourceFrom: RESOURCE_REF, attribute: 'data-serial-path', field: 'path' };
const sidOnPort = (semanticId: string): Obj => ({ semanticId, resourceMatch: serialPathMatch });

interface SurfaceRow {
  id: string;
  kind: 'page' | 'section' | 'dialog';
  parent?: string;
  at: Obj;
  readyWhen?: string;
  access?: { observation: string; open: string; close?: string };
  needs?: UiPart;
}

const SURFACES: readonly SurfaceRow[] = [
  { id: 'terminal.desktop', kind: 'page', at: sid('terminal.desktop') },
  { id: 'terminal.home', kind: 'page', at: sid('terminal.home'), readyWhen: 'terminal.home.ready' },
  { id: 'terminal.config', kind: 'page', at: sid('terminal.config'), access: { observation: 'terminal.config.access', open: 'terminal.home.serial.candidate.open_config' } },
  ...(['app', 'ext', 'overview'] as const).map(
    (s): SurfaceRow => ({
      id: `terminal.config.${s}`,
      kind: 'section',
      parent: 'terminal.config',
      at: sid(`terminal.config.${s}`),
      access: { observation: `terminal.config.${s}.access`, open: `terminal.config.${s}.open` },
    }),
  ),
  { id: 'terminal.config.script', kind: 'section', parent: 'terminal.config', at: sid('terminal.config.script') },
  {
    id: 'dialog.lorawan_more',
    kind: 'dialog',
    parent: 'terminal.config.overview',
    at: { testId: 'config-lorawan-more-dialog' },
    access: { observation: 'dialog.lorawan_more.access', open: 'dialog.lorawan_more.open', close: 'dialog.lorawan_more.close' },
  },
  ...SLOTS_TEXT_ORDER.map(
    (n): SurfaceRow => ({
      id: `script.slot_${n}.hex_mode`,
      kind: 'section',
      parent: 'terminal.config.app',
      at: sid(`script.slot_${n}.hex`),
      access: { observation: `script.slot_${n}.hex_mode.access`, open: `script.slot_${n}.mode.hex` },
      needs: 'scriptModeChips',
    }),
  ),
];

type Completion =
  | 'immediate'
  | { observation: string; becomes?: string; transition?: { from: string; through: string; to: string }; failsWhen?: string[]; correlateBy?: 'operationId'; timeout: string };

interface ActionRow {
  id: string;
  name: string;
  surface: string;
  complete: Completion;
  permission: string;
  at?: Obj;
  idempotency?: 'idempotent' | 'conditional' | 'non-idempotent';
  previousConnection?: boolean;
  operationId?: boolean;
  risk?: 'low' | 'medium';
  approval?: 'none' | 'required';
  evidence?: Obj;
  recovery?: Obj;
  support?: Obj;
  do?: Json;
  needs?: UiPart;
}

const ON_FAILURE = ['screenshot', 'adapter-log'];
const OPERATION_FAILS = ['failed', 'cancelled'];
const KEEP: Obj = { default: 'keep', allowed: ['keep'], always: true };
const enhancedEntry: Obj = { level: 'enhanced', redact: ['secret'], before: ['terminal.home.connection'], after: ['terminal.config.connection'], onFailure: ON_FAILURE };
const onFailureOnly: Obj = { level: 'standard', redact: ['secret'], onFailure: ON_FAILURE };
const operationRun = (observation: string, timeout: string): Completion => ({
  observation,
  transition: { from: 'ready', through: 'busy', to: 'succeeded' },
  failsWhen: OPERATION_FAILS,
  correlateBy: 'operationId',
  timeout,
});
const operationEnd = (observation: string, timeout: string): Completion => ({ observation, becomes: 'succeeded', failsWhen: OPERATION_FAILS, correlateBy: 'operationId', timeout });
const accessBecomes = (observation: string, state: 'open' | 'closed', timeout = '10s'): Completion => ({ observation, becomes: state, timeout });
const dtuSupport = (codes: readonly number[]): Obj => ({ platforms: PLATFORMS, products: productNames(codes) });

function actionRows(slotProducts: (slot: number) => readonly number[]): ActionRow[] {
  return [
    {
      id: 'terminal.home.serial.candidate.open_config',
      name: '打开串口候选设备的配置页',
      surface: 'terminal.home',
      at: sidOnPort('terminal.home.serial.candidate.open_config'),
      complete: accessBecomes('terminal.config.access', 'open', '60s'),
      permission: 'terminal.home.serial.candidate.open_config',
      previousConnection: true,
      evidence: enhancedEntry,
    },
    {
      id: 'terminal.home.open_config',
      name: '安全模式下打开配置页',
      surface: 'terminal.home',
      complete: 'immediate',
      permission: 'terminal.home.open_config',
      idempotency: 'conditional',
      evidence: enhancedEntry,
      recovery: {
        default: 'keep',
        allowed: ['restore', 'keep'],
        snapshot: 'terminal.home.connection',
        restore: 'terminal.config.disconnect',
        restoreValue: { bindings: [{ from: 'snapshot', select: '', to: '/previousConnection' }] },
        verify: 'terminal.config.connection',
        always: true,
      },
    },
    { id: 'terminal.home.disconnect', name: '安全模式下断开串口', surface: 'terminal.home', complete: 'immediate', permission: 'terminal.home.disconnect', previousConnection: true, evidence: onFailureOnly },
    {
      id: 'terminal.config.connect',
      name: '连接设备',
      surface: 'terminal.config',
      complete: operationRun('terminal.config.operation', '30s'),
      permission: 'terminal.config.connect',
      operationId: true,
      evidence: { level: 'standard', redact: ['secret'], before: ['terminal.config.connection'], after: ['terminal.config.connection'], onFailure: ON_FAILURE },
    },
    { id: 'terminal.config.read', name: '读取设备配置', surface: 'terminal.config', complete: operationEnd('terminal.config.read.operation', '60s'), permission: 'terminal.config.read', operationId: true, evidence: onFailureOnly },
    {
      id: 'terminal.config.write',
      name: '写入设备配置',
      surface: 'terminal.config',
      complete: operationRun('terminal.config.operation', '30s'),
      permission: 'terminal.config.write',
      idempotency: 'conditional',
      operationId: true,
      evidence: { level: 'forensic', redact: ['secret'], before: ['target.snapshot'], after: ['target.snapshot'], onFailure: ON_FAILURE },
    },
    {
      id: 'terminal.config.disconnect',
      name: '重启设备并断开连接',
      surface: 'terminal.config',
      complete: operationEnd('terminal.config.disconnect.operation', '30s'),
      permission: 'terminal.config.disconnect',
      previousConnection: true,
      operationId: true,
      evidence: onFailureOnly,
    },
    {
      id: 'terminal.config.reboot',
      name: '重启设备',
      surface: 'terminal.config',
      at: sid('terminal.restart'),
      complete: { observation: 'terminal.home.ready', becomes: 'ready', timeout: '30s' },
      permission: 'terminal.config.reboot',
      idempotency: 'non-idempotent',
      evidence: onFailureOnly,
    },
    { id: 'terminal.config.actions.open', name: '打开设备操作菜单', surface: 'terminal.config', complete: 'immediate', permission: 'terminal.config.navigate' },
    ...(['overview', 'app', 'ext'] as const).map(
      (s): ActionRow => ({
        id: `terminal.config.${s}.open`,
        name: `切换到${{ overview: '概览', app: '应用', ext: '扩展' }[s]}分区`,
        surface: 'terminal.config',
        at: sid(`terminal.config.${s}`),
        complete: accessBecomes(`terminal.config.${s}.access`, 'open'),
        permission: 'terminal.config.navigate',
      }),
    ),
    { id: 'dialog.lorawan_more.open', name: '打开 LoRaWAN 高级配置', surface: 'terminal.config.overview', complete: accessBecomes('dialog.lorawan_more.access', 'open'), permission: 'terminal.config.navigate' },
    { id: 'dialog.lorawan_more.close', name: '关闭 LoRaWAN 高级配置', surface: 'dialog.lorawan_more', complete: accessBecomes('dialog.lorawan_more.access', 'closed'), permission: 'terminal.config.navigate' },
    {
      id: 'rtu.event_config.configure',
      name: '配置 RTU 事件',
      surface: 'terminal.config.script',
      at: sid('rtu.event_config'),
      do: { operation: 'rtu.event-config.v1' },
      complete: 'immediate',
      permission: 'rtu.event_config.configure',
      idempotency: 'conditional',
      risk: 'medium',
      approval: 'required',
      evidence: { level: 'enhanced', redact: ['secret'], onFailure: ON_FAILURE },
      recovery: {
        default: 'restore',
        allowed: ['restore'],
        snapshot: 'terminal.config.snapshot',
        restore: 'rtu.event_config.configure',
        restoreValue: { bindings: [{ from: 'snapshot', select: '', to: '' }] },
        verify: 'terminal.config.snapshot',
        always: true,
      },
      support: { platforms: ['windows'], products: RTU_PRODUCTS },
      needs: 'rtuEventPanel',
    },
    ...SLOTS.flatMap((n): ActionRow[] =>
      (['hex', 'ascii'] as const).map((mode) => ({
        id: `script.slot_${n}.mode.${mode}`,
        name: `脚本 ${n} 切换到 ${mode.toUpperCase()} 模式`,
        surface: 'terminal.config.app',
        complete: accessBecomes(`script.slot_${n}.hex_mode.access`, mode === 'hex' ? 'open' : 'closed'),
        permission: 'terminal.config.navigate',
        support: dtuSupport(slotProducts(n)),
        needs: 'scriptModeChips',
      })),
    ),
  ];
}

interface ObservationRow {
  id: string;
  name: string;
  description?: string;
  surface: string;
  type: Json;
  read?: Json;
  at?: Obj;
  support?: Obj;
}

const OPERATION_STATES = { enum: ['ready', 'busy', 'succeeded', 'failed', 'cancelled'] };
const ACCESS_STATES = { enum: ['open', 'closed', 'unknown'] };
const macOnly: Obj = { platforms: ['macos'] };

/** Readbacks of the device target: field, type, and the parameter they verify. */
const READBACKS: ReadonlyArray<{ id: string; param: string; name: string; type: Json }> = [
  { id: 'lorawan.ack.readback', param: 'lorawan.ack', name: '设备回读: ACK', type: 'boolean' },
  { id: 'lorawan.adr.readback', param: 'lorawan.adr', name: '设备回读: ADR', type: 'boolean' },
  { id: 'lorawan.sf.readback', param: 'lorawan.sf', name: '设备回读: 扩频因子', type: 'number' },
  { id: 'lorawan.tx_power.readback', param: 'lorawan.tx_power', name: '设备回读: 发射功率', type: { enum: Array.from({ length: 12 }, (_, i) => i * 2) } },
];
export const readbackOf = (paramId: string) => READBACKS.find((r) => r.param === paramId);

function observationRows(): ObservationRow[] {
  return [
    {
      id: 'terminal.home.ready',
      name: '首页就绪',
      description: '首页的串口监视已初始化且安全入口空闲; 不反映扫描、候选设备或连接',
      surface: 'terminal.home',
      type: { enum: ['ready', 'busy'] },
    },
    { id: 'terminal.home.connection', name: '首页串口连接状态', surface: 'terminal.home', type: { enum: ['connected', 'disconnected'] } },
    { id: 'terminal.home.scan.scheduled', name: '首页串口扫描已排期', surface: 'terminal.home', type: { enum: ['scheduled', 'idle'] }, support: macOnly },
    {
      id: 'terminal.home.scan.pending',
      name: '首页串口扫描进行中',
      surface: 'terminal.home',
      type: { enum: ['ready', 'busy'] },
      at: { testId: 'rv-observation--terminal.home.scan-pending' },
      support: macOnly,
    },
    { id: 'terminal.config.connection', name: '配置页连接状态', surface: 'terminal.config', type: { enum: ['connected', 'disconnected'] } },
    {
      id: 'terminal.config.pending_changes',
      name: '配置页未保存的修改',
      description: '"unknown" 不算作 "clean"',
      surface: 'terminal.config',
      type: { enum: ['clean', 'dirty', 'unknown'] },
      support: macOnly,
    },
    { id: 'terminal.config.operation', name: '配置页操作状态', surface: 'terminal.config', type: OPERATION_STATES },
    { id: 'terminal.config.active_tab', name: '配置页当前分区', surface: 'terminal.config', type: 'string' },
    {
      id: 'terminal.config.snapshot',
      name: '配置页的完整配置',
      surface: 'terminal.config',
      type: 'object',
      read: 'value',
      at: sid('terminal.config'),
      support: { platforms: ['windows'] },
    },
    { id: 'terminal.config.ui_draft.safe_subset', name: '配置页编辑中的安全子集', surface: 'terminal.config', type: 'object', read: 'value' },
    { id: 'terminal.config.read.operation', name: '读取配置操作状态', surface: 'terminal.desktop', type: OPERATION_STATES },
    { id: 'terminal.config.disconnect.operation', name: '重启并断开操作状态', surface: 'terminal.desktop', type: OPERATION_STATES },
    ...[
      ['terminal.config', '配置页'],
      ['terminal.config.overview', '概览分区'],
      ['terminal.config.app', '应用分区'],
      ['terminal.config.ext', '扩展分区'],
      ['dialog.lorawan_more', 'LoRaWAN 高级配置对话框'],
      ...SLOTS.map((n) => [`script.slot_${n}.hex_mode`, `脚本 ${n} 的 HEX 模式`]),
    ].map(([target, name]): ObservationRow => ({
      id: `${target}.access`,
      name: `${name}可访问状态`,
      surface: 'terminal.desktop',
      type: ACCESS_STATES,
      at: sidOnPort(`${target}.access`),
    })),
  ];
}

// ---- items from the registry ----

/**
 * Values of the device record that the catalogue's build lets the harness set though no form of this
 * one shows them, walked like a registry table: the frequency mode (item 26), beside the activation.
 */
export const CATALOG_ONLY_FIELDS: RegistryTable = {
  lorawanKey: {
    _group: { tabGroup: 'overview' },
    freq_mode: field({
      type: 'toggle',
      label: 'fields.lorawan.freq_mode',
      instruction: Command.Placeholder,
      dataPath: 'lorawan.freq_mode',
      options: [
        { value: false, label: 'OFF' },
        { value: true, label: 'ON' },
      ],
    }),
  },
};

/** The catalogue's parameters (and the sensor readings): the registry's, then the table above. */
export const catalogParameters = (registry: RegistryTable): RegistryParameter[] => [...registryParameters(registry), ...registryParameters(CATALOG_ONLY_FIELDS)];

type Messages = { [key: string]: string | Messages };
const messages = zh as Messages;

export function zhText(key: string | undefined): string | undefined {
  if (!key) return undefined;
  let node: string | Messages | undefined = messages;
  for (const segment of key.split('.')) node = typeof node === 'object' ? node[segment] : undefined;
  return typeof node === 'string' ? node : undefined;
}

/** The label key of a parameter: its field label, a range's group label, or what a label function gives. */
export function labelKeyOf(p: RegistryParameter): string | undefined {
  if (p.rangeLabel) return p.rangeLabel;
  const label = p.defs[0].label;
  return resolveText(label, {}, p.ownTypes?.[0] ?? 0);
}

/** A Chinese name: a sensor channel's values carry the channel name in front. */
function displayName(p: RegistryParameter): string {
  const key = labelKeyOf(p);
  const own = zhText(key) ?? key ?? p.id;
  if (/^sensor\.[a-z0-9_]+\.[a-z]+$/.test(p.id)) {
    const channel = p.groupLabels.at(-1);
    return `${zhText(channel) ?? channel ?? ''} ${own}`.trim();
  }
  const slot = /^(script|uart\.cfg)\.slot_(\d+)\./.exec(p.id);
  if (slot) return `${slot[1] === 'script' ? '脚本' : '串口'} ${slot[2]}: ${own}`;
  return own;
}

export const SURFACE_OF: Readonly<Record<Placement, string>> = {
  overview: 'terminal.config.overview',
  app: 'terminal.config.app',
  ext: 'terminal.config.ext',
  lorawan_more: 'dialog.lorawan_more',
};

const hexString = (digits: number): Obj => ({ string: { minLength: digits, maxLength: digits, pattern: `^[0-9A-Fa-f]{${digits}}$` } });
/** A script payload: up to `bytes` hex bytes, spaces allowed between them. */
const scriptPayload = (bytes: number): Obj => ({ string: { minLength: 0, maxLength: bytes * 3 - 1, pattern: `^(?:[0-9A-Fa-f]{2}\\s*){0,${bytes}}$` } });
/** Values the device takes in whole units only, which the harness should be told. */
const WHOLE_NUMBER = /^script\.slot_\d+\.period$/;

/** The option values open to choice, for every device type the field belongs to. */
function optionValues(p: RegistryParameter): Json[] | undefined {
  const def = p.defs[0];
  const fixed = staticOptions(def);
  if (fixed) return fixed.map((o) => o.value as Json);
  if (!def.options || !p.ownTypes) return undefined;
  const values = new Set<Json>();
  for (const t of p.ownTypes) for (const o of resolveOptions(def, { info: { dev_type: t } }, t) ?? []) if (!o.disabled) values.add(o.value as Json);
  return [...values].sort((a, b) => Number(a) - Number(b));
}

function numberSpec(p: RegistryParameter, integer: boolean): Json {
  const { min, max } = publishedBounds(p);
  const unit = unitOf(p);
  const spec: Obj = {};
  if (min !== undefined) spec.min = min;
  if (max !== undefined) spec.max = max;
  if (integer) spec.step = 1;
  if (unit !== undefined) spec.unit = unit;
  if (integer) return { integer: spec };
  return Object.keys(spec).length > 0 ? { number: spec } : 'number';
}

/** The value type and control of a parameter in the catalogue's terms. */
export function catalogueValue(p: RegistryParameter): { type: Json; control: Json } {
  const def: FieldDefinition = p.defs[0];
  if (p.parts) return { type: { range: { item: 'number', min: def.min ?? null, max: def.max ?? null } }, control: { range: { parts: ['start', 'end'] } } };
  switch (fieldType(p)) {
    case 'hex':
      return { type: hexString((def.size ?? 0) * 2), control: 'hex' };
    case 'card':
      return { type: scriptPayload(def.size ?? 0), control: 'hex' };
    case 'text':
      return { type: def.size ? hexString(def.size * 2) : 'string', control: 'text' };
    case 'switch': {
      const values = optionValues(p);
      return { type: values ? { enum: values } : 'boolean', control: 'switch' };
    }
    case 'select':
    case 'toggle': {
      const values = optionValues(p);
      return { type: values ? { enum: values } : ((readbackOf(p.id)?.type as Json) ?? 'string'), control: 'select' };
    }
    default:
      return { type: numberSpec(p, WHOLE_NUMBER.test(p.id)), control: 'number' };
  }
}

/** Values only shown, never written: the sensor readings and the trigger state. */
export const isReadOnly = (p: RegistryParameter) => p.defs.every((d) => d.readonly === true);

const withSupport = (codes: readonly number[] | null): Obj => (codes ? { support: { platforms: PLATFORMS, products: productNames(codes) } } : {});

function parameterSurface(p: RegistryParameter, pending: ReadonlySet<UiPart>): string {
  const slot = /^script\.slot_(\d+)\.hex$/.exec(p.id);
  if (slot && !pending.has('scriptModeChips')) return `script.slot_${slot[1]}.hex_mode`;
  return SURFACE_OF[p.placement];
}

const ACCESS_HANDOFF: Obj = {
  accessHandoff: {
    resourceFrom: RESOURCE_REF,
    release: { action: 'terminal.config.disconnect', waitFor: 'terminal.config.connection', equals: 'disconnected', timeout: '30s' },
    reacquire: { action: 'terminal.config.connect', waitFor: 'terminal.config.connection', equals: 'connected', timeout: '30s' },
  },
};
/** Parameters left as they are after a run: restoring them would cut the link being tested. */
const KEEP_PARAMETERS = new Set(['lorawan.channel', 'lorawan.nb_trials']);

function parameterItem(p: RegistryParameter, pending: ReadonlySet<UiPart>): Obj {
  const { type, control } = catalogueValue(p);
  const surface = parameterSurface(p, pending);
  const readback = readbackOf(p.id);
  const own = readback?.id ?? p.id;
  return {
    parameter: type,
    on: 'desktop',
    surface,
    at: sid(p.id),
    display: { zh: { name: displayName(p) } },
    ...withSupport(p.products),
    risk: 'low',
    approval: 'none',
    permissions: ['terminal.config.write'],
    control,
    apply: 'terminal.config.write',
    ...(readback ? { verify: { observation: readback.id, comparator: 'equals' }, verifyOn: 'device', lifecycle: ACCESS_HANDOFF } : { verify: 'self' }),
    configuration: { path: surface, applyAt: surface === 'dialog.lorawan_more' ? 'terminal.config.overview' : surface, verifyAt: surface },
    evidence: { level: 'standard', redact: ['secret'] },
    recovery: KEEP_PARAMETERS.has(p.id)
      ? KEEP
      : {
          default: 'restore',
          allowed: ['restore'],
          snapshot: own,
          restore: p.id,
          restoreValue: { bindings: [{ from: 'snapshot', select: '', to: '' }] },
          verify: own,
          always: true,
        },
  };
}

function actionItem(row: ActionRow): Obj {
  const input: Obj = row.previousConnection
    ? { type: 'object', properties: { previousConnection: { enum: ['connected', 'disconnected'] } } }
    : { type: 'object' };
  const output: Obj = row.operationId ? { type: 'object', required: ['operationId'], properties: { operationId: { type: 'string' } } } : { type: 'object' };
  return {
    action: { idempotency: row.idempotency ?? 'idempotent', input, output },
    on: 'desktop',
    surface: row.surface,
    at: row.at ?? sid(row.id),
    display: { zh: { name: row.name } },
    ...(row.support ? { support: row.support } : {}),
    risk: row.risk ?? 'low',
    approval: row.approval ?? 'none',
    permissions: [row.permission],
    do: row.do ?? 'button',
    complete: row.complete as Json,
    evidence: row.evidence ?? { level: 'standard', redact: ['secret'] },
    recovery: row.recovery ?? KEEP,
  };
}

function observationItem(row: ObservationRow): Obj {
  return {
    observation: { type: row.type, freshness: '1s' },
    on: 'desktop',
    surface: row.surface,
    at: row.at ?? sid(row.id),
    display: { zh: { name: row.name, ...(row.description ? { description: row.description } : {}) } },
    ...(row.support ? { support: row.support } : {}),
    read: row.read ?? 'state',
  };
}

function readbackItem(r: (typeof READBACKS)[number], param: RegistryParameter | undefined): Obj {
  return {
    observation: { type: r.type, freshness: '1s' },
    on: 'device',
    display: { zh: { name: r.name } },
    ...(r.param === 'lorawan.ack' ? withSupport(param?.products ?? null) : {}),
    read: { protocolOperation: 'config.read', from: `/${r.param.replace('.', '/')}` },
  };
}

export interface CatalogInput {
  registry: RegistryTable;
  /** Digest text of the protocol descriptor the device target names. */
  descriptorDigest: string;
  pending?: ReadonlySet<UiPart>;
}

export function buildCatalog({ registry, descriptorDigest, pending = PENDING_UI }: CatalogInput): Obj {
  const params = catalogParameters(registry);
  const byId = new Map(params.map((p) => [p.id, p]));
  const slotProducts = (n: number) => byId.get(`script.slot_${n}.hex`)?.products ?? [];
  const present = <T extends { needs?: UiPart }>(row: T) => !row.needs || !pending.has(row.needs);

  const items: Obj = {};
  for (const row of actionRows(slotProducts).filter(present)) items[row.id] = actionItem(row);
  for (const row of observationRows()) items[row.id] = observationItem(row);
  for (const p of params.filter(isReadOnly)) {
    items[p.id] = observationItem({
      id: p.id,
      name: displayName(p),
      surface: 'terminal.config.app',
      type: fieldType(p) === 'switch' ? 'boolean' : 'number',
      read: 'value',
      ...(p.products ? { support: { platforms: PLATFORMS, products: productNames(p.products) } } : {}),
    });
  }
  for (const r of READBACKS) items[r.id] = readbackItem(r, byId.get(r.param));
  for (const p of params.filter((q) => !isReadOnly(q))) items[p.id] = parameterItem(p, pending);

  const surfaces: Obj = {};
  for (const s of SURFACES.filter(present)) {
    surfaces[s.id] = {
      kind: s.kind,
      ...(s.parent ? { parent: s.parent } : {}),
      at: s.at,
      ...(s.readyWhen ? { readyWhen: s.readyWhen } : {}),
      ...(s.access ? { access: { observation: s.access.observation, equals: 'open', otherwise: 'closed', open: s.access.open, ...(s.access.close ? { close: s.access.close } : {}) } } : {}),
    };
  }

  return {
    format: CATALOG_FORMAT,
    product: {
      id: PRODUCT_ID,
      version: CATALOG_PRODUCT_VERSION,
      origin: { kind: 'generated', conformance: 'first-party-generated', generator: 'ovtools-automation-catalog' },
      compatibility: { rovaline: '>=1.0 <2' },
    },
    targets: {
      desktop: {
        driver: DESKTOP_DRIVER,
        appFrom: 'profile.apps.desktop',
        windowLabel: 'main',
        surfaces,
        launch: { resourceFrom: RESOURCE_REF },
        entry: {
          precondition: { observation: 'terminal.home.ready', equals: 'ready' },
          graph: {
            entry: 'open_configuration',
            nodes: {
              open_configuration: {
                action: 'terminal.home.serial.candidate.open_config',
                readyWhen: { observation: 'terminal.config.operation', equals: 'ready' },
                next: null,
              },
            },
          },
        },
      },
      device: {
        driver: 'serial',
        resourceFrom: RESOURCE_REF,
        protocol: { id: 'orvenna-terminal', version: '1.0.0', descriptor: PROTOCOL_DESCRIPTOR, sha256: descriptorDigest },
      },
    },
    items,
    recipes: {},
  };
}
