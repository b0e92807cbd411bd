// Stand-ins for the parts of the configuration pages that later parts of the application bring:
// dialogs and panels. Each is null until its module lands; the page then shows that the module is
// not available in its place. Replacing one line plugs it in.
import type { Component } from 'vue';

export const LinkTestDialog: Component | null = null;
export const ChannelScanDialog: Component | null = null;
export const DesktopDeviceDecoderTool: Component | null = null;
export const DesktopOtaUpgradeDialog: Component | null = null;

/** Live data panels by the name the panel registry gives them. */
export const liveDataPanels: Readonly<Record<string, Component | null>> = {
  SensorDataPanel: null,
  SoundLightAlarmPanel: null,
  RtuPacketPreview: null,
  HeartbeatMappingPanel: null,
};

/** Custom sections of the form by their view key. */
export const customSectionViews: Readonly<Record<string, Component | null>> = {
  '@/components/auto-form/DtuRoundPanel': null,
  '@/components/rtu/DesktopRtuEventConfigPanel': null,
  '@/components/rtu/DesktopRtuAdvancedPanel': null,
};
