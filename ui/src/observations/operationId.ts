// Ids of the operations the hidden operation elements report: a random UUID, or the time and
// random hex digits where the page has no UUID source.
export function newOperationId(): string {
  const uuid = globalThis.crypto?.randomUUID?.();
  if (uuid) return uuid;
  const hex = Math.floor(Math.random() * 0x1_0000_0000)
    .toString(16)
    .padStart(8, '0');
  return `${Date.now()}-${hex}`;
}
