// The release notes' small Markdown subset: headings of levels 1 to 3, bulleted and numbered
// lists, paragraphs, and inline code, strong and emphasis. The result is plain data that the
// view renders as text nodes; nothing from the server is ever treated as HTML.

export type NoteSpan = { kind: 'text' | 'code' | 'strong' | 'em'; text: string };
export type NoteBlock =
  | { kind: 'heading'; level: 1 | 2 | 3; spans: NoteSpan[] }
  | { kind: 'list'; ordered: boolean; items: NoteSpan[][] }
  | { kind: 'paragraph'; spans: NoteSpan[] };

const HEADING = /^(#{1,3})\s+(.+)$/;
const BULLET = /^\s*[-+*]\s+(.+)$/;
const NUMBERED = /^\s*\d+\.\s+(.+)$/;
const INLINE = /(`[^`\n]+`|\*\*[^*\n]+\*\*|__[^_\n]+__|\*[^*\n]+\*|_[^_\n]+_)/g;

export function parseInline(text: string): NoteSpan[] {
  const spans: NoteSpan[] = [];
  let at = 0;
  for (const m of text.matchAll(INLINE)) {
    const token = m[0];
    if (m.index > at) spans.push({ kind: 'text', text: text.slice(at, m.index) });
    if (token.startsWith('`')) spans.push({ kind: 'code', text: token.slice(1, -1) });
    else if (token.startsWith('**') || token.startsWith('__')) spans.push({ kind: 'strong', text: token.slice(2, -2) });
    else spans.push({ kind: 'em', text: token.slice(1, -1) });
    at = m.index + token.length;
  }
  if (at < text.length) spans.push({ kind: 'text', text: text.slice(at) });
  return spans;
}

export function parseReleaseNotes(body: string): NoteBlock[] {
  const lines = body.split('\n').map((l) => (l.endsWith('\r') ? l.slice(0, -1) : l));
  const blocks: NoteBlock[] = [];
  for (let i = 0; i < lines.length; ) {
    const line = lines[i]!;
    if (line.trim() === '') {
      i++;
      continue;
    }
    const heading = HEADING.exec(line.trimEnd());
    if (heading) {
      blocks.push({ kind: 'heading', level: heading[1]!.length as 1 | 2 | 3, spans: parseInline(heading[2]!) });
      i++;
      continue;
    }
    const list = BULLET.test(line) ? BULLET : NUMBERED.test(line) ? NUMBERED : null;
    if (list) {
      const items: NoteSpan[][] = [];
      for (let m = list.exec(lines[i] ?? ''); m; m = list.exec(lines[++i] ?? '')) items.push(parseInline(m[1]!));
      blocks.push({ kind: 'list', ordered: list === NUMBERED, items });
      continue;
    }
    blocks.push({ kind: 'paragraph', spans: parseInline(line) });
    i++;
  }
  return blocks;
}
