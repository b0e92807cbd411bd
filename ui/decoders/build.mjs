// Builds the decoder scripts in decoders/scripts/, one self-contained script per device type code,
// from the shared frame, the type's decoder family and its table. The scripts are what users copy
// into network servers, so they are compact; `node decoders/build.mjs` writes them again after a
// change, and a test fails while the written scripts differ from what this builds.
import { readdirSync, readFileSync, unlinkSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { DEVICES } from './src/devices.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const source = (name) => readFileSync(join(here, 'src', name), 'utf8');

const isIdentifierChar = (c) => /[A-Za-z0-9_$]/.test(c ?? '');
// Where a "/" starts a regular expression rather than a division.
const REGEX_AFTER = '(=,:!?{[;';

/**
 * Drops comments and white space. A blank stays only between two identifier characters, and
 * between "+ +" or "- -", where joining would change the meaning. Strings and regular expressions
 * are copied as they stand. The sources end every statement with a semicolon.
 */
export function compactScript(text) {
  let out = '';
  let blank = false;
  const emit = (piece) => {
    const last = out[out.length - 1];
    const first = piece[0];
    if (blank && ((isIdentifierChar(last) && isIdentifierChar(first)) || (last === first && (first === '+' || first === '-')))) out += ' ';
    blank = false;
    out += piece;
  };
  const lastSignificant = () => out.trimEnd().slice(-1);
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (/\s/.test(c)) {
      blank = true;
      i++;
    } else if (c === '/' && text[i + 1] === '/') {
      while (i < text.length && text[i] !== '\n') i++;
      blank = true;
    } else if (c === '/' && text[i + 1] === '*') {
      const end = text.indexOf('*/', i + 2);
      if (end < 0) throw new Error('Unclosed comment');
      i = end + 2;
      blank = true;
    } else if (c === "'" || c === '"' || c === '`' || (c === '/' && (lastSignificant() === '' || REGEX_AFTER.includes(lastSignificant())))) {
      let j = i + 1;
      let inClass = false;
      while (j < text.length) {
        const d = text[j];
        if (d === '\\') j += 2;
        else if (d === '\n' && c !== '`') throw new Error(`Unclosed literal at ${i}`);
        else if (c === '/' && d === '[') (inClass = true), j++;
        else if (c === '/' && d === ']') (inClass = false), j++;
        else if (d === c && !inClass) break;
        else j++;
      }
      if (c === '`' && text.slice(i, j).includes('${')) throw new Error('Template substitutions are not supported');
      j++;
      if (c === '/') while (/[a-z]/.test(text[j] ?? '')) j++;
      emit(text.slice(i, j));
      i = j;
    } else {
      emit(c);
      i++;
    }
  }
  return out;
}

const FAMILIES = {
  sensor: 'families/sensor.js',
  sos: 'families/sos.js',
  soundLight: 'families/soundLight.js',
  fan: 'families/fan.js',
  rtu: 'families/rtu.js',
  dtu: 'families/dtu.js',
};

export const scriptFileName = (code) => `0x${code.toString(16).toUpperCase().padStart(2, '0')}.js`;

/** Every script: its file name, its type code and its text. */
export function buildDecoderScripts() {
  const common = compactScript(source('common.js'));
  return DEVICES.map(({ family, ...device }) => {
    const familyFile = FAMILIES[family];
    if (!familyFile) throw new Error(`No decoder family ${family} for 0x${device.code.toString(16)}`);
    const text = `var DEVICE=${JSON.stringify(device)};${common}${compactScript(source(familyFile))}\n`;
    return { file: scriptFileName(device.code), code: device.code, text };
  });
}

export const scriptsDir = join(here, 'scripts');

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const scripts = buildDecoderScripts();
  const keep = new Set(scripts.map((s) => s.file));
  for (const name of readdirSync(scriptsDir)) if (name.endsWith('.js') && !keep.has(name)) unlinkSync(join(scriptsDir, name));
  for (const s of scripts) writeFileSync(join(scriptsDir, s.file), s.text);
  console.log(`wrote ${scripts.length} decoder scripts to ${scriptsDir}`);
}
