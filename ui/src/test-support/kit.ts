// Installs the component kit (with its notification and loading plug-ins) once per test
// file, as the boot does, so that plug-ins such as Notify work outside mounted components.
import { createApp, nextTick } from 'vue';
import { expect, vi } from 'vitest';
import { Quasar } from 'quasar';
import { kitOptions } from '@/boot/kit-options';

let installed = false;

export function installKit(): void {
  if (installed) return;
  installed = true;
  const host = document.createElement('div');
  document.body.appendChild(host);
  createApp({ render: () => null }).use(Quasar, kitOptions).mount(host);
}

export const kitPlugin = [Quasar, kitOptions] as const;

// Notifications on screen; one that is leaving (its transition may wait for a frame) counts as gone.
export function notifications(): HTMLElement[] {
  return [...document.querySelectorAll<HTMLElement>('.q-notification')].filter((n) => !/-leave-active\b/.test(n.className));
}

// Toasts of earlier tests may still be on screen: a toast counts when one more shows its text.
export function expectNotification(message: string): { shown: () => Promise<void> } {
  const count = () => notifications().filter((n) => (n.textContent ?? '').includes(message)).length;
  const before = count();
  // A bound for a loaded machine, where a whole suite's files share the cores: the wait ends as soon as it shows.
  return { shown: () => vi.waitFor(() => expect(count()).toBeGreaterThan(before), { timeout: 5000 }) };
}

export async function settle(): Promise<void> {
  for (let i = 0; i < 3; i++) {
    await nextTick();
    await Promise.resolve();
  }
}
