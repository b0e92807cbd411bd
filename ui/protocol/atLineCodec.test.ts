import { describe, expect, it } from 'vitest';
import {
  AtLineAssembler,
  AtProtocolError,
  buildAtCommand,
  buildLocalQuery,
  buildRemoteGet,
  buildRemoteSend,
  maskToNodes,
  nodesToMask,
  nodeToMask,
  normalizeDataHex,
  normalizeRequestId,
  normalizeTargetMask,
  parseAtLine,
  type AtParseContext,
} from './atLineCodec';

const COUNTERS = 'REQ_DROP=0,RADIO_ERROR=1,SENSOR_TIMEOUT=2,FRAME_ERROR=3,TX_DROP=4,UART1_ERROR=5,UART2_ERROR=6';
const STATUS = `CONFIG=OK,FLASH=OK,${COUNTERS}`;

const getInfo: AtParseContext = { remote: { kind: 'GET', requestId: 0x1a, targetMask: 'FFFF', item: 'INFO' } };
const getGap: AtParseContext = { remote: { kind: 'GET', requestId: '1A', targetMask: 0x0001, item: 'GAP' } };
const getStatus: AtParseContext = { remote: { kind: 'GET', requestId: 0x1a, targetMask: 'FFFF', item: 'STATUS' } };
const send6: AtParseContext = { remote: { kind: 'SEND', requestId: 0x1a, targetMask: '0006', item: null } };
const sendAll: AtParseContext = { remote: { kind: 'SEND', requestId: 0x1a, targetMask: 'FFFF' } };

function failure(run: () => unknown): { code: string; message: string } {
  try {
    run();
  } catch (e) {
    expect(e).toBeInstanceOf(AtProtocolError);
    return { code: (e as AtProtocolError).code, message: (e as Error).message };
  }
  throw new Error('expected a failure');
}

