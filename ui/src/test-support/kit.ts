// Installs the component kit (with its notification, dialog and loading plug-ins) once per test
// file, as the boot does, so that plug-ins such as Notify work outside mounted components.
import { createApp, nextTick } from 'vue';
import { Dialog, Loading, Notify, Quasar } from 'quasar';

let installed = false;

export function installKit(): void {
  if (installed) return;
  installed = true;
  const host = document.createElement('div');
  document.body.appendChild(host);
  createApp({ render: () => null }).use(Quasar, { plugins: { Notify, Dialog, Loading } }).mount(host);
}

export const kitPlugin = [Quasar, { plugins: { Notify, Dialog, Loading } }] as const;

// Notifications on screen; one that is leaving (its transition may wait for a frame) counts as gone.
export function notifications(): HTMLElement[] {
  return [...document.querySelectorAll<HTMLElement>('.q-notification')].filter((n) => !/-leave-active\b/.test(n.className));
}

export async function settle(): Promise<void> {
  for (let i = 0; i < 3; i++) {
    await nextTick();
    await Promise.resolve();
  }
}
