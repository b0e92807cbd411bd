// Listeners in a session's page that keep every event of the given names in arrival order, read
// back as JSON text (WebDriver's own object transfer does not keep key order).
import type { Session } from './webdriver.ts';

export interface Recorded {
  event: string;
  payload: any;
}

// Each call records from then on in a list of its own, so that steps sharing one program each
// read only what came after they began.
export async function recordEvents(s: Session, names: string[]): Promise<() => Promise<Recorded[]>> {
  const r = await s.executeAsync<unknown>(
    `const done = arguments[arguments.length - 1];
     const list = [];
     window.__recordings = window.__recordings || [];
     const id = window.__recordings.push(list) - 1;
     Promise.all(arguments[0].map((n) => window.__OVTOOLS_INTERNALS__.listen(n, (e) => list.push({ event: e.event, payload: e.payload }))))
       .then(() => done(id), (e) => done(String(e)));`,
    names,
  );
  if (typeof r !== 'number') throw new Error(`listen failed: ${r}`);
  return async () => JSON.parse(await s.execute<string>('return JSON.stringify(window.__recordings[arguments[0]]);', r)) as Recorded[];
}

// Counts the bytes of every received serial record in the page (the listener keeps nothing
// else, so the page's own memory stays out of the way), then opens the serial link; resolves
// with a reader of the count.
export async function countReceivedSerialBytes(s: Session, port: string): Promise<() => Promise<number>> {
  const listening = await s.executeAsync<unknown>(
    `const done = arguments[arguments.length - 1];
     window.__rxBytes = 0;
     window.__OVTOOLS_INTERNALS__.listen('transport_data', (e) => {
       if (e.payload.direction === 'rx') window.__rxBytes += e.payload.hex.length / 2;
     }).then(() => done(true), (e) => done(String(e)));`,
  );
  if (listening !== true) throw new Error(`listen failed: ${listening}`);
  await s.invoke('transport_connect', {
    config: { source: 0, serial: { port, baud: 921600, data_bits: 8, stop_bits: 1, parity_bits: 0 } },
  });
  return () => s.execute<number>('return window.__rxBytes;');
}
