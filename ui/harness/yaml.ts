// The catalogue's YAML form: block style, two-space indentation, plain keys, every text in double
// quotes, "- value" items or a "-" line over an indented mapping, "{}" and "[]" for empty ones.

import type { Json } from './catalog';

const scalar = (v: Json): string => (typeof v === 'string' ? JSON.stringify(v) : String(v));
const isEmpty = (v: Json) => (Array.isArray(v) ? v.length === 0 : typeof v === 'object' && v !== null && Object.keys(v).length === 0);
const isNode = (v: Json): v is Json[] | { [key: string]: Json } => typeof v === 'object' && v !== null;
const emptyText = (v: Json) => (Array.isArray(v) ? '[]' : '{}');

function lines(value: Json, indent: number, out: string[]): void {
  const pad = ' '.repeat(indent);
  if (Array.isArray(value)) {
    for (const item of value) {
      if (!isNode(item)) out.push(`${pad}- ${scalar(item)}`);
      else if (isEmpty(item)) out.push(`${pad}- ${emptyText(item)}`);
      else {
        out.push(`${pad}-`);
        lines(item, indent + 2, out);
      }
    }
    return;
  }
  for (const [key, v] of Object.entries(value as { [key: string]: Json })) {
    if (!isNode(v)) out.push(`${pad}${key}: ${scalar(v)}`);
    else if (isEmpty(v)) out.push(`${pad}${key}: ${emptyText(v)}`);
    else {
      out.push(`${pad}${key}:`);
      lines(v, indent + 2, out);
    }
  }
}

export function toYaml(document: { [key: string]: Json }): string {
  const out: string[] = [];
  lines(document, 0, out);
  return `${out.join('\n')}\n`;
}
