// The catalogue compiler: turns the catalogue into the manifest the harness runs from, with every
// default filled in, durations in milliseconds and items and surfaces sorted by id.

import type { Json } from './catalog';

type Obj = { [key: string]: Json };
const obj = (v: Json | undefined): Obj => (v && typeof v === 'object' && !Array.isArray(v) ? v : {});
const list = (v: Json | undefined): Json[] => (Array.isArray(v) ? v : []);
const byText = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

export const COMPILER_VERSION = '1.0.0';
export const CATALOG_PATH = 'automation.catalog.yaml';

/** "10s" -> 10000. */
export function durationMs(text: Json | undefined): number {
  const m = /^(\d+(?:\.\d+)?)s$/.exec(String(text));
  if (!m) throw new Error(`invalid duration: ${String(text)}`);
  return Math.round(Number(m[1]) * 1000);
}

function locator(at: Json | undefined): Json {
  const a = obj(at);
  const semantic = typeof a.semanticId === 'string';
  const out: Obj = { strategy: semantic ? 'semantic-id' : 'test-id', value: semantic ? a.semanticId : a.testId, scope: null, stability: 'stable' };
  if (a.resourceMatch) {
    const m = obj(a.resourceMatch);
    out.resourceMatch = { resourceRef: m.resourceFrom, attribute: m.attribute, property: m.field };
  }
  return out;
}

function completion(complete: Json | undefined): Json {
  if (complete === 'immediate' || complete === undefined) return { mode: 'immediate' };
  const c = obj(complete);
  return {
    mode: 'observation',
    observation: c.observation,
    success: c.becomes ?? c.transition,
    failure: list(c.failsWhen),
    correlateBy: c.correlateBy ?? 'none',
    timeoutMs: durationMs(c.timeout),
  };
}

function parameterSchema(type: Json): Json {
  if (typeof type === 'string') return { type };
  const t = obj(type);
  if (t.enum) return { enum: t.enum };
  const pick = (spec: Obj, names: Record<string, string>): Obj =>
    Object.fromEntries(Object.entries(names).filter(([from]) => spec[from] !== undefined).map(([from, to]) => [to, spec[from]]));
  if (t.string) return { type: 'string', ...pick(obj(t.string), { minLength: 'minLength', maxLength: 'maxLength', pattern: 'pattern' }) };
  if (t.number) return { type: 'number', ...pick(obj(t.number), { min: 'minimum', max: 'maximum', unit: 'unit' }) };
  if (t.integer) return { type: 'integer', ...pick(obj(t.integer), { min: 'minimum', max: 'maximum', step: 'step', unit: 'unit' }) };
  const r = obj(t.range);
  return { type: 'array', items: { type: r.item, minimum: r.min, maximum: r.max }, minItems: 2, maxItems: 2 };
}

function lifecycle(item: Obj, recovery: Obj | undefined): Json {
  const step = (s: Json) => {
    const o = obj(s);
    return { action: o.action, waitFor: o.waitFor, expected: o.equals, timeoutMs: durationMs(o.timeout) };
  };
  const handoff = obj(obj(item.lifecycle).accessHandoff);
  return {
    restart: { required: false, action: null },
    reconnect: { required: false, action: null, waitFor: null, expected: null, timeoutMs: 0 },
    ...(item.lifecycle ? { accessHandoff: { resourceRef: handoff.resourceFrom, release: step(handoff.release), reacquire: step(handoff.reacquire) } } : {}),
    cleanup: { always: recovery ? (recovery.always ?? true) : true },
  };
}

function recoveryOf(recovery: Obj | undefined): Json {
  if (!recovery) {
    return { mode: 'none', default: 'none', allowed: ['none'], snapshot: null, restore: null, restoreBinding: null, reentry: 'none', verify: null, always: true };
  }
  const bindings = list(obj(recovery.restoreValue).bindings).map((b) => {
    const o = obj(b);
    return { source: o.from, select: o.select, to: o.to };
  });
  return {
    mode: 'policy',
    default: recovery.default,
    allowed: recovery.allowed,
    snapshot: recovery.snapshot ?? null,
    restore: recovery.restore ?? null,
    restoreBinding: recovery.restoreValue ? { target: recovery.restore ?? null, bindings } : null,
    reentry: 'forbid',
    verify: recovery.verify ?? null,
    always: recovery.always ?? true,
  };
}

