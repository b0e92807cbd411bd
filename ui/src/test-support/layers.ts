// The import rules of the front end's layers, checked over the sources (the README's section
// "Front-end layers" says why they hold). Paths are relative to the ui folder, with "/" between
// segments; `.vue` files are checked through their script blocks.
import { readdirSync, readFileSync } from 'node:fs';
import { join, posix, relative, sep } from 'node:path';
import ts from 'typescript';

export interface SourceFile {
  path: string;
  text: string;
}

export type RuleId = 'imports-point-down' | 'every-file-has-a-rank' | 'shell-behind-facade' | 'bridge-behind-facade' | 'loopback-behind-facade' | 'protocol-is-plain' | 'protocol-has-no-page';

export interface Violation {
  rule: RuleId;
  file: string;
  line: number;
  message: string;
}

// The ranks of ui/src, lowest first: the folders (and top-level files, named without their
// extension) of one rank sit on those of the ranks below. A file imports from its own folder, from
// a lower rank and from ui/protocol; the folders of one rank do not import each other. A path
// belongs to the longest folder that holds it, so components/widgets ranks apart from components.
export const RANKS: readonly (readonly string[])[] = [
  ['utils', 'styles'],
  ['platform'],
  ['i18n'],
  ['host-utils'],
  ['observations', 'directives', 'workbench', 'toolbox'],
  ['config'],
  ['link'],
  ['stores'],
  ['bridge'],
  ['components/widgets'],
  ['components'],
  ['pages'],
  ['router'],
  ['page-transition'],
  ['App'],
  ['App.desktop'],
  ['boot'],
  ['main', 'browser-main'],
  ['test-support'],
];

export const RULES: Readonly<Record<RuleId, string>> = {
  'imports-point-down': 'a file of ui/src imports from its own folder, from a lower rank or from ui/protocol, never from a higher rank nor from another folder of its own rank',
  'every-file-has-a-rank': 'every file of ui/src, and every path of ui it imports, lies in a ranked folder or is a ranked top-level file',
  'shell-behind-facade': 'only ui/src/platform imports platform/shell/; pages, components and stores reach the host through the facade `native` or a store',
  'bridge-behind-facade': "only ui/src/platform reaches the shell's bridge window.__OVTOOLS_INTERNALS__",
  'loopback-behind-facade': 'only ui/src/platform talks to the loopback browser service ("/api/call", loopback addresses)',
  'protocol-is-plain': 'ui/protocol imports no vue, pinia, quasar, front-end module (@/…, ui/src), facade or bridge',
  'protocol-has-no-page': 'ui/protocol uses no window or document: the engine is handed its transport and runs without a page',
};

const UI_PACKAGES = /^(vue|vue-[\w-]+|@vue\/.+|@vue-flow\/.+|pinia|quasar|@quasar\/.+)(\/.*)?$/;
const LOOPBACK_TEXT = /\/api\/call\b|^https?:\/\/(127\.0\.0\.1|localhost|\[::1\])([:/]|$)/;

const inFolder = (path: string, folder: string) => path === folder || path.startsWith(`${folder}/`);
const isTestCode = (path: string) => /\.test\.ts$/.test(path) || inFolder(path, 'src/test-support');

const RANK_OF: ReadonlyMap<string, number> = new Map(RANKS.flatMap((names, rank) => names.map((name) => [name, rank] as const)));
const rankOf = (layer: string) => RANK_OF.get(layer)!;

// The entry of RANKS that holds a path of ui/src, if any.
function layerOf(path: string): string | undefined {
  if (!inFolder(path, 'src') || path === 'src') return undefined;
  const segments = path.slice('src/'.length).split('/');
  // A top-level file, or a folder's index ("@/i18n").
  if (segments.length === 1) {
    const name = segments[0].replace(/\.(ts|vue)$/, '');
    return RANK_OF.has(name) ? name : undefined;
  }
  for (let n = segments.length - 1; n > 0; n--) {
    const folder = segments.slice(0, n).join('/');
    if (RANK_OF.has(folder)) return folder;
  }
  return undefined;
}

// Where an import specifier points: a path under the ui folder, or the package name itself.
function target(file: string, specifier: string): { path?: string; pkg?: string } {
  if (specifier.startsWith('@/')) return { path: posix.normalize(`src/${specifier.slice(2)}`) };
  if (specifier.startsWith('.')) return { path: posix.normalize(posix.join(posix.dirname(file), specifier)) };
  return { pkg: specifier };
}

interface ScriptBlock {
  text: string;
  firstLine: number; // line of the file where the script text begins, from 0
}

function scriptsOf(file: SourceFile): ScriptBlock[] {
  if (!file.path.endsWith('.vue')) return [{ text: file.text, firstLine: 0 }];
  const scripts: ScriptBlock[] = [];
  for (const m of file.text.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)) {
    const start = m.index! + m[0].indexOf('>') + 1;
    scripts.push({ text: m[1], firstLine: file.text.slice(0, start).split('\n').length - 1 });
  }
  return scripts;
}

interface Facts {
  imports: Array<{ specifier: string; line: number }>;
  pageGlobals: number[]; // lines that use window or document
  bridge: number[];
  loopback: number[];
}

