// Stand-ins for the parts of the configuration pages that later parts of the application bring:
// dialogs and panels. Each is null until its module lands; the page then shows that the module is
// not available in its place. Replacing one line plugs it in.
import { defineAsyncComponent } from 'vue';
import type { Component } from 'vue';
import ChannelScanDialogView from '@/components/config/ChannelScanDialog.vue';
import LinkTestDialogView from '@/components/config/LinkTestDialog.vue';
import HeartbeatMappingPanel from '@/components/live/HeartbeatMappingPanel.vue';
import SensorDataPanel from '@/components/live/SensorDataPanel.vue';
import SoundLightAlarmPanel from '@/components/live/SoundLightAlarmPanel.vue';
import RtuPacketPreview from '@/components/rtu/RtuPacketPreview.vue';

export const LinkTestDialog: Component | null = LinkTestDialogView;
export const ChannelScanDialog: Component | null = ChannelScanDialogView;
export const DesktopDeviceDecoderTool: Component | null = null;
export const DesktopOtaUpgradeDialog: Component | null = null;

/** Live data panels by the name the panel registry gives them. */
export const liveDataPanels: Readonly<Record<string, Component | null>> = {
  SensorDataPanel,
  SoundLightAlarmPanel,
  RtuPacketPreview,
  HeartbeatMappingPanel,
};

/** Custom sections of the form by their view key. */
export const customSectionViews: Readonly<Record<string, Component | null>> = {
  '@/components/auto-form/DtuRoundPanel': defineAsyncComponent(() => import('@/components/auto-form/DtuRoundPanel.vue')),
  '@/components/rtu/DesktopRtuEventConfigPanel': defineAsyncComponent(() => import('@/components/rtu/DesktopRtuEventConfigPanel.vue')),
  '@/components/rtu/DesktopRtuAdvancedPanel': null,
};
