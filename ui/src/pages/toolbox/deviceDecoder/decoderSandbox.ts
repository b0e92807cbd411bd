// Runs a decoder script away from the page: in a dedicated worker made from a Blob, whose network
// and storage entry points are removed before the script is compiled, and which is terminated after
// one answer or when the time limit passes. The worker never sees the page, its document or the
// shell's bridge, which exist only in the page's own window.

/** How long a script may run once the worker has it. */
export const DECODER_TIMEOUT_MS = 3000;
/** How long a worker may take to start on a busy machine before it counts as failed. */
export const WORKER_START_TIMEOUT_MS = 15000;

/** What a worker could reach out with: every name is removed from its global scope and prototypes. */
export const BLOCKED_GLOBALS: readonly string[] = [
  'fetch',
  'XMLHttpRequest',
  'WebSocket',
  'WebTransport',
  'EventSource',
  'importScripts',
  'indexedDB',
  'caches',
  'BroadcastChannel',
  'Worker',
  'SharedWorker',
  'Notification',
  'navigator',
];

/** Runs first in the worker: stringified, so it may use nothing from outside its parameters. */
export function lockDownScope(scope: object, names: readonly string[]): void {
  for (let o: object | null = scope; o; o = Object.getPrototypeOf(o)) {
    for (const name of names) {
      try {
        delete (o as Record<string, unknown>)[name];
      } catch {
        // a name the engine will not let go of is shadowed below
      }
    }
  }
  for (const name of names) {
    try {
      Object.defineProperty(scope, name, { value: undefined, writable: false, configurable: false });
    } catch {
      // already gone for good
    }
  }
}

export interface DecodeRequest {
  script: string;
  bytes: number[];
  fPort: number;
}

export type DecodeAnswer = { ok: true; json: string | null } | { ok: false; message: string };
/** Sent by the worker as it takes the request, just before the script is compiled. */
export type DecodeStarted = { started: true };

interface WorkerScope {
  postMessage(message: DecodeAnswer | DecodeStarted): void;
  onmessage: ((event: { data: DecodeRequest }) => void) | null;
}

/**
 * The worker's message handler, also stringified: the script text is a strict function body that
 * ends by returning `decodeUplink`; the answer is its result as JSON text, or the failure's message.
 */
export function serveOneDecode(scope: WorkerScope): void {
  const reply = scope.postMessage.bind(scope);
  scope.onmessage = (event) => {
    scope.onmessage = null;
    const { script, bytes, fPort } = event.data;
    reply({ started: true });
    try {
      const decodeUplink = new Function(`"use strict";${script}\nreturn decodeUplink;`)() as (input: unknown) => unknown;
      const json = JSON.stringify(decodeUplink({ bytes, fPort }), null, 2);
      reply({ ok: true, json: json === undefined ? null : json });
    } catch (e) {
      reply({ ok: false, message: e instanceof Error ? e.message : typeof e === 'string' ? e : '' });
    }
  };
}

export const WORKER_SOURCE = `"use strict";(${lockDownScope.toString()})(self, ${JSON.stringify(BLOCKED_GLOBALS)});(${serveOneDecode.toString()})(self);`;

export interface WorkerLike {
  postMessage(message: DecodeRequest): void;
  terminate(): void;
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
}

function blobWorker(source: string): WorkerLike {
  const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
  let worker: Worker;
  try {
    worker = new Worker(url);
  } catch (e) {
    URL.revokeObjectURL(url);
    throw e;
  }
  // The source stays reachable until the worker ends, however late it fetches it.
  const terminate = worker.terminate.bind(worker);
  worker.terminate = () => {
    terminate();
    URL.revokeObjectURL(url);
  };
  return worker;
}

/** A failed run: the script's own message, or for the sandbox's own limits a catalogue key the tool shows. */
export class DecoderFailure extends Error {
  constructor(
    message: string,
    readonly key?: string,
    readonly params?: Record<string, unknown>,
  ) {
    super(message);
  }
}

export const DECODER_TIMEOUT_KEY = 'desktop.deviceDecoder.errors.timeout';
export const DECODER_START_TIMEOUT_KEY = 'desktop.deviceDecoder.errors.startTimeout';

export interface SandboxOptions {
  timeoutMs?: number;
  startTimeoutMs?: number;
  createWorker?: (source: string) => WorkerLike;
}

/** The decoder's result as JSON text indented by two blanks; a failure carries the script's message. */
export function runDecoderScript(request: DecodeRequest, options: SandboxOptions = {}): Promise<string> {
  const timeoutMs = options.timeoutMs ?? DECODER_TIMEOUT_MS;
  const startTimeoutMs = options.startTimeoutMs ?? WORKER_START_TIMEOUT_MS;
  return new Promise((resolve, reject) => {
    let worker: WorkerLike;
    try {
      worker = (options.createWorker ?? blobWorker)(WORKER_SOURCE);
    } catch (e) {
      reject(new DecoderFailure(e instanceof Error ? e.message : ''));
      return;
    }
    let settled = false;
    let running = false;
    const finish = (outcome: () => void) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      worker.onmessage = null;
      worker.onerror = null;
      worker.terminate();
      outcome();
    };
    const giveUp = (message: string, key: string, ms: number) => () => finish(() => reject(new DecoderFailure(message, key, { ms })));
    // The script's own time starts once the worker runs; until then a slow start has a limit of its own.
    let timer = setTimeout(giveUp(`The decoder did not start within ${startTimeoutMs} ms`, DECODER_START_TIMEOUT_KEY, startTimeoutMs), startTimeoutMs);
    worker.onmessage = (event) => {
      const answer = event.data as DecodeAnswer | DecodeStarted | null;
      if (answer && 'started' in answer) {
        if (!running) {
          running = true;
          clearTimeout(timer);
          timer = setTimeout(giveUp(`Decoding did not finish within ${timeoutMs} ms`, DECODER_TIMEOUT_KEY, timeoutMs), timeoutMs);
        }
        return;
      }
      finish(() => {
        if (answer && answer.ok === true && typeof answer.json === 'string') resolve(answer.json);
        else reject(new DecoderFailure(answer && answer.ok === false && typeof answer.message === 'string' ? answer.message : ''));
      });
    };
    worker.onerror = (event) => {
      event.preventDefault?.();
      finish(() => reject(new DecoderFailure(event.message ?? '')));
    };
    worker.postMessage(request);
  });
}
