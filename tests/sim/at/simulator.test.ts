import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { parseAtLine, type AtRemoteKind } from '../../../ui/protocol/atLineCodec';
import { AtMasterSimulator, corvoMasterProfile, modbusCrc } from './simulator';

let out: string;
let sim: AtMasterSimulator;

function ask(command: string, ms = 200): string[] {
  out = '';
  sim.receive(Buffer.from(`${command}\r\n`, 'latin1'));
  vi.advanceTimersByTime(ms);
  return out.split('\r\n').filter((l) => l !== '');
}

beforeEach(() => {
  vi.useFakeTimers();
  out = '';
  sim = new AtMasterSimulator(corvoMasterProfile(), (bytes) => (out += Buffer.from(bytes).toString('latin1')));
});
afterEach(() => {
  sim.close();
  vi.useRealTimers();
});

describe('AtMasterSimulator', () => {
  it.each<[string, string[]]>([
    ['AT', ['OK']],
    ['AT+INFO?', ['+INFO=MASTER,CORVO-DTU,1.4.2,1', 'OK']],
    ['AT+GROUP?', ['+GROUP=3', 'OK']],
    ['AT+STATUS?', [expect.stringMatching(/^\+STATUS=CONFIG=OK,FLASH=OK,/), 'OK']],
    ['AT+GET=FFFF,INFO', ['+GET=20', '+TX=20,OK', '+CONFIG=0001,20,INFO,OK,SLAVE,1,3,2', '+CONFIG=0004,20,INFO,OK,SLAVE,3,3,2', '+DONE=20']],
    ['AT+GET=0004,COLOR', ['+GET=20', '+TX=20,OK', '+CONFIG=0004,20,COLOR,UNSUPPORTED', '+DONE=20']],
    ['AT+SEND=0001,0103000000044409', ['+SEND=20', '+TX=20,OK', expect.stringMatching(/^\+DATA=0001,20,010308/), '+DONE=20']],
    ['AT+FOO', ['ERROR:SYNTAX']],
  ])('answers %s', (command, expected) => {
    expect(ask(command)).toEqual(expected);
  });

  // What the simulator writes must pass the page's codec, with the context of the request it answers.
  it.each<[string, AtRemoteKind, string, string | null]>([
    ['AT+GET=FFFF,INFO', 'GET', 'FFFF', 'INFO'],
    ['AT+GET=0005,UART', 'GET', '0005', 'UART'],
    ['AT+GET=0005,STATUS', 'GET', '0005', 'STATUS'],
    ['AT+SEND=0005,0103000000044409', 'SEND', '0005', null],
  ])('speaks the codec for %s', (command, kind, targetMask, item) => {
    const [accept, ...rest] = ask(command);
    const accepted = parseAtLine(accept, { expectedAcceptKind: kind });
    expect(accepted.type).toBe('accept');
    const remote = { kind, requestId: accepted.type === 'accept' ? accepted.requestId : null, targetMask, item: item as never };
    expect(rest.map((l) => parseAtLine(l, { remote }).type)).toEqual(['tx', ...rest.slice(1, -1).map(() => (kind === 'SEND' ? 'data' : 'config')), 'done']);
  });

  it('answers a Modbus read with a correct CRC', () => {
    const data = ask('AT+SEND=0004,0103000000044409').find((l) => l.startsWith('+DATA='))!.split(',')[2];
    const bytes = data.match(/../g)!.map((p) => parseInt(p, 16));
    expect(bytes.slice(0, 3)).toEqual([0x01, 0x03, 0x08]);
    expect(modbusCrc(bytes.slice(0, -2))).toEqual(bytes.slice(-2));
    expect(modbusCrc([0x01, 0x03, 0x00, 0x00, 0x00, 0x04])).toEqual([0x44, 0x09]);
  });

  it.each<[string, (s: AtMasterSimulator) => void, string, string[]]>([
    ['mute', (s) => (s.faults.mute = true), 'AT', []],
    ['another identity', (s) => (s.faults.infoLine = '+INFO=MASTER,OTHER,1.0,1'), 'AT+INFO?', ['+INFO=MASTER,OTHER,1.0,1', 'OK']],
    ['a restart instead of an answer', (s) => s.faults.readyOn.set('AT+RANGE?', 1), 'AT+RANGE?', ['+READY=MASTER,CORVO-DTU,1.4.2,1']],
    ['a failed downlink', (s) => (s.faults.txError = 'CHANNEL_BUSY'), 'AT+GET=FFFF,INFO', ['+GET=20', '+TX=20,ERROR,CHANNEL_BUSY', '+DONE=20']],
    ['a silent node', (s) => s.faults.silentNodes.add(1), 'AT+GET=0005,GAP', ['+GET=20', '+TX=20,OK', '+CONFIG=0004,20,GAP,OK,0', '+DONE=20']],
  ])('with the fault %s', (_name, arrange, command, expected) => {
    arrange(sim);
    expect(ask(command)).toEqual(expected);
  });

  it('restarts only as often as it is told, and records what arrived with its line ends', () => {
    sim.faults.readyOn.set('AT+RANGE?', 1);
    ask('AT+RANGE?');
    expect(ask('AT+RANGE?')).toEqual(['+RANGE=2', 'OK']);
    expect(sim.commands).toEqual(['AT+RANGE?', 'AT+RANGE?']);
    expect(sim.received).toBe('AT+RANGE?\r\nAT+RANGE?\r\n');
  });

  it('takes a command split across chunks and spaces the radio answers', () => {
    sim.receive(Buffer.from('AT+GET=00', 'latin1'));
    sim.receive(Buffer.from('01,GAP\r', 'latin1'));
    sim.receive(Buffer.from('\n', 'latin1'));
    vi.advanceTimersByTime(5);
    expect(out).toBe('+GET=20\r\n');
    vi.advanceTimersByTime(30);
    expect(out.split('\r\n').filter(Boolean)).toEqual(['+GET=20', '+TX=20,OK', '+CONFIG=0001,20,GAP,OK,0', '+DONE=20']);
  });
});
