// The link tests, run by their dialog once shown, and the relay control.
import { getByPath } from '@/utils/data-path';
import { errorText, type ConfigPageCommon } from './pageTypes';
import type { PageState } from './usePageState';

export function useDeviceTests(options: ConfigPageCommon, page: PageState) {
  const { t, notify, logger } = options;
  const { store, edited, lorawanStatus, scriptStatus, enabledScript } = page;

  const linkTestStatusOf = (param: unknown) => String((getByPath(param, 'link_test.lorawan.status') as string | undefined) ?? '');

  /** A link test needs the link, and waits for one still running; each refusal says why. */
  function linkTestRefused(): boolean {
    if (!store.connected) {
      notify.warning(t('config.link_test_connect_first'));
      return true;
    }
    if (lorawanStatus.value === 'testing' || scriptStatus.value === 'testing') {
      notify.warning(t('config.link_test_running'));
      return true;
    }
    return false;
  }

  async function runLorawanLinkTest(): Promise<void> {
    if (linkTestRefused()) return;
    try {
      store.resetLinkTestState();
      // A test that another operation cancelled says nothing.
      if (!(await store.lorawanLinkTest()) && linkTestStatusOf(store.protocolParam) !== 'canceled') notify.warning(t('config.link_test_failed_desc'));
    } catch {
      notify.error(t('config.link_test_failed_send'));
    }
  }

  /** Combined collection runs its own round test in the dialog; the script test is then not the page's. */
  const roundPlanActive = () =>
    Number(getByPath(edited.value, 'dtu_round.mode')) === 1 || Number(getByPath(store.protocolParam, 'dtu_round.mode')) === 1;

  async function runScriptLinkTest(): Promise<void> {
    if (roundPlanActive() || linkTestRefused() || !enabledScript.value) return;
    try {
      store.resetLinkTestState();
      if (await store.scriptLinkTest()) return;
      const status = String(getByPath(store.protocolParam, 'link_test.script.status') ?? '');
      // Still testing: the results may yet come; cancelled: another operation took over.
      if (status !== 'testing' && status !== 'canceled') notify.warning(t('config.link_test_script_failed_desc'));
    } catch {
      notify.error(t('config.link_test_failed_send'));
    }
  }

  async function relayControl(event: { relayIndex: number; action: number; done?: () => void }): Promise<void> {
    try {
      await store.rtuRelayControl(event.relayIndex, event.action);
    } catch (e) {
      const text = errorText(e, String(e));
      logger.error(`RTU relay control failed: ${text}`);
      notify.error(text);
    } finally {
      event.done?.();
    }
  }

  return { runLorawanLinkTest, runScriptLinkTest, relayControl };
}
