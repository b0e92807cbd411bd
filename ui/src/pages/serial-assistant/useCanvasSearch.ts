// The canvas viewer's search bar: the query and its filters, a debounced search over the shown
// records, the current match and stepping through matches. The viewer paints and scrolls to them.
import { computed, nextTick, ref, shallowRef, watch, type Ref } from 'vue';
import { SEARCH_DEBOUNCE_MS, SEARCH_REFRESH_MS, counterText, matchedIds, startSearch, stepMatch, type SearchMatch, type SearchResult } from './logSearch';
import { indexOfId, type LogRecord } from './viewerLayout';
import type { ViewerModel } from './viewerModel';

export interface CanvasSearchContext {
  model: ViewerModel;
  searchInput: Ref<HTMLInputElement | null>;
  showHex(): boolean;
  scheduleDraw(): void;
  /** Scrolls the record with this id into view. */
  revealRecord(id: number): void;
  focusViewer(): void;
}

export function useCanvasSearch({ model, searchInput, showHex, scheduleDraw, revealRecord, focusViewer }: CanvasSearchContext) {
  const searchOpen = ref(false);
  const searchText = ref('');
  const matchCase = ref(false);
  const filterRx = ref(true);
  const filterTx = ref(true);
  const searchResult = shallowRef<SearchResult | null>(null);
  const currentIndex = ref(-1);
  let matchesById = new Map<number, SearchMatch[]>();
  let stopRun: (() => void) | null = null;
  let searchTimer: ReturnType<typeof setTimeout> | null = null;
  let refreshTimer: ReturnType<typeof setTimeout> | null = null;

  const counter = computed(() => {
    const r = searchResult.value;
    const total = r?.matches.length ?? 0;
    return counterText(currentIndex.value + 1, total, r?.capped ?? false);
  });

  function cancelSearchWork() {
    stopRun?.();
    stopRun = null;
    if (searchTimer) clearTimeout(searchTimer);
    if (refreshTimer) clearTimeout(refreshTimer);
    searchTimer = refreshTimer = null;
  }

  function runSearch(jump: boolean) {
    stopRun?.();
    stopRun = null;
    const text = searchText.value;
    if (!text) {
      setResult(null, false);
      return;
    }
    const keep = currentIndex.value >= 0 ? (searchResult.value?.matches[currentIndex.value] ?? null) : null;
    stopRun = startSearch(model.view, { text, matchCase: matchCase.value, rx: filterRx.value, tx: filterTx.value, hex: showHex() }, (result) => {
      stopRun = null;
      setResult(result, jump, keep);
    });
  }

  function setResult(result: SearchResult | null, jump: boolean, keep: SearchMatch | null = null) {
    searchResult.value = result;
    matchesById = new Map();
    for (const m of result?.matches ?? []) {
      const list = matchesById.get(m.id);
      if (list) list.push(m);
      else matchesById.set(m.id, [m]);
    }
    const total = result?.matches.length ?? 0;
    if (!total) currentIndex.value = -1;
    else if (jump) {
      currentIndex.value = 0;
      reveal();
    } else {
      const same = keep ? result!.matches.findIndex((m) => m.id === keep.id && m.field === keep.field && m.start === keep.start) : -1;
      currentIndex.value = same >= 0 ? same : Math.min(currentIndex.value, total - 1);
    }
    scheduleDraw();
  }

  function scheduleSearch() {
    if (searchTimer) clearTimeout(searchTimer);
    searchTimer = setTimeout(() => {
      searchTimer = null;
      runSearch(true);
    }, SEARCH_DEBOUNCE_MS);
  }

  function scheduleSearchRefresh() {
    if (refreshTimer || searchTimer) return;
    refreshTimer = setTimeout(() => {
      refreshTimer = null;
      runSearch(false);
    }, SEARCH_REFRESH_MS);
  }

  watch([searchText, matchCase, filterRx, filterTx], () => {
    if (searchOpen.value) scheduleSearch();
  });

  function toggleFilter(which: 'rx' | 'tx') {
    // One of the two always stays on.
    if (which === 'rx') {
      if (filterRx.value && !filterTx.value) return;
      filterRx.value = !filterRx.value;
    } else {
      if (filterTx.value && !filterRx.value) return;
      filterTx.value = !filterTx.value;
    }
  }

  function reveal() {
    const m = searchResult.value?.matches[currentIndex.value];
    if (m) revealRecord(m.id);
  }

  function step(delta: 1 | -1) {
    const total = searchResult.value?.matches.length ?? 0;
    currentIndex.value = stepMatch(currentIndex.value, total, delta);
    reveal();
    scheduleDraw();
  }

  function onSearchKey(e: KeyboardEvent) {
    if (e.key === 'Enter') {
      e.preventDefault();
      step(e.shiftKey ? -1 : 1);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closeSearch();
    }
  }

  function openSearch() {
    searchOpen.value = true;
    void nextTick(() => {
      searchInput.value?.focus();
      searchInput.value?.select();
    });
    if (searchText.value) scheduleSearch();
  }

  function clearSearch() {
    searchText.value = '';
    cancelSearchWork();
    setResult(null, false);
    searchInput.value?.focus();
  }

  function closeSearch() {
    searchOpen.value = false;
    cancelSearchWork();
    setResult(null, false);
    focusViewer();
  }

  function getSearchResultLogs(): LogRecord[] {
    const r = searchResult.value;
    if (!r) return [];
    const view = model.view;
    const out: LogRecord[] = [];
    for (const id of matchedIds(r.matches)) {
      const i = indexOfId(view, id);
      if (i >= 0) out.push(view[i]);
    }
    return out;
  }

  return {
    searchOpen,
    searchText,
    matchCase,
    filterRx,
    filterTx,
    searchResult,
    currentIndex,
    counter,
    matchesOf: (id: number) => matchesById.get(id),
    cancelSearchWork,
    scheduleSearch,
    scheduleSearchRefresh,
    toggleFilter,
    step,
    onSearchKey,
    openSearch,
    clearSearch,
    closeSearch,
    getSearchResultLogs,
  };
}
