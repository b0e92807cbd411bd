// What the serial benchmarks run in the page: the serial store, the frame and click probe, and
// the check that the log holds every received line.
import { click, useMainPage } from '../../tests/harness/page.ts';
import { waitFor } from '../../tests/harness/proc.ts';
import type { Session } from '../../tests/harness/webdriver.ts';

export const SERIAL = "document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('serial')";

export interface LogCheck {
  bytes: number;
  first: number;
  last: number;
  gaps: number;
  lines: number;
  entries: number;
}

// In the page: frame intervals, and from each click on the send panel's line-end box to the
// frame after the box changed.
export const CLICK_PROBE = `
  const f = (window.__benchFrames = []);
  let last = 0;
  const tick = (t) => { if (last) f.push(t - last); last = t; if (!window.__benchStop) requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  const c = (window.__benchClicks = []);
  let clickedAt = 0;
  document.addEventListener('click', (e) => { if (e.target.closest('.sa-send__crlf')) clickedAt = e.timeStamp; }, true);
  const box = document.querySelector('.sa-send__crlf');
  new MutationObserver(() => {
    if (!clickedAt) return;
    const at = clickedAt;
    clickedAt = 0;
    requestAnimationFrame(() => requestAnimationFrame(() => c.push(performance.now() - at)));
  }).observe(box, { attributes: true, subtree: true, attributeFilter: ['aria-checked'] });
`;

// The log's received entries: their raw bytes, and the numbers of the whole lines, which must run
// without a gap up to the last line sent.
export const LOG_CHECK = `
  const logs = ${SERIAL}.logs;
  let bytes = 0, first = -1, last = -1, gaps = 0, lines = 0, carry = '';
  for (const e of logs) {
    if (e.direction !== 'rx') continue;
    const ascii = e.ascii;
    bytes += ascii.length;
    // A line may be cut between two records: the end of the one before goes with the next.
    const text = carry + ascii;
    carry = text.slice(-11);
    for (const m of text.matchAll(/(\\d{10}) x/g)) {
      const n = Number(m[1]);
      if (last >= 0 && n !== last + 1) gaps++;
      if (first < 0) first = n;
      last = n;
      lines++;
    }
  }
  return { bytes, first, last, gaps, lines, entries: logs.length };
`;

// The program on the home page or the terminal page, connected at 921600 baud to `port`; on the
// terminal page the send panel shown and, with `probe`, the frame and click probe running.
export async function openSerial(s: Session, port: string, terminal: boolean, probe = true): Promise<void> {
  await useMainPage(s);
  await waitFor(() => s.execute<boolean>("return location.pathname === '/home'"), 'home', 30_000);
  if (terminal) {
    await s.execute(`history.pushState({}, '', '/desktop/serial-assistant'); dispatchEvent(new PopStateEvent('popstate'));`);
    await waitFor(() => s.execute<boolean>("return !!document.querySelector('.serial-assistant')"), 'the terminal page');
  }
  const connected = await s.executeAsync<unknown>(
    `const done = arguments[arguments.length - 1];
     const st = ${SERIAL};
     st.serialCfg.port = arguments[0];
     st.serialCfg.baud = 921600;
     st.connectSerial(null).then(done, (e) => done(String(e)));`,
    port,
  );
  if (connected !== true) throw new Error(`connect failed: ${connected}`);
  if (!terminal) return;
  await waitFor(async () => {
    await click(s, '.serial-assistant__tab[data-tab="send"]').catch(() => undefined);
    return s.execute<boolean>("return !!document.querySelector('.sa-send__crlf') && document.querySelector('.sa-send__crlf').offsetParent !== null");
  }, 'the send panel', 30_000);
  if (probe) await s.execute(CLICK_PROBE);
}
