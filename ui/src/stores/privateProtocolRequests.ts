// The request chain: AT requests to the master run one at a time, local ones answered with lines up to OK
// and remote ones relayed over the radio through accept, TX, payload and DONE stages.
import type { Ref } from 'vue';
import { DataSource, DeviceLinkApi } from '@/link';
import { buildAtCommand, type AtEvent, type AtEventOf, type AtItem, type AtParseContext, type AtRemoteKind } from '../../protocol/atLineCodec';
import { PrivateProtocolDisconnectedError, PrivateProtocolRestartError } from './privateProtocolErrors';
import {
  hex2,
  hex4,
  LOCAL_REPLY_TIMEOUT_MS,
  messageOf,
  REMOTE_REQUEST_TIMEOUT_MS,
  txFailed,
  type LogDirection,
  type RemoteResult,
  type TransactionView,
} from './privateProtocolModel';

/** Requests queued under an epoch fail once it ended (a restart, a remote time-out, a link loss). */
export interface Epoch {
  ended: (() => Error) | null;
}

interface LocalRequest {
  type: 'local';
  command: string;
  lines: AtEvent[];
  timer: ReturnType<typeof setTimeout> | null;
  quiet: boolean;
  resolve(lines: AtEvent[]): void;
  reject(error: Error): void;
}

interface RemoteRequest {
  type: 'remote';
  kind: AtRemoteKind;
  item: AtItem | null;
  command: string;
  targetMask: string;
  requestId: number | null;
  stage: 'accept' | 'tx' | 'data' | 'done';
  timer: ReturnType<typeof setTimeout> | null;
  startedAt: number;
  respondedMaskValue: number;
  seen: Set<number>;
  txStatus: string;
  configs: AtEventOf<'config'>[];
  data: AtEventOf<'data'>[];
  resolve(result: RemoteResult): void;
  reject(error: Error): void;
}
/** What the chain reads and writes of the store. */
export interface ChainContext {
  connected: Ref<boolean>;
  lastError: Ref<string>;
  activeTransaction: Ref<TransactionView | null>;
  lastTransaction: Ref<TransactionView | null>;
  log(direction: LogDirection, line: string): void;
  diagnostic(message: string): void;
  parseOrLog(line: string, context?: AtParseContext): AtEvent | null;
  updateNodeConfig(event: AtEventOf<'config'>): void;
  updateNodeData(event: AtEventOf<'data'>): void;
}

export interface RequestChain {
  /** The epoch new requests are queued under. */
  epoch(): Epoch;
  /** Whether a request waits for its reply. */
  busy(): boolean;
  newEpoch(ended: () => Error): void;
  /** Fails the request in flight and invalidates everything queued behind it. */
  resetChain(makeError: () => Error): void;
  localRequest(command: string, at?: Epoch, quiet?: boolean): Promise<AtEvent[]>;
  remoteRequest(kind: AtRemoteKind, targetMask: string, text: string, item: AtItem | null, at?: Epoch): Promise<RemoteResult>;
  /** Hands a received line (other than a restart) to the request in flight. */
  onLine(line: string): void;
}

