// What the controls of one classic part share: the values of the edited configuration, whether each
// differs from the read one, and the "change" the part reports. A part provides it; its check
// boxes and number entries take it, so that each names only its path.
import { inject, provide, type InjectionKey } from 'vue';
import type { ConfigRecord } from '@/config';
import { getByPath } from '@/utils/data-path';
import { isPathChanged, parseEntry } from './classicRules';

export interface ClassicPart {
  value(path: string): unknown;
  changed(path: string): boolean;
  set(path: string, value: unknown): void;
  /** A number entry's text as a number; an empty or unreadable text reports nothing. */
  setNumber(path: string, text: string | number | null): void;
}

const PART: InjectionKey<ClassicPart> = Symbol('classic-part');

export function provideClassicPart(
  props: { config: ConfigRecord; configOld?: ConfigRecord | null },
  report: (change: { path: string; value: unknown }) => void,
): ClassicPart {
  const part: ClassicPart = {
    value: (path) => getByPath(props.config, path),
    changed: (path) => isPathChanged(props.config, props.configOld, path),
    set: (path, value) => report({ path, value }),
    setNumber(path, text) {
      const n = parseEntry(String(text ?? ''));
      if (n !== undefined) report({ path, value: n });
    },
  };
  provide(PART, part);
  return part;
}

export function useClassicPart(): ClassicPart {
  const part = inject(PART);
  if (!part) throw new Error('A classic control needs the part that holds it');
  return part;
}
