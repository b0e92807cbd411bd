// What the live-data cards share: the catalogue lookup with a fallback text, the clock that
// moves their freshness badge on once a second from mount to unmount, and whether what they show
// is still current.
import { computed, inject, onMounted, onUnmounted, provide, ref, type InjectionKey, type Ref } from 'vue';
import { useI18n } from 'vue-i18n';
import type { PanelTranslate } from '@/config/liveData';

/** The text of a key in the shown language, or the fallback where the catalogue has none. */
export function usePanelTranslate(): PanelTranslate {
  const { t, te } = useI18n();
  return (key, fallback) => (te(key) || te(key, 'zh') ? t(key) : fallback);
}

export const SECOND_MS = 1000;

/** The current time, refreshed every second while the component is mounted. */
export function useSecondClock(now: () => number = Date.now): Ref<number> {
  const current = ref(now());
  let timer: ReturnType<typeof setInterval> | null = null;
  onMounted(() => {
    current.value = now();
    timer = setInterval(() => (current.value = now()), SECOND_MS);
  });
  onUnmounted(() => {
    if (timer !== null) clearInterval(timer);
    timer = null;
  });
  return current;
}

const LIVE_STALE: InjectionKey<Readonly<Ref<boolean>>> = Symbol('live-stale');

/**
 * The page says whether the device still answers: once it has gone silent (or the link is down)
 * the cards below show their values as the last known ones, not as current readings.
 */
export function provideLiveStale(stale: Readonly<Ref<boolean>>): void {
  provide(LIVE_STALE, stale);
}

export function useLiveStale(): Readonly<Ref<boolean>> {
  return inject(LIVE_STALE, null) ?? computed(() => false);
}
