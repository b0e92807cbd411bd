// Stand-in for a dialog that a later part of the application brings: the firmware-upgrade dialog.
// It takes its real properties and renders nothing.
import { defineComponent } from 'vue';

export const MobileOtaUpgradeDialog = defineComponent({
  name: 'MobileOtaUpgradeDialog',
  props: { desktop: { type: Boolean, default: false } },
  render: () => null,
});
