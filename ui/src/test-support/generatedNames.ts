// The names the back end's generated modules declare (ui/protocol/generated), and the files
// elsewhere in ui/ that declare one of them again by hand: a second copy of a record drifts from
// the C++ description it was written from.
import type { SourceFile } from './layers';

const GENERATED = 'protocol/generated/';
// A declaration at the start of a line; `type X,` in a list of imports is none.
const DECLARATION =
  /^[ \t]*(?:export[ \t]+)?(?:declare[ \t]+)?(?:abstract[ \t]+|const[ \t]+)?(?:interface|class|type|enum)[ \t]+([A-Za-z_$][\w$]*)(?=\s*[<={]|\s+(?:extends|implements)\b)/gm;

export interface HandDeclaration {
  file: string;
  line: number;
  name: string;
}

// `declare global { ... }` adds to the platform's own declarations (Window), which are not records.
function withoutGlobalAugmentations(text: string): string {
  let out = text;
  for (let at = out.indexOf('declare global'); at >= 0; at = out.indexOf('declare global', at + 1)) {
    const open = out.indexOf('{', at);
    if (open < 0) break;
    let depth = 0;
    let end = open;
    for (; end < out.length; end++) {
      if (out[end] === '{') depth++;
      else if (out[end] === '}' && --depth === 0) break;
    }
    out = out.slice(0, at) + out.slice(at, end + 1).replace(/[^\n]/g, ' ') + out.slice(end + 1);
  }
  return out;
}

function declarations(source: string): Array<{ name: string; line: number }> {
  const text = withoutGlobalAugmentations(source);
  return [...text.matchAll(DECLARATION)].map((m) => ({ name: m[1], line: text.slice(0, m.index).split('\n').length }));
}

export function generatedNames(files: readonly SourceFile[]): Set<string> {
  return new Set(files.filter((f) => f.path.startsWith(GENERATED)).flatMap((f) => declarations(f.text).map((d) => d.name)));
}

export function handDeclarations(files: readonly SourceFile[]): HandDeclaration[] {
  const names = generatedNames(files);
  return files
    .filter((f) => !f.path.startsWith(GENERATED))
    .flatMap((f) => declarations(f.text).filter((d) => names.has(d.name)).map((d) => ({ file: f.path, line: d.line, name: d.name })));
}
