// Types of the script builder for the TypeScript tests and tools that import it.
export interface DecoderScript {
  file: string;
  code: number;
  text: string;
}
export function compactScript(text: string): string;
export function buildDecoderScripts(): DecoderScript[];
export function scriptFileName(code: number): string;
export const scriptsDir: string;