describe('parseAtLine', () => {
  it.each<[string, string, AtParseContext, Record<string, unknown>]>([
    ['ok', 'OK', {}, { type: 'ok' }],
    ['ok with its line end', 'OK\r\n', {}, { type: 'ok', raw: 'OK' }],
    ['error', 'ERROR:BUSY', {}, { type: 'error', error: 'BUSY' }],
    ['info', '+INFO=MASTER,CORVO-DTU,1.0.3,1', {}, { type: 'info', role: 'MASTER', model: 'CORVO-DTU', firmwareVersion: '1.0.3', atVersion: 1 }],
    ['ready', '+READY=SLAVE,corvo-dtu,2.1,1', {}, { type: 'ready', role: 'SLAVE', model: 'corvo-dtu', atVersion: 1 }],
    [
      'status keeps unknown counters and the raw texts',
      `+STATUS=${STATUS},EXTRA_9=77`,
      {},
      { type: 'status', status: expect.objectContaining({ config: 'OK', flash: 'OK', counters: expect.objectContaining({ UART2_ERROR: 6, EXTRA_9: 77 }), rawFields: expect.objectContaining({ CONFIG: 'OK', EXTRA_9: '77' }) }) },
    ],
    ['accept', '+GET=1A', { expectedAcceptKind: 'GET' }, { type: 'accept', kind: 'GET', requestId: 26, requestIdHex: '1A' }],
    ['tx ok', '+TX=1A,OK', getInfo, { type: 'tx', status: 'OK', requestId: 26 }],
    ['tx error', '+TX=1A,ERROR,CHANNEL_BUSY', getInfo, { type: 'tx', status: 'ERROR', error: 'CHANNEL_BUSY' }],
    ['tx before the id is known', '+TX=3C,OK', { remote: { kind: 'GET', requestId: null, targetMask: 'FFFF', item: 'INFO' } }, { type: 'tx', requestIdHex: '3C' }],
    ['data names its node', '+DATA=0004,1A,0A0B', send6, { type: 'data', sourceMask: 4, sourceMaskHex: '0004', sourceNode: 3, dataHex: '0A0B', byteLength: 2 }],
    ['data of 256 bytes', `+DATA=8000,1A,${'AB'.repeat(256)}`, sendAll, { type: 'data', sourceNode: 16, byteLength: 256 }],
    ['info config', '+CONFIG=0004,1A,INFO,OK,SLAVE,3,7,2', getInfo, { type: 'config', sourceNode: 3, item: 'INFO', status: 'OK', value: { role: 'SLAVE', node: 3, group: 7, range: 2 } }],
    ['non-OK config without values', '+CONFIG=0001,1A,GAP,BUSY', getGap, { type: 'config', item: 'GAP', status: 'BUSY' }],
    ['single-value config', '+CONFIG=0001,1A,GAP,OK,0', getGap, { value: 0 }],
    ['status config', `+CONFIG=0001,1A,STATUS,OK,${STATUS}`, getStatus, { value: expect.objectContaining({ config: 'OK' }) }],
    ['done', '+DONE=1A', getInfo, { type: 'done', requestId: 26 }],
    ['local uart', '+UART=9600,8,N,1', {}, { type: 'local', field: 'UART', value: { baud: 9600, dataBits: 8, parity: 'N', stopBits: 1 } }],
    ['local field', '+RSPTO=60000', {}, { type: 'local', field: 'RSPTO', value: 60000 }],
    ['a line of 576 characters', `+GROUP=${'0'.repeat(569)}`, {}, { type: 'local', field: 'GROUP', value: 0 }],
  ])('%s', (_name, line, context, expected) => {
    expect(parseAtLine(line, context)).toMatchObject(expected);
  });

  it.each<[string, unknown, AtParseContext, string, string]>([
    ['not a string', 42, {}, 'INVALID_LINE', 'AT line must be a string'],
    ['empty', '\r\n', {}, 'INVALID_LINE', 'AT line must not be empty'],
    ['577 characters', `+GROUP=${'0'.repeat(570)}`, {}, 'INVALID_LINE', 'AT line exceeds 576 ASCII characters'],
    ['embedded LF', 'O\nK', {}, 'INVALID_LINE', 'AT line contains an embedded CR or LF'],
    ['byte above 0x7E', 'OK\u0080', {}, 'INVALID_LINE', 'AT line contains a non-ASCII byte'],
    ['unknown error', 'ERROR:NOPE', {}, 'INVALID_LINE', 'Unknown AT error: NOPE'],
    ['info with three values', '+INFO=MASTER,CORVO-DTU,1.0', {}, 'INVALID_LINE', 'INFO requires exactly four values'],
    ['ready with five values', '+READY=MASTER,A,B,1,2', {}, 'INVALID_LINE', 'READY requires exactly four values'],
    ['unknown role', '+INFO=BOSS,CORVO-DTU,1.0,1', {}, 'INVALID_LINE', 'Invalid role: BOSS'],
    ['space in the model', '+INFO=MASTER,CORVO DTU,1.0,1', {}, 'INVALID_LINE', 'MODEL and FW_VERSION must not contain spaces or commas'],
    ['empty firmware', '+INFO=MASTER,CORVO-DTU,,1', {}, 'INVALID_LINE', 'MODEL and FW_VERSION must not contain spaces or commas'],
    ['non-decimal AT version', '+INFO=MASTER,CORVO-DTU,1.0,v1', {}, 'INVALID_LINE', 'AT_VERSION must be unsigned decimal'],
    ['status without UART2_ERROR', `+STATUS=${STATUS.replace(',UART2_ERROR=6', '')}`, {}, 'INVALID_LINE', 'STATUS is missing UART2_ERROR'],
    ['status without FLASH', `+STATUS=CONFIG=OK,${COUNTERS}`, {}, 'INVALID_LINE', 'STATUS is missing CONFIG or FLASH'],
    ['status with an empty field', `+STATUS=${STATUS},`, {}, 'INVALID_LINE', 'STATUS must contain KEY=VALUE fields'],
    ['status field with two "="', `+STATUS=${STATUS},A=1=2`, {}, 'INVALID_LINE', 'Invalid STATUS field: A=1=2'],
    ['status key in lower case', `+STATUS=${STATUS},drop=1`, {}, 'INVALID_LINE', 'Invalid STATUS key: drop'],
    ['status key twice', `+STATUS=${STATUS},TX_DROP=9`, {}, 'INVALID_LINE', 'Duplicate STATUS key: TX_DROP'],
    ['status config value', `+STATUS=${STATUS.replace('CONFIG=OK', 'CONFIG=BAD')}`, {}, 'INVALID_LINE', 'STATUS CONFIG must be OK or INVALID'],
    ['status flash value', `+STATUS=${STATUS.replace('FLASH=OK', 'FLASH=BAD')}`, {}, 'INVALID_LINE', 'STATUS FLASH must be OK or ERROR'],
    ['counter beyond 2^53 - 1', `+STATUS=${STATUS.replace('TX_DROP=4', 'TX_DROP=9007199254740992')}`, {}, 'INVALID_LINE', 'STATUS TX_DROP must be between 0 and 9007199254740991'],
    ['accept with a lower-case id', '+GET=1a', {}, 'INVALID_LINE', 'Invalid remote accept line'],
    ['accept of another kind', '+SEND=1A', { expectedAcceptKind: 'GET' }, 'MISMATCH', 'Accepted SEND does not match expected GET'],
    ['tx without a request', '+TX=1A,OK', {}, 'UNEXPECTED_EVENT', '+TX requires an active remote request'],
    ['tx with one field', '+TX=1A', getInfo, 'INVALID_LINE', 'Invalid +TX line'],
    ['tx of another request', '+TX=1B,OK', getInfo, 'MISMATCH', 'request_id 1B does not match 1A'],
    ['tx error outside the set', '+TX=1A,ERROR,FOO', getInfo, 'INVALID_LINE', 'Invalid +TX status or field count'],
    ['tx ok with a reason', '+TX=1A,OK,CHANNEL_BUSY', getInfo, 'INVALID_LINE', 'Invalid +TX status or field count'],
    ['data without a request', '+DATA=0001,1A,01', {}, 'UNEXPECTED_EVENT', '+DATA requires an active SEND request'],
    ['data during a GET', '+DATA=0001,1A,01', getInfo, 'UNEXPECTED_EVENT', '+DATA is only valid for SEND'],
    ['data with four fields', '+DATA=0004,1A,01,02', send6, 'INVALID_LINE', 'Invalid +DATA field count'],
    ['source outside the target', '+DATA=0008,1A,0A0B', send6, 'INVALID_SOURCE', 'SOURCE_MASK 0008 is outside TARGET_MASK 0006'],
    ['source with two bits', '+DATA=0005,1A,0A0B', send6, 'INVALID_SOURCE', 'SOURCE_MASK must contain exactly one bit'],
    ['source 0000', '+DATA=0000,1A,0A0B', send6, 'INVALID_SOURCE', 'SOURCE_MASK must contain exactly one bit'],
    ['source in lower case', '+DATA=000a,1A,0A0B', sendAll, 'INVALID_MASK', 'SOURCE_MASK must be four uppercase hexadecimal characters'],
    ['lower-case request id', '+DATA=0001,1a,0102', sendAll, 'INVALID_REQUEST_ID', 'request_id must be two uppercase hexadecimal characters'],
    ['lower-case data', '+DATA=0002,1A,0a0b', send6, 'INVALID_HEX', 'DATA_HEX must contain uppercase hexadecimal characters only'],
    ['odd data', '+DATA=0002,1A,0A0', send6, 'INVALID_HEX', 'DATA_HEX must contain an even number of characters'],
    ['empty data', '+DATA=0002,1A,', send6, 'INVALID_HEX', 'DATA_HEX must contain 1 to 256 bytes'],
    ['257 bytes of data', `+DATA=0002,1A,${'00'.repeat(257)}`, send6, 'INVALID_HEX', 'DATA_HEX must contain 1 to 256 bytes'],
    ['config without a request', '+CONFIG=0001,1A,GAP,OK,1', {}, 'UNEXPECTED_EVENT', '+CONFIG requires an active GET or SET request'],
    ['config during a SEND', '+CONFIG=0002,1A,GAP,OK,1', send6, 'UNEXPECTED_EVENT', '+CONFIG is only valid for GET or SET'],
    ['config with three fields', '+CONFIG=0001,1A,GAP', getGap, 'INVALID_LINE', 'Invalid +CONFIG field count'],
    ['config of an unknown item', '+CONFIG=0001,1A,COLOR,OK,1', getGap, 'INVALID_ITEM', 'Unsupported AT item: COLOR'],
    ['config of another item', '+CONFIG=0001,1A,UART,OK,9600,8,N,1', getGap, 'MISMATCH', 'CONFIG item UART does not match GAP'],
    ['config status outside the set', '+CONFIG=0001,1A,GAP,MAYBE', getGap, 'INVALID_LINE', 'Invalid CONFIG status: MAYBE'],
    ['non-OK config with a value', '+CONFIG=0001,1A,GAP,BUSY,5', getGap, 'INVALID_LINE', 'Non-OK CONFIG must not contain values'],
    ['info of another node', '+CONFIG=0004,1A,INFO,OK,SLAVE,4,7,2', getInfo, 'MISMATCH', 'INFO NODE does not match SOURCE_MASK'],
    ['node 2 from the mask of node 1', '+CONFIG=0001,1A,INFO,OK,SLAVE,2,0,1', getInfo, 'MISMATCH', 'INFO NODE does not match SOURCE_MASK'],
    ['info of a master', '+CONFIG=0001,1A,INFO,OK,MASTER,1,0,1', getInfo, 'INVALID_LINE', 'INFO CONFIG must be SLAVE,NODE,GROUP,RANGE'],
    ['info range 7', '+CONFIG=0001,1A,INFO,OK,SLAVE,1,0,7', getInfo, 'INVALID_LINE', 'RANGE must be between 1 and 6'],
    ['gap with two values', '+CONFIG=0001,1A,GAP,OK,1,2', getGap, 'INVALID_LINE', 'GAP CONFIG requires one value'],
    ['gap of 101', '+CONFIG=0001,1A,GAP,OK,101', getGap, 'INVALID_LINE', 'GAP must be between 0 and 100'],
    ['status config without fields', '+CONFIG=0001,1A,STATUS,OK', getStatus, 'INVALID_LINE', 'STATUS CONFIG requires at least one KEY=VALUE'],
    ['done without a request', '+DONE=1A', {}, 'UNEXPECTED_EVENT', '+DONE requires an active remote request'],
    ['done with a long id', '+DONE=1AB', getInfo, 'INVALID_LINE', 'Invalid +DONE line'],
    ['done of another request', '+DONE=1B', getInfo, 'MISMATCH', 'request_id 1B does not match 1A'],
    ['uart with three values', '+UART=9600,8,N', {}, 'INVALID_LINE', 'UART requires exactly four values'],
    ['uart baud outside the range', '+UART=300,8,N,1', {}, 'INVALID_LINE', 'UART baud must be between 1200 and 115200'],
    ['uart baud not in the list', '+UART=14400,8,N,1', {}, 'INVALID_LINE', 'Unsupported UART baud: 14400'],
    ['uart data bits', '+UART=9600,9,N,1', {}, 'INVALID_LINE', 'UART data bits must be 7 or 8'],
    ['uart parity', '+UART=9600,8,M,1', {}, 'INVALID_LINE', 'UART parity must be N, E, or O'],
    ['uart stop bits', '+UART=9600,8,N,3', {}, 'INVALID_LINE', 'UART stop bits must be 1 or 2'],
    ['not a "+" line', 'HELLO', {}, 'INVALID_LINE', 'Expected local +FIELD line'],
    ['"+" line without a value', '+GROUP=', {}, 'INVALID_LINE', 'Invalid local field line'],
    ['unknown local field', '+COLOR=1', {}, 'INVALID_LINE', 'Unsupported local field: COLOR'],
    ['local field with two values', '+GROUP=1,2', {}, 'INVALID_LINE', 'GROUP requires one value'],
    ['negative local value', '+GROUP=-1', {}, 'INVALID_LINE', 'GROUP must be unsigned decimal'],
    ['rspto below 50', '+RSPTO=49', {}, 'INVALID_LINE', 'RSPTO must be between 50 and 60000'],
  ])('refuses %s', (_name, line, context, code, message) => {
    expect(failure(() => parseAtLine(line, context))).toEqual({ code, message });
  });

  it('keeps the offending line on the error', () => {
    try {
      parseAtLine('+DATA=0005,1A,0A0B', send6);
    } catch (e) {
      expect((e as AtProtocolError).line).toBe('+DATA=0005,1A,0A0B');
    }
  });
});

