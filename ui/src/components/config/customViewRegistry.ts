// Which live data panel and which custom form sections a device type gets. An exact type entry
// wins over the DTU and RTU rules. A view whose module is not in the application yet resolves to
// its name with no component; the layout shows that the module is not available in its place.
import type { Component } from 'vue';
import { DeviceType, isDtuDeviceType, isRtuDeviceType, isSensorDeviceType } from '../../../protocol';
import { customSectionViews, liveDataPanels } from '@/stand-ins/config-page-parts';

export const DTU_ROUND_PANEL_VIEW = '@/components/auto-form/DtuRoundPanel';
export const RTU_EVENT_PANEL_VIEW = '@/components/rtu/DesktopRtuEventConfigPanel';
export const RTU_ADVANCED_PANEL_VIEW = '@/components/rtu/DesktopRtuAdvancedPanel';

export interface ResolvedView {
  name: string;
  component: Component | null;
}

interface ViewEntry {
  liveData: string;
  sections: readonly string[];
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
  return { name, component: liveDataPanels[name] ?? null };
}

/** The component of a custom section the type has, or none when the type has no such section. */
export function getCustomSectionView(deviceType: number, customViewPath: string | undefined): ResolvedView | undefined {
  if (!customViewPath || !entryFor(deviceType).sections.includes(customViewPath)) return undefined;
  return { name: customViewPath, component: customSectionViews[customViewPath] ?? null };
}
