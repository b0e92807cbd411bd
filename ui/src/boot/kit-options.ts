// How the component kit is installed: its notification, dialog and loading plug-ins. Its own
// language pack would mark the document "en-US" whatever the catalogue shows; the catalogue owns
// the document's language.
import { Dialog, Loading, Notify, type QuasarPluginOptions } from 'quasar';

export const kitOptions: Partial<QuasarPluginOptions> = {
  plugins: { Notify, Dialog, Loading },
  config: { lang: { noHtmlAttrs: true } },
};
