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

export type RuleId = 'shell-behind-facade' | 'bridge-behind-facade' | 'loopback-behind-facade' | 'protocol-is-plain' | 'protocol-has-no-page' | 'boot-stays-on-top';

export interface Violation {
  rule: RuleId;
  file: string;
  line: number;
  message: string;
}

export const RULES: Readonly<Record<RuleId, string>> = {
  'shell-behind-facade': 'only ui/src/platform imports platform/shell/; pages, components and stores reach the host through the facade `native` or a store',
  'bridge-behind-facade': "only ui/src/platform reaches the shell's bridge window.__OVTOOLS_INTERNALS__",
  'loopback-behind-facade': 'only ui/src/platform talks to the loopback browser service ("/api/call", loopback addresses)',
  'protocol-is-plain': 'ui/protocol imports no vue, pinia, quasar, front-end module (@/…, ui/src), facade or bridge',
  'protocol-has-no-page': 'ui/protocol uses no window or document: the engine is handed its transport and runs without a page',
  'boot-stays-on-top': 'components and pages do not import from ui/src/boot: the boot builds on them, never the other way round',
};

const UI_PACKAGES = /^(vue|vue-[\w-]+|@vue\/.+|@vue-flow\/.+|pinia|quasar|@quasar\/.+)(\/.*)?$/;
const LOOPBACK_TEXT = /\/api\/call\b|^https?:\/\/(127\.0\.0\.1|localhost|\[::1\])([:/]|$)/;

const inFolder = (path: string, folder: string) => path === folder || path.startsWith(`${folder}/`);
const isTestCode = (path: string) => /\.test\.ts$/.test(path) || inFolder(path, 'src/test-support');
const isComponentOrPage = (path: string) => path.endsWith('.vue') || /(^|\/)(components|pages)\//.test(path);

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
    if (isComponentOrPage(file.path))
      for (const { specifier, line } of facts.imports)
        if (inFolder(target(file.path, specifier).path ?? '', 'src/boot')) report('boot-stays-on-top', file.path, line, `import of "${specifier}"`);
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
