// Stand-ins for dialogs that later parts of the application bring: the firmware-upgrade dialog, the
// browser-access dialog and the browser mode's connection dialog. Each takes its real properties
// and renders nothing.
import { defineComponent } from 'vue';

export const MobileOtaUpgradeDialog = defineComponent({
  name: 'MobileOtaUpgradeDialog',
  props: { desktop: { type: Boolean, default: false } },
  render: () => null,
});

export const BrowserServiceDialog = defineComponent({
  name: 'BrowserServiceDialog',
  props: { modelValue: { type: Boolean, default: false } },
  emits: ['update:modelValue'],
  render: () => null,
});

export const BrowserConnectionDialog = defineComponent({
  name: 'BrowserConnectionDialog',
  props: { show: { type: Boolean, default: false } },
  render: () => null,
});
