import { afterEach, describe, expect, it, vi } from 'vitest';

const host = vi.hoisted(() => ({ write: vi.fn(async (_text: string) => {}) }));
const toasts = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn() }));
vi.mock('@/platform/native', () => ({ writeClipboardText: host.write }));
vi.mock('./notify', () => toasts);

import { copyWithToast } from './clipboard';

const t = (key: string) => key;
const fail = async () => Promise.reject(new Error('no service'));

afterEach(() => {
  vi.unstubAllGlobals();
  host.write.mockReset();
  toasts.success.mockReset();
  toasts.error.mockReset();
});

describe('copyWithToast', () => {
  it.each([
    ['the host clipboard', async () => {}, { writeText: vi.fn() }, true, 0],
    ['the web view clipboard when the host fails', fail, { writeText: vi.fn(async () => {}) }, true, 1],
    ['neither when the web view has no clipboard', fail, undefined, false, 0],
    ['neither when the web view clipboard refuses', fail, { writeText: vi.fn(fail) }, false, 1],
  ])('copies through %s', async (_name, hostWrite, pageClipboard, copied, pageCalls) => {
    host.write.mockImplementation(hostWrite);
    vi.stubGlobal('navigator', { clipboard: pageClipboard });
    expect(await copyWithToast('0A0B', t, 1200)).toBe(copied);
    expect(pageClipboard?.writeText.mock.calls.length ?? 0).toBe(pageCalls);
    if (copied) expect(toasts.success).toHaveBeenCalledWith('common.copied', 1200);
    else expect(toasts.error).toHaveBeenCalledWith('common.failed');
  });
});
