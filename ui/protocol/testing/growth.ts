// Guards against work that grows faster than its input, without depending on the machine's speed:
// the processor time of one input beside that of the same bytes cut into parts, each the least of
// a few tries so that a busy machine adds nothing. Work linear in its input comes out near 1 on
// any machine, work quadratic in it near the number of parts.

function cpuMicros(): number {
  const { user, system } = process.cpuUsage();
  return user + system;
}

function leastCpuMicros(work: () => void, tries: number): number {
  let least = Infinity;
  for (let i = 0; i < tries; i++) {
    const start = cpuMicros();
    work();
    least = Math.min(least, cpuMicros() - start);
  }
  return least;
}

/** `whole` works on the whole input, `pieces` on the same bytes in parts. */
export function growthRatio(whole: () => void, pieces: () => void, tries = 5): number {
  // Once each first, so that both run compiled.
  pieces();
  whole();
  return leastCpuMicros(whole, tries) / Math.max(leastCpuMicros(pieces, tries), 1);
}
