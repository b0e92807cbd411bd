// The errors of the point-to-point DTU session and the message keys the page shows them under.
import { errorText } from '@/link';
import { AtProtocolError } from '../../protocol/atLineCodec';

export class PrivateProtocolRestartError extends Error {
  constructor() {
    super('device restarted');
    this.name = 'PrivateProtocolRestartError';
  }
}

export class PrivateProtocolDisconnectedError extends Error {
  constructor() {
    super('serial disconnected');
    this.name = 'PrivateProtocolDisconnectedError';
  }
}

const ERROR_KEYS = {
  invalidMask: 'desktop.privateProtocol.errors.invalidMask',
  invalidNode: 'desktop.privateProtocol.errors.invalidNode',
  invalidHex: 'desktop.privateProtocol.errors.invalidHex',
  protocol: 'desktop.privateProtocol.errors.protocol',
  unknown: 'desktop.privateProtocol.errors.unknown',
};

// First match wins: the codec's own failures by code, everything else by words of its message.
const MESSAGE_KEYS: ReadonlyArray<[readonly string[], string]> = [
  [['SERIAL DISCONNECTED'], 'desktop.privateProtocol.errors.serialDisconnected'],
  [['MISSING PRIVATE PROTOCOL CANDIDATE'], 'desktop.privateProtocol.errors.missingCandidate'],
  [['PRIVATE PROTOCOL MASTER IS NOT READY'], 'desktop.privateProtocol.errors.notMaster'],
  [['NO SLAVE NODE SELECTED'], 'desktop.privateProtocol.errors.noNodeSelected'],
  [['UNSUPPORTED AT VERSION'], 'desktop.privateProtocol.errors.incompatibleAtVersion'],
  [['TOO_LONG', 'TOO LONG'], 'desktop.privateProtocol.errors.tooLong'],
  [['CHANNEL_BUSY'], 'desktop.privateProtocol.errors.channelBusy'],
  [['RADIO_TIMEOUT'], 'desktop.privateProtocol.errors.radioTimeout'],
  [['RADIO_ERROR'], 'desktop.privateProtocol.errors.radioError'],
  [['ERROR:BUSY'], 'desktop.privateProtocol.errors.busy'],
  [['ERROR:READONLY'], 'desktop.privateProtocol.errors.readOnly'],
  [['TIMEOUT'], 'desktop.privateProtocol.errors.timeout'],
  [['UNEXPECTED DEVICE MODEL', 'MISSING +', 'DEVICE RESTARTED REPEATEDLY'], ERROR_KEYS.protocol],
];

/** How the link words a connect that failed (the port could not be opened, and the system's reason). */
const LINK_CONNECT_FAILURE = '连接失败: ';

/**
 * The text the page shows as it stands rather than under a key: a failed connect of the link, whose
 * reason comes from the system ("Device or resource busy"), as the serial pages show it. None for
 * every other error.
 */
export function privateProtocolErrorReason(error: unknown): string | null {
  if (error === null || error === undefined || error instanceof AtProtocolError) return null;
  const text = errorText(error);
  return text.startsWith(LINK_CONNECT_FAILURE) ? text : null;
}

/** The message key under which the page shows an error of this store. */
export function privateProtocolErrorKey(error: unknown): string {
  if (error instanceof AtProtocolError) {
    if (error.code === 'INVALID_MASK') return ERROR_KEYS.invalidMask;
    if (error.code === 'INVALID_NODE') return ERROR_KEYS.invalidNode;
    if (error.code === 'INVALID_HEX') return ERROR_KEYS.invalidHex;
    return ERROR_KEYS.protocol;
  }
  const text = (error === null || error === undefined ? '' : errorText(error)).toUpperCase();
  if (!text) return ERROR_KEYS.unknown;
  return MESSAGE_KEYS.find(([words]) => words.some((w) => text.includes(w)))?.[1] ?? ERROR_KEYS.unknown;
}
