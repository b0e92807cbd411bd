// The holder of the last DTU round test result a configuration page shows in its collection panel.
// A result counts only for the plan it was collected with: the holder drops it as soon as the
// plan, the UART settings, the scripts or the device information change, when the page's reset
// condition holds (no link, a read running) and when the page goes away.

import { computed, inject, onScopeDispose, provide, shallowRef, watch } from 'vue';
import type { ComputedRef } from 'vue';
import { DtuRoundResult, totalOutputBytes } from '../../../protocol';
import type { ProtocolParam } from '../../../protocol';

export const DTU_TEST_PREVIEW_KEY = 'dtuTestPreview';

type ConfigLike = Partial<Pick<ProtocolParam, 'dtu_round' | 'uart' | 'script' | 'info'>> | null | undefined;

export interface DtuRoundTestPreview {
  /** A copy of the accepted result; read it, never change it. */
  readonly result: ComputedRef<DtuRoundResult | null>;
  clear(): void;
  /** Starts a test: the result so far goes, and only the answer to this token may replace it. */
  begin(): number;
  /** Keeps a copy of the result when the token is the latest and it fits the configuration's plan. */
  accept(token: number, result: DtuRoundResult, config: ConfigLike): boolean;
}

export function createDtuRoundTestPreview(): DtuRoundTestPreview {
  const result = shallowRef<DtuRoundResult | null>(null);
  let generation = 0;
  return {
    result: computed(() => result.value),
    clear: () => {
      result.value = null;
    },
    begin: () => {
      result.value = null;
      return ++generation;
    },
    accept: (token, candidate, config) => {
      const plan = config?.dtu_round;
      if (token !== generation || !plan || candidate.revision !== plan.revision || candidate.data.length !== totalOutputBytes(plan)) return false;
      result.value = new DtuRoundResult({ ...candidate, data: [...candidate.data] });
      return true;
    },
  };
}

const watchedText = (config: ConfigLike) =>
  JSON.stringify({ dtu_round: config?.dtu_round, uart: config?.uart, script: config?.script, info: config?.info });

/** Installs a holder for the page's subtree; call from the page's setup. */
export function provideDtuRoundTestPreview(config: () => ConfigLike, resetWhen: () => boolean): DtuRoundTestPreview {
  const holder = createDtuRoundTestPreview();
  provide(DTU_TEST_PREVIEW_KEY, holder);
  watch(() => watchedText(config()), () => holder.clear(), { flush: 'sync' });
  watch(resetWhen, (reset) => reset && holder.clear(), { immediate: true, flush: 'sync' });
  onScopeDispose(() => holder.clear());
  return holder;
}

/** The same installation under the name the configuration pages know it by. */
export const provideDtuTestPreview = provideDtuRoundTestPreview;

/** The page's holder, or none outside a page that installed one. */
export function useDtuRoundTestPreview(): DtuRoundTestPreview | null {
  return inject<DtuRoundTestPreview | null>(DTU_TEST_PREVIEW_KEY, null);
}
