// The observation sources the outside test harness reads through hidden elements, and the rules
// that turn them into the access state of each configuration target ("open", "closed", "unknown").
// Components publish a source while they live; the root reads the sources per serial path.
import { getCurrentInstance, getCurrentScope, onActivated, onScopeDispose, shallowReactive, watch } from 'vue';

export type AccessState = 'open' | 'closed' | 'unknown';

type Provider = () => unknown;
interface Registration {
  provider: Provider;
}

// One reactive map shared by every component; the last registration under a key is the one read.
const sources = shallowReactive(new Map<string, Registration>());

/**
 * Publishes `provider` under the key `key()` returns (nothing: unpublished) for as long as the
 * calling component (or effect scope) lives, following the key when it changes.
 */
export function registerObservationSource(key: () => string | null | undefined, provider: Provider): void {
  const registration: Registration = { provider };
  let current: string | null = null;
  // An older registration must never remove a newer one that took over its key.
  const release = () => {
    if (current !== null && sources.get(current) === registration) sources.delete(current);
    current = null;
  };
  const stop = watch(
    () => key() || null,
    (next) => {
      release();
      if (next !== null) {
        sources.set(next, registration);
        current = next;
      }
    },
    { immediate: true, flush: 'sync' },
  );
  if (getCurrentScope()) {
    onScopeDispose(() => {
      stop();
      release();
    });
  }
  // A kept-alive page shown again takes its keys back from a page left behind that registered the
  // same keys after it; otherwise the harness would read the hidden page's state.
  if (getCurrentInstance()) {
    onActivated(() => {
      if (current !== null) sources.set(current, registration);
    });
  }
}

export function readObservationSource(key: string): unknown {
  return sources.get(key)?.provider();
}

const SCRIPT_SLOTS = 16;

export const ACCESS_OBSERVATION_IDS: readonly string[] = [
  'terminal.config',
  'terminal.config.overview',
  'terminal.config.app',
  'terminal.config.ext',
  'dialog.lorawan_more',
  ...Array.from({ length: SCRIPT_SLOTS }, (_, i) => `script.slot_${i + 1}.hex_mode`),
];

export interface ConfigPageSource {
  ready?: boolean;
  active?: boolean;
}

export interface ConfigTabsSource {
  active?: string;
  keys?: readonly string[];
  layout?: string;
}

export interface AccessContext {
  route: string;
  eligible: boolean;
  path: string;
  requestedPath: string;
  page?: ConfigPageSource | null;
  tabs?: ConfigTabsSource | null;
  dialog?: unknown;
  mode?: unknown;
}

const HOME_ROUTES = new Set(['/home', '/desktop/home']);
const CONFIG_ROUTE = '/desktop/serial-config';
const SECTION_PREFIX = 'terminal.config.';
const SCRIPT_MODE = /^script\.slot_\d+\.hex_mode$/;

/** What the harness may conclude about one target on one serial path; "unknown" when it cannot judge. */
export function computeAccessState(target: string, ctx: AccessContext): AccessState {
  if (!ctx.eligible || !ctx.requestedPath) return 'unknown';
  if (HOME_ROUTES.has(ctx.route)) return 'closed';
  const page = ctx.page;
  if (ctx.route !== CONFIG_ROUTE || ctx.path !== ctx.requestedPath || !page || !page.active || !page.ready) return 'unknown';
  if (target === 'terminal.config') return 'open';

  const tabs = ctx.tabs;
  const keys = Array.isArray(tabs?.keys) ? tabs.keys : [];
  const active = typeof tabs?.active === 'string' ? tabs.active : '';
  if (!tabs || tabs.layout !== 'tabs' || !active || !keys.includes(active)) return 'unknown';

  if (target.startsWith(SECTION_PREFIX)) {
    const section = target.slice(SECTION_PREFIX.length);
    if (!keys.includes(section)) return 'unknown';
    return active === section ? 'open' : 'closed';
  }
  if (target === 'dialog.lorawan_more') {
    if (!keys.includes('overview')) return 'unknown';
    if (ctx.dialog === 'open' && active !== 'overview') return 'unknown';
    return ctx.dialog === 'open' || ctx.dialog === 'closed' ? ctx.dialog : 'unknown';
  }
  if (SCRIPT_MODE.test(target)) {
    if (!keys.includes('app') || (ctx.mode !== 'hex' && ctx.mode !== 'ascii')) return 'unknown';
    if (active !== 'app') return 'closed';
    return ctx.mode === 'hex' ? 'open' : 'closed';
  }
  return 'unknown';
}
