import { afterEach, describe, expect, it, vi } from 'vitest';

afterEach(() => {
  document.documentElement.removeAttribute('data-ovtools-browser');
  vi.resetModules();
});

async function loadWith(marked: boolean) {
  vi.resetModules();
  if (marked) document.documentElement.setAttribute('data-ovtools-browser', '');
  else document.documentElement.removeAttribute('data-ovtools-browser');
  return (await import('./environment')).isBrowserMode;
}

describe('isBrowserMode', () => {
  it.each([
    [true, true],
    [false, false],
  ])('root marked %s gives %s', async (marked, expected) => {
    expect(await loadWith(marked)).toBe(expected);
  });

  it('is fixed when the module loads', async () => {
    await loadWith(false);
    document.documentElement.setAttribute('data-ovtools-browser', '');
    expect((await import('./environment')).isBrowserMode).toBe(false);
  });
});
