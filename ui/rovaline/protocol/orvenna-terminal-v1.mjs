// Reads back, straight over the device's serial port, the LoRaWAN values the harness verifies after
// the desktop wrote them: wake, then one batch read of channel, ack, adr, sf and tx power. The
// harness supplies the serial channel and the cancellation signal; the application never loads this.

const HEADER = [0xce, 0xde];
const FOOTER = [0xec, 0xed];
const MIN_FRAME = 6;
const MAX_PENDING_FRAME = 128;
const REQUEST_TIMEOUT_MS = 4000;

const COMMAND = Object.freeze({ reply: 0x01, wakeOrGetConfig: 0x02, ack: 0x18, adr: 0x19, channel: 0x1b, sf: 0x1c, txPower: 0x1d, batch: 0xff });

/** The read list in request order, with each value's byte width and the field it fills. */
const READS = Object.freeze([
  { command: COMMAND.channel, width: 2, field: 'lorawan.channel' },
  { command: COMMAND.ack, width: 1, field: 'lorawan.ack' },
  { command: COMMAND.adr, width: 1, field: 'lorawan.adr' },
  { command: COMMAND.sf, width: 1, field: 'lorawan.sf' },
  { command: COMMAND.txPower, width: 1, field: 'lorawan.tx_power' },
]);

export class OrvennaTerminalProtocolError extends Error {
  constructor(code, detail) {
    super(`${code}: ${detail}`);
    this.name = 'OrvennaTerminalProtocolError';
    this.code = code;
  }
}

const fail = (code, detail) => {
  throw new OrvennaTerminalProtocolError(code, detail);
};

const checkByte = (command, data) => data.reduce((x, b) => x ^ b, command) & 0xff;

function encodeFrame(command, data) {
  return Uint8Array.from([...HEADER, command, ...data, checkByte(command, data), ...FOOTER]);
}

const WAKE_REQUEST = encodeFrame(COMMAND.wakeOrGetConfig, [0x00, 0x00]);
const READ_ITEMS = READS.flatMap((r) => [COMMAND.wakeOrGetConfig, r.command, 0x00]);
const READ_REQUEST = encodeFrame(COMMAND.batch, [READ_ITEMS.length, ...READ_ITEMS]);

function indexOfPair(buffer, pair, from) {
  for (let i = from; i + 1 < buffer.length; i++) if (buffer[i] === pair[0] && buffer[i + 1] === pair[1]) return i;
  return -1;
}

/**
 * One pass of the frame search: the first valid frame and what remains. Noise before a header and
 * candidates that are too short or fail their check byte are dropped; an unfinished frame is kept.
 */
function searchFrame(buffer) {
  const start = indexOfPair(buffer, HEADER, 0);
  if (start < 0) return { frame: null, rest: buffer.length > 0 && buffer[buffer.length - 1] === HEADER[0] ? [HEADER[0]] : [] };
  const end = indexOfPair(buffer, FOOTER, start + 2);
  if (end < 0) {
    const pending = buffer.slice(start);
    if (pending.length > MAX_PENDING_FRAME) fail('ORVENNA_PROTOCOL_FRAME_TOO_LARGE', 'response exceeded the published frame bound');
    return { frame: null, rest: pending };
  }
  const candidate = buffer.slice(start, end + 2);
  const rest = buffer.slice(end + 2);
  if (candidate.length < MIN_FRAME) return { frame: null, rest };
  const command = candidate[2];
  const data = candidate.slice(3, candidate.length - 3);
  if (candidate[candidate.length - 3] !== checkByte(command, data)) return { frame: null, rest };
  return { frame: { command, data }, rest };
}

function checkCancelled(signal) {
  if (signal?.aborted) fail('ORVENNA_PROTOCOL_CANCELLED', 'serial request was cancelled');
}

async function receiveFrame(serial, signal, deadline) {
  let buffer = [];
  for (;;) {
    const remaining = deadline - Date.now();
    if (remaining <= 0) break;
    checkCancelled(signal);
    const chunk = await serial.receive({ minimumBytes: 1, timeoutMs: remaining });
    // Byte by byte: spreading a long receive into one call overflows the stack.
    if (chunk) for (const b of chunk) buffer.push(b);
    for (;;) {
      const before = buffer.length;
      const { frame, rest } = searchFrame(buffer);
      buffer = rest;
      if (frame) return frame;
      if (buffer.length >= before) break;
    }
  }
  return fail('ORVENNA_PROTOCOL_TIMEOUT', 'timed out waiting for a valid response frame');
}

const errorCodeOf = (frame) => (frame.data.length > 1 ? frame.data[1] : 255);

function decodeReadResponse(frame) {
  if (frame.command === COMMAND.reply) fail('ORVENNA_PROTOCOL_DEVICE_ERROR', `config.read failed with code ${errorCodeOf(frame)}`);
  if (frame.command !== COMMAND.batch || frame.data.length === 0) fail('ORVENNA_PROTOCOL_RESPONSE_MISMATCH', 'expected a config.read batch response');
  const [length, ...body] = frame.data;
  if (length !== body.length) fail('ORVENNA_PROTOCOL_RESPONSE_MISMATCH', 'batch response length does not match its declared boundary');
  const values = new Map();
  for (let i = 0; i < body.length; ) {
    const command = body[i];
    const read = READS.find((r) => r.command === command);
    if (!read) fail('ORVENNA_PROTOCOL_RESPONSE_MISMATCH', `unexpected config.read command ${command}`);
    if (values.has(command) || i + 1 + read.width > body.length) fail('ORVENNA_PROTOCOL_RESPONSE_MISMATCH', 'config.read response is incomplete or duplicated');
    values.set(command, body.slice(i + 1, i + 1 + read.width));
    i += 1 + read.width;
  }
  if (READS.some((r) => !values.has(r.command))) fail('ORVENNA_PROTOCOL_RESPONSE_MISMATCH', 'config.read response omitted a required field');
  const [start, end] = values.get(COMMAND.channel);
  return {
    lorawan: {
      channel: { start, end },
      ack: values.get(COMMAND.ack)[0] !== 0,
      adr: values.get(COMMAND.adr)[0] !== 0,
      sf: values.get(COMMAND.sf)[0],
      tx_power: values.get(COMMAND.txPower)[0],
    },
  };
}

async function request({ operation, serial, signal }) {
  if (operation !== 'config.read') fail('ORVENNA_PROTOCOL_OPERATION_UNSUPPORTED', `unsupported operation '${operation}'`);
  // Wake and read share one time limit.
  const deadline = Date.now() + REQUEST_TIMEOUT_MS;

  checkCancelled(signal);
  await serial.send(WAKE_REQUEST);
  const wake = await receiveFrame(serial, signal, deadline);
  if (wake.command !== COMMAND.reply) fail('ORVENNA_PROTOCOL_RESPONSE_MISMATCH', 'expected a wake reply frame');
  if (wake.data[0] !== 0x00) fail('ORVENNA_PROTOCOL_DEVICE_ERROR', `wake failed with code ${errorCodeOf(wake)}`);

  checkCancelled(signal);
  await serial.send(READ_REQUEST);
  const value = decodeReadResponse(await receiveFrame(serial, signal, deadline));
  return {
    value,
    evidence: [{ kind: 'serial-protocol', operation: 'config.read', requestFrames: 2, responseFields: READS.map((r) => r.field) }],
  };
}

export default Object.freeze({ request });