function compileItem(id: string, item: Obj, productId: string): Obj {
  const kind = 'action' in item ? 'action' : 'observation' in item ? 'observation' : 'parameter';
  const recovery = item.recovery ? obj(item.recovery) : undefined;
  const evidence = obj(item.evidence);
  const support = item.support ? obj(item.support) : undefined;
  const verify = item.verify;
  const compiled: Obj = {
    id,
    target: `${productId}#${String(item.on)}`,
    surface: item.surface ?? null,
    display: item.display,
    support: support ? { platforms: support.platforms ?? [], products: support.products ?? [], firmware: null } : null,
    availability: null,
    lifecycle: lifecycle(item, recovery),
    verification:
      kind === 'parameter' && verify !== 'self'
        ? { mode: 'observation', observation: obj(verify).observation, comparator: obj(verify).comparator, independent: true }
        : kind === 'parameter'
          ? { mode: 'self', observation: null, comparator: null, independent: false }
          : { mode: 'none', observation: null, comparator: null, independent: false },
    risk: item.risk ?? 'low',
    approval: item.approval ?? 'none',
    permissions: item.permissions ?? [],
    evidence: {
      level: evidence.level ?? 'standard',
      before: list(evidence.before),
      during: list(evidence.during),
      after: list(evidence.after),
      onFailure: list(evidence.onFailure),
      redact: list(evidence.redact),
    },
    recovery: recoveryOf(recovery),
    aliases: [],
    sourceLocation: { path: CATALOG_PATH, pointer: `/items/${id}` },
    kind,
  };
  if (kind === 'action') {
    const a = obj(item.action);
    compiled.inputSchema = a.input;
    compiled.outputSchema = a.output;
    compiled.binding = { operation: 'invoke', invoke: item.do === 'button' ? id : obj(item.do).operation, locator: locator(item.at) };
    compiled.completion = completion(item.complete);
  } else if (kind === 'observation') {
    const o = obj(item.observation);
    compiled.inputSchema = {};
    compiled.outputSchema = typeof o.type === 'string' ? { type: o.type } : o.type;
    const read = item.read;
    compiled.binding =
      typeof read === 'string'
        ? { operation: 'read', read, locator: locator(item.at), extract: null }
        : { operation: 'read', read: obj(read).protocolOperation, locator: null, extract: obj(read).from };
    compiled.completion = { mode: 'snapshot' };
  }
  return compiled;
}

export interface ManifestDigests {
  catalog: string;
  lock: string;
}

export function compileManifest(catalog: Obj, digests: ManifestDigests): Obj {
  const product = obj(catalog.product);
  const productId = String(product.id);
  const targets = obj(catalog.targets);
  const desktop = obj(targets.desktop);
  const device = obj(targets.device);
  const items = obj(catalog.items);

  const compiledItems = Object.keys(items)
    .sort(byText)
    .map((id) => {
      const item = obj(items[id]);
      const compiled = compileItem(id, item, productId);
      if (compiled.kind !== 'parameter') return compiled;
      // Parameters add their configuration, apply and control ahead of the binding, and inherit
      // the completion of the action that applies them.
      const schema = parameterSchema(item.parameter);
      const control = item.control;
      return {
        ...compiled,
        inputSchema: schema,
        outputSchema: schema,
        configuration: item.configuration,
        apply: item.apply,
        control: typeof control === 'string' ? control : { rangeParts: obj(obj(control).range).parts },
        binding: { operation: 'read-write', read: `${id}.read`, write: `${id}.write`, locator: locator(item.at) },
        completion: completion(obj(items[String(item.apply)]).complete),
      };
    });

  const surfaces = obj(desktop.surfaces);
  const compiledSurfaces = Object.keys(surfaces)
    .sort(byText)
    .map((id) => {
      const s = obj(surfaces[id]);
      return { id, kind: s.kind, parent: s.parent ?? null, locator: locator(s.at), readyWhen: s.readyWhen ?? null, ...(s.access ? { access: s.access } : {}) };
    });
  const launchRef = obj(desktop.launch).resourceFrom;

  return {
    irVersion: 'rovaline/automation-ir@1',
    source: { format: catalog.format, path: CATALOG_PATH, digest: digests.catalog, compilerVersion: COMPILER_VERSION, lockDigest: digests.lock },
    product: { id: productId, version: product.version, build: null, origin: obj(product.origin).conformance },
    targets: [
      {
        id: 'desktop',
        qualifiedId: `${productId}#desktop`,
        driver: desktop.driver,
        bindingVersion: 3,
        profileRefs: [desktop.appFrom, launchRef],
        surfaces: compiledSurfaces,
        binding: { driver: desktop.driver, appRef: desktop.appFrom, launchResourceRef: launchRef, windowLabel: desktop.windowLabel },
        entry: { launchResourceRef: launchRef, precondition: obj(desktop.entry).precondition, graph: obj(desktop.entry).graph },
      },
      {
        id: 'device',
        qualifiedId: `${productId}#device`,
        driver: device.driver,
        bindingVersion: 2,
        profileRefs: [device.resourceFrom],
        surfaces: [],
        binding: { driver: device.driver, resourceRef: device.resourceFrom, protocol: device.protocol },
      },
    ],
    items: compiledItems,
    recipes: [],
    requirements: [`${String(desktop.driver)}.adapter`, `${String(device.driver)}.adapter`],
    digests: { catalog: digests.catalog },
  };
}
