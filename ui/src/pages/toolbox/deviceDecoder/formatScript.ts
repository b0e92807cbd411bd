// Lays a compact decoder script out for reading: a line break after every statement and around
// blocks, two blanks of indent per level. Strings and regular expressions are copied untouched; the
// copy button hands out the compact source itself.

// A "/" after one of these (or at the start) opens a regular expression; anywhere else it divides.
const REGEX_AFTER = '(=,:!?{[;';

export function formatScript(source: string): string {
  let out = '';
  let level = 0;
  let last = '';
  // A new line ends the current one, unless it is still empty, and indents the next.
  const newLine = () => {
    out = out.replace(/[ \t]+$/, '');
    if (out !== '' && !out.endsWith('\n')) out += '\n';
    out += '  '.repeat(level);
  };
  for (let i = 0; i < source.length; i++) {
    const c = source[i];
    if (c === '"' || c === "'" || (c === '/' && (last === '' || REGEX_AFTER.includes(last)))) {
      let j = i + 1;
      while (j < source.length && source[j] !== c) j += source[j] === '\\' ? 2 : 1;
      out += source.slice(i, j + 1);
      i = j;
      last = c;
      continue;
    }
    if (c === '{') {
      out += ' {';
      level++;
      newLine();
    } else if (c === '}') {
      level = Math.max(0, level - 1);
      newLine();
      out += '}';
      if (![';', ',', ')'].includes(source[i + 1])) newLine();
    } else if (c === ';') {
      out += ';';
      newLine();
    } else {
      out += c;
    }
    if (!/\s/.test(c)) last = c;
  }
  return out.trim();
}
