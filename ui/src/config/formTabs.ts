// The tabs layout of the form (Overview, App Params, Ext Params) and the search over it and over
// the plain section list of the sidebar layout.

import type { FormField, FormSection, FormSubgroup, FormTranslator } from './formSections';
import type { TabGroup } from './fieldTypes';

/** A block inside a tab: a section's fields and subgroups, or a custom panel. */
export interface FormBlock extends FormSection {
  isSectionGroup: boolean;
  childSubgroups: FormSubgroup[];
  /** The heading drawn above the block; empty when its subgroups carry the section's name. */
  title: string;
}

export interface FormTab {
  key: string;
  label: string;
  icon: string;
  tabGroup?: TabGroup;
  frameless: true;
  expanded: true;
  isCustom: boolean;
  hasChanges: boolean;
  blocks: FormBlock[];
}

export const TABS: ReadonlyArray<{ group: TabGroup; label: string; icon: string }> = [
  { group: 'overview', label: 'group.tab_overview', icon: 'dashboard' },
  { group: 'app', label: 'group.tab_app_params', icon: 'tune' },
  { group: 'ext', label: 'group.tab_ext_params', icon: 'extension' },
];

/** A custom section stays itself; any other becomes "__section_<key>". */
export function toBlock(section: FormSection): FormBlock {
  if (section.isCustom) return { ...section, isSectionGroup: false, childSubgroups: [], title: section.label };
  // A section made only of subgroups names each after itself; its own title goes unless it heads a script table.
  const onlySubgroups = section.fields.length === 0 && section.subgroups.length > 0;
  const childSubgroups = onlySubgroups ? section.subgroups.map((s) => ({ ...s, label: `${section.label} (${s.label})` })) : section.subgroups;
  return {
    ...section,
    key: `__section_${section.key}`,
    title: onlySubgroups && !section.isScript ? '' : section.label,
    isSectionGroup: true,
    childSubgroups,
  };
}

const hasContent = (s: FormSection) => s.isCustom || s.fields.length > 0 || s.subgroups.length > 0 || (s.key === 'sensor' && s.isScript);

/** The three tabs that have sections, then each section without a tab as a tab of its own. */
export function buildFormTabs(sections: readonly FormSection[], translator: FormTranslator): FormTab[] {
  const tabs: FormTab[] = [];
  for (const { group, label, icon } of TABS) {
    const members = sections.filter((s) => s.tabGroup === group);
    if (members.length === 0) continue;
    tabs.push({
      key: `__tab_${group}`,
      label: translator.t(label),
      icon,
      tabGroup: group,
      frameless: true,
      expanded: true,
      isCustom: false,
      hasChanges: members.some((s) => s.hasChanges),
      blocks: members.filter(hasContent).map(toBlock),
    });
  }
  for (const section of sections.filter((s) => !s.tabGroup)) {
    tabs.push({
      key: section.key,
      label: section.label,
      icon: section.icon,
      frameless: true,
      expanded: true,
      isCustom: section.isCustom,
      hasChanges: section.hasChanges,
      blocks: hasContent(section) ? [toBlock(section)] : [],
    });
  }
  return tabs;
}

export const normalizeQuery = (query: string | null | undefined): string => (query ?? '').trim().toLowerCase();

const contains = (text: string | undefined, q: string) => (text ?? '').toLowerCase().includes(q);
export const fieldMatches = (f: FormField, q: string): boolean => contains(f.label, q) || contains(f.description, q) || contains(f.key, q) || contains(f.path, q);

/** A subgroup whose label matches stays whole, else keeps its matching fields; none left drops it. */
function searchSubgroups(subgroups: readonly FormSubgroup[], q: string): FormSubgroup[] {
  return subgroups.flatMap((s) => {
    if (contains(s.label, q)) return [s];
    const fields = s.fields.filter((f) => fieldMatches(f, q));
    return fields.length ? [{ ...s, fields }] : [];
  });
}

/** The tabs a query keeps: a tab by its label; else its blocks by their label or their own fields. */
export function searchTabs(tabs: readonly FormTab[], query: string | null | undefined): FormTab[] {
  const q = normalizeQuery(query);
  if (!q) return [...tabs];
  return tabs.flatMap((tab) => {
    if (contains(tab.label, q)) return [tab];
    if (tab.isCustom) return [];
    // A tab of one section of its own is searched through to its subgroups.
    if (!tab.tabGroup) {
      const [block] = tab.blocks;
      if (!block) return [];
      const fields = block.fields.filter((f) => fieldMatches(f, q));
      const childSubgroups = searchSubgroups(block.childSubgroups, q);
      return fields.length || childSubgroups.length ? [{ ...tab, blocks: [{ ...block, fields, childSubgroups, subgroups: childSubgroups }] }] : [];
    }
    const blocks = tab.blocks.flatMap((block) => {
      if (contains(block.label, q)) return [block];
      const fields = block.fields.filter((f) => fieldMatches(f, q));
      return fields.length ? [{ ...block, fields }] : [];
    });
    return blocks.length ? [{ ...tab, blocks }] : [];
  });
}

/** The sidebar layout's search: a section by its label, else its matching fields and subgroups. */
export function searchSections(sections: readonly FormSection[], query: string | null | undefined): FormSection[] {
  const q = normalizeQuery(query);
  if (!q) return [...sections];
  return sections.flatMap((section) => {
    if (contains(section.label, q)) return [section];
    const fields = section.fields.filter((f) => fieldMatches(f, q));
    const subgroups = searchSubgroups(section.subgroups, q);
    return fields.length || subgroups.length ? [{ ...section, fields, subgroups }] : [];
  });
}
