// The files of ui/rovaline/: what the generator writes, in dependency order (each later file names
// the digests of earlier ones), and the check of their digest chain. The protocol pack is written by
// hand; everything else follows from it, the tables and the field registry.

import { createHash } from 'node:crypto';
import { parse as parseYaml } from 'yaml';
import type { RegistryTable } from '@/config/fieldTypes';
import { CATALOG_FORMAT, PENDING_UI, PROTOCOL_DESCRIPTOR, PROTOCOL_PACK, buildCatalog, type Json, type UiPart } from './catalog';
import { CATALOG_PATH, COMPILER_VERSION, compileManifest } from './compile';
import { buildParameterManifest } from './parameterManifest';
import { toYaml } from './yaml';

type Obj = { [key: string]: Json };

export const CATALOG_SHA = 'automation.catalog.sha256';
export const LOCK = 'automation.catalog.lock';
export const MANIFEST = 'automation.manifest.json';
export const MANIFEST_SHA = 'automation.manifest.sha256';
export const REPORT = 'automation.catalog.report.json';
export const PARAMETER_MANIFEST = 'parameter-manifest.json';
export const PARAMETER_MANIFEST_SHA = 'parameter-manifest.sha256';
export const GITKEEP = '.gitkeep';

/** Every file of the folder, in the order the generator writes them. */
export const GENERATED_FILES = [CATALOG_PATH, PROTOCOL_DESCRIPTOR, CATALOG_SHA, LOCK, MANIFEST, MANIFEST_SHA, REPORT, PARAMETER_MANIFEST, PARAMETER_MANIFEST_SHA, GITKEEP];

export const sha256Hex = (text: string) => createHash('sha256').update(text, 'utf8').digest('hex');
export const digestText = (text: string) => `sha256:${sha256Hex(text)}`;
const indented = (value: Json) => `${JSON.stringify(value, null, 2)}\n`;

export function protocolDescriptor(pack: string): string {
  return indented({
    format: 'rovaline/serial-protocol@1',
    id: 'orvenna-terminal',
    version: '1.0.0',
    implementation: { entry: PROTOCOL_PACK, sha256: digestText(pack) },
    operations: { 'config.read': { modes: ['request-response'] } },
  });
}

/** The lock's entries: what each referring file declares beside what the referred file hashes to. */
function lockDependencies(declared: { descriptor: string; pack: string }, files: { descriptor: string; pack: string }): Json[] {
  const entry = (kind: string, reference: string, declaredDigest: string, text: string) => {
    const digest = digestText(text);
    return { target: 'device', kind, reference, declaredDigest, digest, verified: digest === declaredDigest };
  };
  return [entry('protocol', PROTOCOL_DESCRIPTOR, declared.descriptor, files.descriptor), entry('protocol-pack', PROTOCOL_PACK, declared.pack, files.pack)];
}

/**
 * The generated files by their path in the folder (the pack itself is an input, not an output).
 * Deterministic: the same registry and pack give the same bytes.
 */
export function generateHarnessFiles(registry: RegistryTable, pack: string, pending: ReadonlySet<UiPart> = PENDING_UI): Map<string, string> {
  const files = new Map<string, string>();
  const descriptor = protocolDescriptor(pack);
  const catalog = buildCatalog({ registry, descriptorDigest: digestText(descriptor), pending });
  const catalogText = toYaml(catalog as Obj);
  files.set(CATALOG_PATH, catalogText);
  files.set(PROTOCOL_DESCRIPTOR, descriptor);

  files.set(CATALOG_SHA, `${sha256Hex(catalogText)}\n`);

  const lock = `${JSON.stringify({
    format: 'rovaline/catalog-lock@1',
    compilerVersion: COMPILER_VERSION,
    bindingSchemaVersion: 4,
    catalog: digestText(catalogText),
    dependencies: lockDependencies({ descriptor: digestText(descriptor), pack: digestText(pack) }, { descriptor, pack }),
  })}\n`;
  files.set(LOCK, lock);

  const manifest = indented(compileManifest(catalog as Obj, { catalog: digestText(catalogText), lock: digestText(lock) }));
  files.set(MANIFEST, manifest);
  files.set(MANIFEST_SHA, `${digestText(manifest)}\n`);

  const items = Object.keys((catalog as Obj).items as Obj).length;
  const product = (catalog as Obj).product as Obj;
  files.set(
    REPORT,
    indented({
      format: 'rovaline/catalog-report@1',
      product: product.id,
      version: product.version,
      catalog: digestText(catalogText),
      lock: digestText(lock),
      manifest: digestText(manifest),
      itemCount: items,
      targetCount: Object.keys((catalog as Obj).targets as Obj).length,
    }),
  );

  const parameters = indented(buildParameterManifest(registry, pending));
  files.set(PARAMETER_MANIFEST, parameters);
  files.set(PARAMETER_MANIFEST_SHA, `${sha256Hex(parameters)}\n`);
  files.set(GITKEEP, '\n');
  return files;
}

