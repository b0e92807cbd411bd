// Which live data panel and which custom form sections a device type gets. An exact type entry
// wins over the DTU and RTU rules. The custom sections load when first shown.
import { defineAsyncComponent, type Component } from 'vue';
import { DeviceType, isDtuDeviceType, isRtuDeviceType, isSensorDeviceType } from '../../../protocol';
import HeartbeatMappingPanel from '@/components/live/HeartbeatMappingPanel.vue';
import SensorDataPanel from '@/components/live/SensorDataPanel.vue';
import SoundLightAlarmPanel from '@/components/live/SoundLightAlarmPanel.vue';
import RtuPacketPreview from '@/components/rtu/RtuPacketPreview.vue';

import { DTU_ROUND_PANEL_VIEW, RTU_EVENT_PANEL_VIEW } from '@/config';

// The view keys the registry names its custom sections by; the advanced panel is the page's own.
export { DTU_ROUND_PANEL_VIEW, RTU_EVENT_PANEL_VIEW };
export const RTU_ADVANCED_PANEL_VIEW = '@/components/rtu/DesktopRtuAdvancedPanel';

/** Live data panels by the name the panel registry gives them. */
export const liveDataPanels = {
  SensorDataPanel,
  SoundLightAlarmPanel,
  RtuPacketPreview,
  HeartbeatMappingPanel,
} as const satisfies Readonly<Record<string, Component>>;

/** Custom sections of the form by their view key. */
export const customSectionViews = {
  [DTU_ROUND_PANEL_VIEW]: defineAsyncComponent(() => import('@/components/auto-form/DtuRoundPanel.vue')),
  [RTU_EVENT_PANEL_VIEW]: defineAsyncComponent(() => import('@/components/rtu/DesktopRtuEventConfigPanel.vue')),
  [RTU_ADVANCED_PANEL_VIEW]: defineAsyncComponent(() => import('@/components/rtu/DesktopRtuAdvancedPanel.vue')),
} as const satisfies Readonly<Record<string, Component>>;

type LiveDataPanel = keyof typeof liveDataPanels;
type SectionView = keyof typeof customSectionViews;

export interface ResolvedView {
  name: string;
  component: Component;
}

interface ViewEntry {
  liveData: LiveDataPanel;
  sections: readonly SectionView[];
}

function entryFor(deviceType: number): ViewEntry {
  if (deviceType === DeviceType.SoundLightAlarm) return { liveData: 'SoundLightAlarmPanel', sections: [] };
  if (isSensorDeviceType(deviceType)) return { liveData: 'SensorDataPanel', sections: [] };
  if (isDtuDeviceType(deviceType)) return { liveData: 'HeartbeatMappingPanel', sections: [DTU_ROUND_PANEL_VIEW] };
  if (isRtuDeviceType(deviceType)) return { liveData: 'RtuPacketPreview', sections: [RTU_EVENT_PANEL_VIEW, RTU_ADVANCED_PANEL_VIEW] };
  return { liveData: 'HeartbeatMappingPanel', sections: [] };
}

export function getDeviceDataDisplay(deviceType: number): ResolvedView {
  const name = entryFor(deviceType).liveData;
  return { name, component: liveDataPanels[name] };
}

/** The component of a custom section the type has, or none when the type has no such section. */
export function getCustomSectionView(deviceType: number, customViewPath: string | undefined): ResolvedView | undefined {
  const sections: readonly string[] = entryFor(deviceType).sections;
  if (!customViewPath || !sections.includes(customViewPath)) return undefined;
  return { name: customViewPath, component: customSectionViews[customViewPath as SectionView] };
}