// A name that is only a member or a declared name (`p.window`, `{ window: 1 }`) is no use of the global.
function namesTheGlobal(node: ts.Identifier): boolean {
  const parent = node.parent;
  if (ts.isPropertyAccessExpression(parent) && parent.name === node) return false;
  if (ts.isQualifiedName(parent) && parent.right === node) return false;
  if ((ts.isPropertyAssignment(parent) || ts.isPropertyDeclaration(parent) || ts.isPropertySignature(parent) || ts.isMethodDeclaration(parent) || ts.isMethodSignature(parent) || ts.isEnumMember(parent) || ts.isGetAccessor(parent) || ts.isSetAccessor(parent)) && parent.name === node) return false;
  return true;
}

function factsOf(file: SourceFile): Facts {
  const facts: Facts = { imports: [], pageGlobals: [], bridge: [], loopback: [] };
  for (const script of scriptsOf(file)) {
    const source = ts.createSourceFile(file.path, script.text, ts.ScriptTarget.Latest, true, ts.ScriptKind.TS);
    const lineOf = (node: ts.Node) => script.firstLine + source.getLineAndCharacterOfPosition(node.getStart(source)).line + 1;
    const addImport = (literal: ts.Node | undefined) => {
      if (literal && ts.isStringLiteralLike(literal)) facts.imports.push({ specifier: literal.text, line: lineOf(literal) });
    };
    const visit = (node: ts.Node) => {
      if (ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) addImport(node.moduleSpecifier);
      else if (ts.isImportEqualsDeclaration(node) && ts.isExternalModuleReference(node.moduleReference)) addImport(node.moduleReference.expression);
      else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword) addImport(node.arguments[0]);
      else if (ts.isImportTypeNode(node) && ts.isLiteralTypeNode(node.argument)) addImport(node.argument.literal);
      else if (ts.isIdentifier(node)) {
        if (node.text === '__OVTOOLS_INTERNALS__') facts.bridge.push(lineOf(node));
        else if ((node.text === 'window' || node.text === 'document') && namesTheGlobal(node)) facts.pageGlobals.push(lineOf(node));
      } else if (ts.isStringLiteralLike(node)) {
        if (node.text === '__OVTOOLS_INTERNALS__') facts.bridge.push(lineOf(node));
        if (LOOPBACK_TEXT.test(node.text)) facts.loopback.push(lineOf(node));
      }
      ts.forEachChild(node, visit);
    };
    visit(source);
  }
  return facts;
}

export function checkLayers(files: readonly SourceFile[]): Violation[] {
  const found: Violation[] = [];
  const report = (rule: RuleId, file: string, line: number, what: string) =>
    found.push({ rule, file, line, message: `${file}:${line}: ${what} breaks "${rule}": ${RULES[rule]} (README, "Front-end layers")` });

  for (const file of files) {
    const facts = factsOf(file);
    if (inFolder(file.path, 'protocol')) {
      for (const { specifier, line } of facts.imports) {
        const to = target(file.path, specifier);
        if ((to.pkg && UI_PACKAGES.test(to.pkg)) || (to.path && !inFolder(to.path, 'protocol'))) report('protocol-is-plain', file.path, line, `import of "${specifier}"`);
      }
      for (const line of facts.pageGlobals) report('protocol-has-no-page', file.path, line, 'window or document');
      for (const line of facts.bridge) report('protocol-is-plain', file.path, line, 'the bridge');
      continue;
    }
    if (!inFolder(file.path, 'src')) continue;
    // Tests sit on everything they test (a walk over the form and the classic view is a test of
    // config), so only their place is checked; those of the top-level files sit beside them.
    const from = layerOf(file.path);
    const topLevelTest = isTestCode(file.path) && !file.path.slice('src/'.length).includes('/');
    if (from === undefined && !topLevelTest) report('every-file-has-a-rank', file.path, 1, 'a file in no ranked folder');
    else if (from !== undefined && !isTestCode(file.path))
      for (const { specifier, line } of facts.imports) {
        const path = target(file.path, specifier).path;
        if (path === undefined || inFolder(path, 'protocol')) continue;
        const to = layerOf(path);
        if (to === undefined) report('every-file-has-a-rank', file.path, line, `import of "${specifier}", which lies in no ranked folder,`);
        else if (to !== from && rankOf(to) >= rankOf(from))
          report('imports-point-down', file.path, line, `import of "${specifier}" from ${from} ${rankOf(to) > rankOf(from) ? 'up' : 'across'} to ${to}`);
      }
    // Tests stand in for the host, so they may reach what they fake.
    if (inFolder(file.path, 'src/platform') || isTestCode(file.path)) continue;
    for (const { specifier, line } of facts.imports)
      if (inFolder(target(file.path, specifier).path ?? '', 'src/platform/shell')) report('shell-behind-facade', file.path, line, `import of "${specifier}"`);
    for (const line of facts.bridge) report('bridge-behind-facade', file.path, line, 'window.__OVTOOLS_INTERNALS__');
    for (const line of facts.loopback) report('loopback-behind-facade', file.path, line, 'the loopback service');
  }
  return found;
}

// Every TypeScript and Vue source under ui/src and ui/protocol.
export function readFrontEndSources(uiRoot: string): SourceFile[] {
  const files: SourceFile[] = [];
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const full = join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (/\.(ts|vue)$/.test(entry.name) && !entry.name.endsWith('.d.ts')) files.push({ path: relative(uiRoot, full).split(sep).join('/'), text: readFileSync(full, 'utf8') });
    }
  };
  walk(join(uiRoot, 'src'));
  walk(join(uiRoot, 'protocol'));
  return files;
}
