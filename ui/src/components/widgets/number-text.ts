// Text forms of the number field: shown with at most two decimals, parsed leniently.
export function round2(v: number): number {
  return Math.round(v * 100) / 100;
}

export function displayOf(value: unknown): string {
  if (value === null || value === undefined || value === '') return '';
  if (typeof value === 'number' && Number.isFinite(value)) return String(round2(value));
  return String(value);
}

export function parseNumberText(text: string): number | null {
  const t = text.trim();
  if (t === '' || t === '-' || t === '.' || t === '-.') return null;
  const n = Number(t);
  return Number.isFinite(n) ? n : null;
}