describe('building commands', () => {
  it.each<[string, () => string, string]>([
    ['a checked command', () => buildAtCommand('AT+INFO?'), 'AT+INFO?\r\n'],
    ['a local query', () => buildLocalQuery('RSPTO'), 'AT+RSPTO?\r\n'],
    ['a remote get from a number', () => buildRemoteGet(0xffff, 'INFO'), 'AT+GET=FFFF,INFO\r\n'],
    ['a remote send in upper case', () => buildRemoteSend('00af', '0103000000044409'), 'AT+SEND=00AF,0103000000044409\r\n'],
    ['a command of 576 characters', () => buildAtCommand('A'.repeat(576)), `${'A'.repeat(576)}\r\n`],
  ])('%s', (_name, build, expected) => {
    expect(build()).toBe(expected);
  });

  it.each<[string, () => unknown, string, string]>([
    ['a space', () => buildAtCommand('AT+SEND=0001, 01'), 'INVALID_LINE', 'AT command contains whitespace'],
    ['a tab', () => buildAtCommand('AT\t'), 'INVALID_LINE', 'AT command contains whitespace'],
    ['a CR', () => buildAtCommand('AT\r'), 'INVALID_LINE', 'AT command contains whitespace'],
    ['577 characters', () => buildAtCommand('A'.repeat(577)), 'INVALID_LINE', 'AT command exceeds 576 ASCII characters'],
    ['a byte above 0x7E', () => buildAtCommand('AT\u00e9'), 'INVALID_LINE', 'AT command contains a non-ASCII byte'],
    ['an unknown item', () => buildRemoteGet('FFFF', 'COLOR' as never), 'INVALID_ITEM', 'Unsupported AT item: COLOR'],
    ['target 0000', () => buildRemoteGet('0000', 'INFO'), 'INVALID_MASK', 'TARGET_MASK must not be 0000'],
    ['target of five digits', () => normalizeTargetMask('0FFFF'), 'INVALID_MASK', 'TARGET_MASK must be exactly four hexadecimal characters'],
    ['target above 16 bits', () => normalizeTargetMask(65536), 'INVALID_MASK', 'TARGET_MASK must be an unsigned 16-bit value'],
    ['data with a non-hex digit', () => normalizeDataHex('01G3'), 'INVALID_HEX', 'DATA_HEX must contain hexadecimal characters only'],
    ['odd data', () => normalizeDataHex('010'), 'INVALID_HEX', 'DATA_HEX must contain an even number of characters'],
    ['no data', () => normalizeDataHex(''), 'INVALID_HEX', 'DATA_HEX must contain 1 to 256 bytes'],
    ['request id 256', () => normalizeRequestId(256), 'INVALID_REQUEST_ID', 'request_id must be an unsigned 8-bit value'],
    ['request id of three digits', () => normalizeRequestId('1AB'), 'INVALID_REQUEST_ID', 'request_id must be exactly two hexadecimal characters'],
    ['node 0', () => nodeToMask(0), 'INVALID_NODE', 'NODE must be an integer from 1 to 16'],
    ['node 1.5', () => nodeToMask(1.5), 'INVALID_NODE', 'NODE must be an integer from 1 to 16'],
    ['no node', () => nodesToMask([]), 'INVALID_MASK', 'At least one NODE must be selected'],
  ])('refuses %s', (_name, build, code, message) => {
    expect(failure(build)).toEqual({ code, message });
  });

  it('turns nodes into masks and back', () => {
    expect([nodeToMask(1), nodeToMask(16), nodesToMask([1, 3]), nodesToMask([3, 1, 3])]).toEqual(['0001', '8000', '0005', '0005']);
    expect([maskToNodes('0005'), maskToNodes(0x8001), maskToNodes('0000')]).toEqual([[1, 3], [1, 16], []]);
    expect([normalizeRequestId(10), normalizeRequestId('ab')]).toEqual(['0A', 'AB']);
  });
});

