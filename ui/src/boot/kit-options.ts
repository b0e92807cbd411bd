// How the component kit is installed: its notification, dialog and loading plug-ins. Its own
// language pack would mark the document "en-US" whatever the catalogue shows; the catalogue owns
// the document's language.
import { Dialog, Loading, Notify, type QuasarPluginOptions } from 'quasar';

// The browser-mode boot loads the kit through this module: a dynamic import of the kit's own
// package would keep every one of its components in the bundle.
export { Quasar } from 'quasar';

export const kitOptions: Partial<QuasarPluginOptions> = {
  plugins: { Notify, Dialog, Loading },
  config: { lang: { noHtmlAttrs: true } },
};
