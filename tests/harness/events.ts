// Listeners in a session's page that keep every event of the given names in arrival order, read
// back as JSON text (WebDriver's own object transfer does not keep key order).
import type { Session } from './webdriver.ts';

export interface Recorded {
  event: string;
  payload: any;
}

export async function recordEvents(s: Session, names: string[]): Promise<() => Promise<Recorded[]>> {
  const r = await s.executeAsync<unknown>(
    `const done = arguments[arguments.length - 1];
     window.__recordedEvents = [];
     Promise.all(arguments[0].map((n) => window.__OVTOOLS_INTERNALS__.listen(n, (e) => window.__recordedEvents.push({ event: e.event, payload: e.payload }))))
       .then(() => done(true), (e) => done(String(e)));`,
    names,
  );
  if (r !== true) throw new Error(`listen failed: ${r}`);
  return async () => JSON.parse(await s.execute<string>('return JSON.stringify(window.__recordedEvents);')) as Recorded[];
}
