// The modules a module loads before it runs: its static imports, followed through the sources of
// ui/src and ui/protocol (packages are named, not followed). Dynamic imports, which load on
// demand, and imports of types alone, which the build drops, are left out.
import { existsSync, readFileSync } from 'node:fs';
import { join, posix } from 'node:path';
import ts from 'typescript';

function scriptText(path: string, text: string): string {
  if (!path.endsWith('.vue')) return text;
  return [...text.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)].map((m) => m[1]).join('\n');
}

function typesOnly(node: ts.ImportDeclaration | ts.ExportDeclaration): boolean {
  if (ts.isExportDeclaration(node)) return node.isTypeOnly || (!!node.exportClause && ts.isNamedExports(node.exportClause) && node.exportClause.elements.length > 0 && node.exportClause.elements.every((e) => e.isTypeOnly));
  const clause = node.importClause;
  if (!clause) return false;
  if (clause.isTypeOnly) return true;
  const named = clause.namedBindings;
  return !clause.name && !!named && ts.isNamedImports(named) && named.elements.length > 0 && named.elements.every((e) => e.isTypeOnly);
}

function staticSpecifiers(path: string, text: string): string[] {
  const source = ts.createSourceFile(path, scriptText(path, text), ts.ScriptTarget.Latest, false, ts.ScriptKind.TS);
  const found: string[] = [];
  for (const node of source.statements)
    if ((ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier) && !typesOnly(node)) found.push(node.moduleSpecifier.text);
  return found;
}

// A specifier as a path under ui (with its extension), or the package it names.
function resolve(uiRoot: string, from: string, specifier: string): string {
  const base = specifier.startsWith('@/') ? `src/${specifier.slice(2)}` : specifier.startsWith('.') ? posix.join(posix.dirname(from), specifier) : null;
  if (base === null) return `package:${specifier}`;
  const path = posix.normalize(base.replace(/\?.*$/, ''));
  for (const candidate of [path, `${path}.ts`, `${path}.vue`, `${path}/index.ts`]) if (/\.\w+$/.test(candidate) && existsSync(join(uiRoot, candidate))) return candidate;
  throw new Error(`${from}: cannot resolve "${specifier}"`);
}

// Every module that `entries` (paths under ui) load before they run, the entries among them.
export function staticClosure(uiRoot: string, entries: readonly string[]): Set<string> {
  const seen = new Set<string>();
  const stack = [...entries];
  while (stack.length > 0) {
    const path = stack.pop()!;
    if (seen.has(path)) continue;
    seen.add(path);
    if (path.startsWith('package:') || !/\.(ts|vue)$/.test(path)) continue;
    for (const specifier of staticSpecifiers(path, readFileSync(join(uiRoot, path), 'utf8'))) stack.push(resolve(uiRoot, path, specifier));
  }
  return seen;
}
