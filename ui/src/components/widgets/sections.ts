// Section keys of the configuration layouts as the outside test harness sees them.
export interface LayoutSection {
  key: string;
  label: string;
  icon?: string;
  tabGroup?: string;
  hasChanges?: boolean;
  isCustom?: boolean;
  frameless?: boolean;
}

// "__tab_overview" -> "overview"; runs of other characters become "_", lower case.
export function sectionHarnessId(section: Pick<LayoutSection, 'key' | 'tabGroup'>): string {
  return (section.tabGroup || section.key)
    .replace(/^__tab_/, '')
    .replace(/^__section_/, '')
    .replace(/[^A-Za-z0-9_]+/g, '_')
    .toLowerCase();
}

// "config-tab-" + the key without "__tab_", other runs as "-", case kept.
export function sectionTestId(section: Pick<LayoutSection, 'key' | 'tabGroup'>): string {
  return `config-tab-${(section.tabGroup || section.key).replace(/^__tab_/, '').replace(/[^A-Za-z0-9_-]+/g, '-')}`;
}