export function createRequestChain(ctx: ChainContext): RequestChain {
  const { connected, lastError, activeTransaction, lastTransaction, log, diagnostic, parseOrLog, updateNodeConfig, updateNodeData } = ctx;
  let epoch: Epoch = { ended: null };
  let chain: Promise<unknown> = Promise.resolve();
  let inFlight: LocalRequest | RemoteRequest | null = null;

  function newEpoch(ended: () => Error): void {
    epoch.ended = ended;
    epoch = { ended: null };
  }

  function enqueue<T>(run: () => Promise<T>, at: Epoch): Promise<T> {
    const task = chain.then(() => {
      if (at.ended) throw at.ended();
      if (!connected.value) throw new PrivateProtocolDisconnectedError();
      return run();
    });
    chain = task.catch(() => undefined);
    return task;
  }

  async function send(text: string): Promise<void> {
    if (!connected.value) throw new PrivateProtocolDisconnectedError();
    log('tx', text.replace(/\r\n$/, ''));
    await DeviceLinkApi.sendTransportData(text, false, DataSource.Serial);
  }

  function clearRequestTimer(req: LocalRequest | RemoteRequest): void {
    if (req.timer !== null) clearTimeout(req.timer);
    req.timer = null;
  }

  function takeInFlight(req: LocalRequest | RemoteRequest): boolean {
    if (inFlight !== req) return false;
    inFlight = null;
    clearRequestTimer(req);
    return true;
  }

  function resetChain(makeError: () => Error): void {
    newEpoch(makeError);
    const req = inFlight;
    if (!req || !takeInFlight(req)) return;
    const error = makeError();
    if (req.type === 'remote') closeTransaction(req, 'failed', error.message);
    req.reject(error);
  }

  // ---- local requests ----

  function localRequest(command: string, at: Epoch = epoch, quiet = false): Promise<AtEvent[]> {
    const text = buildAtCommand(command);
    return enqueue(
      () =>
        new Promise<AtEvent[]>((resolve, reject) => {
          const req: LocalRequest = { type: 'local', command, lines: [], timer: null, quiet, resolve, reject };
          inFlight = req;
          armLocalTimer(req);
          send(text).catch((e) => {
            if (takeInFlight(req)) req.reject(new Error(messageOf(e) || 'failed to send local command'));
          });
        }),
      at,
    );
  }

  function armLocalTimer(req: LocalRequest): void {
    clearRequestTimer(req);
    req.timer = setTimeout(() => {
      if (!takeInFlight(req)) return;
      const message = `local response timeout: ${req.command}`;
      if (!req.quiet) lastError.value = message;
      req.reject(new Error(message));
    }, LOCAL_REPLY_TIMEOUT_MS);
  }

  function onLocalLine(req: LocalRequest, line: string): void {
    armLocalTimer(req);
    const event = parseOrLog(line);
    if (!event) return;
    switch (event.type) {
      case 'error':
        if (takeInFlight(req)) req.reject(new Error(`ERROR:${event.error}`));
        return;
      case 'ok':
        if (takeInFlight(req)) req.resolve(req.lines);
        return;
      case 'info':
      case 'status':
      case 'local':
        req.lines.push(event);
        return;
      default:
        diagnostic(`unexpected local event: ${line}`);
    }
  }

  // ---- remote requests ----

  function patchTransaction(patch: Partial<TransactionView>): void {
    if (activeTransaction.value) Object.assign(activeTransaction.value, patch);
  }

  function masksOf(req: RemoteRequest): { respondedMask: string; missingMask: string } {
    const target = parseInt(req.targetMask, 16);
    return { respondedMask: hex4(req.respondedMaskValue), missingMask: hex4(target & ~req.respondedMaskValue & 0xffff) };
  }

  /** Moves the active transaction to the last one, finished. */
  function closeTransaction(req: RemoteRequest, phase: 'complete' | 'failed', error = ''): void {
    const view = activeTransaction.value;
    activeTransaction.value = null;
    if (!view) return;
    lastTransaction.value = { ...view, ...masksOf(req), phase, error, elapsedMs: Date.now() - req.startedAt };
  }

  function remoteRequest(kind: AtRemoteKind, targetMask: string, text: string, item: AtItem | null, at: Epoch = epoch): Promise<RemoteResult> {
    const command = text.replace(/\r\n$/, '');
    return enqueue(
      () =>
        new Promise<RemoteResult>((resolve, reject) => {
          const req: RemoteRequest = {
            type: 'remote',
            kind,
            item,
            command,
            targetMask,
            requestId: null,
            stage: 'accept',
            timer: null,
            startedAt: Date.now(),
            respondedMaskValue: 0,
            seen: new Set(),
            txStatus: '',
            configs: [],
            data: [],
            resolve,
            reject,
          };
          inFlight = req;
          activeTransaction.value = {
            kind,
            command,
            item,
            targetMask,
            requestId: '',
            phase: 'waiting_accept',
            respondedMask: '0000',
            missingMask: targetMask,
            txStatus: '',
            startedAt: req.startedAt,
            elapsedMs: 0,
            retries: 0,
            error: '',
          };
          req.timer = setTimeout(() => abortRemote(req, `remote accept timeout: ${command}`), LOCAL_REPLY_TIMEOUT_MS);
          send(text).catch((e) => failRemote(req, messageOf(e) || 'failed to send remote command'));
        }),
      at,
    );
  }

  /** A refusal before acceptance or a failed send: the request fails, the chain goes on. */
  function failRemote(req: RemoteRequest, message: string): void {
    if (!takeInFlight(req)) return;
    lastError.value = message;
    closeTransaction(req, 'failed', message);
    req.reject(new Error(message));
  }

  /** A time-out: the master may still be busy with it, so queued requests are dropped and "AT" resynchronises. */
  function abortRemote(req: RemoteRequest, message: string): void {
    if (!takeInFlight(req)) return;
    lastError.value = message;
    closeTransaction(req, 'failed', message);
    req.reject(new Error(message));
    newEpoch(() => new PrivateProtocolRestartError());
    if (!connected.value) return;
    localRequest('AT', epoch, true).catch((e) => diagnostic(`AT probe after timeout failed: ${messageOf(e)}`));
  }

  function completeRemote(req: RemoteRequest): void {
    if (!takeInFlight(req)) return;
    const failed = txFailed(req.txStatus);
    closeTransaction(req, failed ? 'failed' : 'complete', failed ? req.txStatus : '');
    if (!failed) lastError.value = '';
    req.resolve({
      kind: req.kind,
      item: req.item,
      requestId: req.requestId === null ? '' : hex2(req.requestId),
      targetMask: req.targetMask,
      ...masksOf(req),
      txStatus: req.txStatus,
      configs: req.configs,
      data: req.data,
      elapsedMs: Date.now() - req.startedAt,
    });
  }

  function onRemoteLine(req: RemoteRequest, line: string): void {
    const event = parseOrLog(line, {
      expectedAcceptKind: req.stage === 'accept' ? req.kind : null,
      remote: { kind: req.kind, requestId: req.requestId, targetMask: req.targetMask, item: req.item },
    });
    if (!event) return;
    const elapsedMs = Date.now() - req.startedAt;
    switch (event.type) {
      case 'error':
        if (req.stage === 'accept') failRemote(req, `ERROR:${event.error}`);
        else diagnostic(`unexpected remote error after accept: ${line}`);
        return;
      case 'accept':
        if (req.stage !== 'accept') return diagnostic(`duplicate accept: ${line}`);
        req.requestId = event.requestId;
        req.stage = 'tx';
        clearRequestTimer(req);
        req.timer = setTimeout(() => abortRemote(req, `remote request timeout: ${event.requestIdHex || '--'}`), REMOTE_REQUEST_TIMEOUT_MS);
        patchTransaction({ phase: 'waiting_tx', requestId: event.requestIdHex, elapsedMs });
        return;
      case 'tx':
        if (req.stage !== 'tx') return diagnostic(`out-of-order TX: ${line}`);
        if (event.status === 'OK') {
          req.txStatus = 'OK';
          req.stage = 'data';
          patchTransaction({ phase: 'waiting_data', txStatus: 'OK', elapsedMs });
        } else {
          req.txStatus = `ERROR:${event.error}`;
          req.stage = 'done';
          patchTransaction({ phase: 'waiting_done', txStatus: req.txStatus, elapsedMs });
        }
        return;
      case 'config':
      case 'data':
        if (req.stage !== 'data') return diagnostic(`out-of-order payload: ${line}`);
        if (req.seen.has(event.sourceMask)) return diagnostic(`duplicate source ${event.sourceMaskHex}: ${line}`);
        req.seen.add(event.sourceMask);
        req.respondedMaskValue |= event.sourceMask;
        if (event.type === 'config') {
          req.configs.push(event);
          updateNodeConfig(event);
        } else {
          req.data.push(event);
          updateNodeData(event);
        }
        patchTransaction({ ...masksOf(req), elapsedMs });
        return;
      case 'done':
        if (req.stage !== 'data' && req.stage !== 'done') return diagnostic(`out-of-order DONE: ${line}`);
        completeRemote(req);
        return;
      default:
        diagnostic(`unexpected remote event: ${line}`);
    }
  }

  function onLine(line: string): void {
    const req = inFlight;
    if (!req) return diagnostic(`unexpected event without request: ${line}`);
    if (req.type === 'local') onLocalLine(req, line);
    else onRemoteLine(req, line);
  }

  return {
    epoch: () => epoch,
    busy: () => inFlight !== null,
    newEpoch,
    resetChain,
    localRequest,
    remoteRequest,
    onLine,
  };
}