/**
 * What a reader of the folder relies on, as a list of broken links (empty when the chain holds):
 * every digest names the exact bytes of the file it refers to.
 */
export function checkDigestChain(read: (path: string) => string | undefined): string[] {
  const problems: string[] = [];
  const text = (path: string) => {
    const t = read(path);
    if (t === undefined) problems.push(`${path} is missing`);
    return t ?? '';
  };
  const json = (path: string): Obj => {
    try {
      return JSON.parse(text(path)) as Obj;
    } catch {
      problems.push(`${path} is not JSON`);
      return {};
    }
  };
  const expect = (what: string, actual: unknown, wanted: string) => {
    if (actual !== wanted) problems.push(`${what} is ${JSON.stringify(actual)}, the file hashes to ${wanted}`);
  };
  const catalog = digestText(text(CATALOG_PATH));
  const lockText = text(LOCK);
  const lockDigest = digestText(lockText);
  const manifestDigest = digestText(text(MANIFEST));
  const lock = json(LOCK);
  const manifest = json(MANIFEST);
  const report = json(REPORT);
  const source = (manifest.source ?? {}) as Obj;

  expect(CATALOG_SHA, text(CATALOG_SHA), `${catalog.slice('sha256:'.length)}\n`);
  expect(`${LOCK} catalog`, lock.catalog, catalog);
  expect(`${MANIFEST} source.digest`, source.digest, catalog);
  expect(`${MANIFEST} digests.catalog`, ((manifest.digests ?? {}) as Obj).catalog, catalog);
  expect(`${REPORT} catalog`, report.catalog, catalog);
  expect(`${MANIFEST} source.lockDigest`, source.lockDigest, lockDigest);
  expect(`${REPORT} lock`, report.lock, lockDigest);
  expect(MANIFEST_SHA, text(MANIFEST_SHA), `${manifestDigest}\n`);
  expect(`${REPORT} manifest`, report.manifest, manifestDigest);
  // What the catalogue and the descriptor declare is what the lock recorded.
  let declaredDescriptor: unknown;
  try {
    declaredDescriptor = (((parseYaml(text(CATALOG_PATH)) as Obj).targets as Obj).device as Obj & { protocol: Obj }).protocol.sha256;
  } catch {
    problems.push(`${CATALOG_PATH} does not name its device protocol`);
  }
  const declaredPack = ((json(PROTOCOL_DESCRIPTOR).implementation ?? {}) as Obj).sha256;
  const deps = (lock.dependencies ?? []) as Obj[];
  expect(`${CATALOG_PATH} device protocol sha256`, declaredDescriptor, String(deps[0]?.declaredDigest));
  expect(`${PROTOCOL_DESCRIPTOR} implementation sha256`, declaredPack, String(deps[1]?.declaredDigest));
  for (const dep of deps) {
    const found = digestText(text(String(dep.reference)));
    expect(`${LOCK} ${String(dep.reference)} digest`, dep.digest, found);
    expect(`${LOCK} ${String(dep.reference)} declaredDigest`, dep.declaredDigest, found);
    if (dep.verified !== true) problems.push(`${LOCK} ${String(dep.reference)} is not verified`);
  }
  expect(PARAMETER_MANIFEST_SHA, text(PARAMETER_MANIFEST_SHA), `${sha256Hex(text(PARAMETER_MANIFEST))}\n`);
  if (!lockText.endsWith('}\n') || lockText.split('\n').length !== 2) problems.push(`${LOCK} is not one line`);
  if (lock.catalog && (manifest.source as Obj | undefined)?.format !== CATALOG_FORMAT) problems.push(`${MANIFEST} names another catalogue format`);
  return problems;
}

/** The committed files that differ from what the generator gives now. */
export function staleFiles(generated: Map<string, string>, read: (path: string) => string | undefined): string[] {
  return [...generated].filter(([path, text]) => read(path) !== text).map(([path]) => path);
}

export const REGENERATE_HINT = 'the harness files under ui/rovaline/ are out of date: run `make rovaline` and commit the result';
