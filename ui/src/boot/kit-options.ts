// How the component kit is installed: its notification and loading plug-ins at start, its dialog
// plug-in once the window's first frame is drawn (installLateKitPlugins). Its own language pack
// would mark the document "en-US" whatever the catalogue shows; the catalogue owns the document's
// language.
import type { App } from 'vue';
import { Loading, Notify, type QuasarPluginOptions } from 'quasar';

// The browser-mode boot loads the kit through this module: a dynamic import of the kit's own
// package would keep every one of its components in the bundle.
export { Quasar } from 'quasar';

export const kitOptions: Partial<QuasarPluginOptions> = {
  plugins: { Notify, Loading },
  config: { lang: { noHtmlAttrs: true } },
};

interface KitPlugin {
  install(options: { $q: unknown; parentApp: App }): void;
  __installed?: boolean;
}

// The dialog plug-in (with the form fields of its prompts) opens nothing in the first frame, so it
// loads after it, out of the boot module, and is installed the way the kit installs the plug-ins
// it is given.
export async function installLateKitPlugins(app: App): Promise<void> {
  const { Dialog } = await import('./kit-dialog');
  const plugin = Dialog as unknown as KitPlugin;
  if (plugin.__installed) return;
  plugin.install({ $q: app.config.globalProperties.$q, parentApp: app });
  plugin.__installed = true;
}
