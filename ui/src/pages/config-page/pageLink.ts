// What a configuration page's view takes from its link beside the shared flows: its route and
// names, the store operations the layout's panels call, and what only this link's page shows
// (layout properties and events, root attributes). The page's own dialogs come in its slots.
import type { Component } from 'vue';
import type { ConfigPageCommon } from './pageTypes';
import type { ConfigPage } from './useConfigPage';

export interface ConfigPageLink<Page extends ConfigPage = ConfigPage> {
  /** The page's own route and the title of its layout. */
  route: string;
  titleKey: string;
  /** The element id the page's dialogs and masks cover. */
  targetId: string;
  /** The class of the page's root element. */
  rootClass: string;
  /** The store the layout's panels and the link-test dialog read and call. */
  store: {
    protocolParam: unknown;
    dtuRoundTest: (index?: number) => Promise<unknown>;
    calibrateSensor: (operation: number, value: never) => Promise<unknown>;
  };
  /** Builds the page's flows over the shared collaborators. */
  create(common: Omit<ConfigPageCommon, 'heartbeatPeriodMs'>): Page;
  /** The layout to mount; the modern one unless the link offers another. */
  layout?(): Component | null;
  /** Attributes of the root element only this link's page has. */
  rootAttrs?(page: Page): Record<string, unknown>;
  /** Layout properties and events only this link's page has. */
  layoutProps?(page: Page): Record<string, unknown>;
  layoutEvents?(page: Page): Record<string, (...args: never[]) => unknown>;
}
