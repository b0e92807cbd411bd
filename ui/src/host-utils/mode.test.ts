import { afterEach, describe, expect, it, vi } from 'vitest';

afterEach(() => {
  localStorage.clear();
  vi.resetModules();
});

async function loadWith(stored: string | null) {
  vi.resetModules();
  localStorage.clear();
  if (stored !== null) localStorage.setItem('desktop_classic_config_ui', stored);
  return import('./mode');
}

describe('configuration view flag', () => {
  it.each([
    ['1', true],
    ['0', false],
    ['true', false],
    [null, false],
  ])('stored %j is classic: %s', async (stored, classic) => {
    const mode = await loadWith(stored);
    expect(mode.classicConfigUi.value).toBe(classic);
    expect(mode.readClassicConfigUi()).toBe(classic);
  });

  it('stores "1"/"0" on set and toggle, and the guard reads storage afresh', async () => {
    const mode = await loadWith(null);
    mode.setClassicConfigUi(true);
    expect(localStorage.getItem('desktop_classic_config_ui')).toBe('1');
    mode.toggleClassicConfigUi();
    expect([mode.classicConfigUi.value, localStorage.getItem('desktop_classic_config_ui')]).toEqual([false, '0']);
    localStorage.setItem('desktop_classic_config_ui', '1');
    expect(mode.readClassicConfigUi()).toBe(true);
    expect(mode.classicConfigUi.value).toBe(false);
  });
});