describe('AtLineAssembler', () => {
  const bytes = (text: string) => Array.from(text, (c) => c.charCodeAt(0));
  const run = (...chunks: Array<string | number[]>) => {
    const assembler = new AtLineAssembler();
    return chunks.flatMap((c) => assembler.push(typeof c === 'string' ? bytes(c) : c)).map((o) => (o.kind === 'line' ? o.line : `! ${o.message}`));
  };

  it.each<[string, Array<string | number[]>, string[]]>([
    ['lines split across chunks', ['O', 'K\r', '\n+GR', 'OUP=1\r\n'], ['OK', '+GROUP=1']],
    ['empty lines are skipped', ['\r\n\r\nOK\r\n'], ['OK']],
    ['a lone LF drops up to the next CR LF', ['\nOK\r\nOK\r\n'], ['! received LF without CR', 'OK']],
    ['a CR without LF', ['AB\rC\r\nOK\r\n'], ['! CR was not followed by LF', 'OK']],
    ['a CR that starts the ending CR LF', ['AB\r\r\nOK\r\n'], ['! CR was not followed by LF', 'OK']],
    ['a byte 0x80', [[0x4f, 0x80, 0x4b, 0x0d, 0x0a], 'OK\r\n'], ['! received non-ASCII byte 0x80', 'OK']],
    ['a tab', ['A\tB\r\nOK\r\n'], ['! received non-ASCII byte 0x09', 'OK']],
    ['577 characters', [`${'A'.repeat(577)}\r\nOK\r\n`], ['! AT line exceeds 576 characters', 'OK']],
    ['576 characters', [`${'A'.repeat(576)}\r\n`], ['A'.repeat(576)]],
  ])('%s', (_name, chunks, expected) => {
    expect(run(...chunks)).toEqual(expected);
  });

  it('forgets a partial line on reset', () => {
    const assembler = new AtLineAssembler();
    assembler.push(bytes('+GRO'));
    assembler.reset();
    expect(assembler.push(bytes('OK\r\n'))).toEqual([{ kind: 'line', line: 'OK' }]);
  });
});
