// Reads a file of the front end's sources (tests run with the ui folder as their root).
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

export function readSource(pathInSrc: string): string {
  return readFileSync(resolve(process.cwd(), 'src', pathInSrc), 'utf8');
}

// Puts a style sheet of the sources into the test document.
export function loadSheet(pathInSrc: string): HTMLStyleElement {
  const style = document.createElement('style');
  style.textContent = readSource(pathInSrc);
  document.head.appendChild(style);
  return style;
}
