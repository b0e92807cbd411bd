import { describe, expect, it } from 'vitest';

import { AtLineAssembler, AtProtocolError, maskToNodes, nodesToMask, parseAtLine, type AtParseContext } from './atLineCodec';
import { random, seeds, splitAt } from './testing/random';

// The AT codec on generated input: the assembler cuts the same lines whatever the chunking, a
// received line is an event or an AtProtocolError and nothing else, and masks and nodes convert
// both ways.

const ascii = (text: string) => Array.from(text, (c) => c.charCodeAt(0));

const VALID = [
  'OK',
  'ERROR:BUSY',
  '+INFO=MASTER,CORVO-DTU,1.0.3,1',
  '+READY=SLAVE,corvo-dtu,2.1,1',
  '+STATUS=CONFIG=OK,FLASH=OK,REQ_DROP=0,RADIO_ERROR=1,SENSOR_TIMEOUT=2,FRAME_ERROR=3,TX_DROP=4,UART1_ERROR=5,UART2_ERROR=6',
  '+GET=1A',
  '+TX=1A,ERROR,CHANNEL_BUSY',
  '+DATA=0004,1A,0A0B',
  '+CONFIG=0004,1A,INFO,OK,SLAVE,3,7,2',
  '+CONFIG=0004,1A,UART,OK,9600,8,N,1',
  '+CONFIG=0004,1A,GAP,BUSY',
  '+DONE=1A',
  '+UART=9600,8,N,1',
  '+RSPTO=60000',
  '+NODE=16',
];
const CONTEXTS: AtParseContext[] = [
  {},
  { expectedAcceptKind: 'GET' },
  { remote: { kind: 'GET', requestId: 0x1a, targetMask: 'FFFF', item: null } },
  { remote: { kind: 'SEND', requestId: null, targetMask: '0006' } },
  { remote: { kind: 'SET', requestId: '1A', targetMask: 0x0004, item: 'GAP' } },
];
const PIECES = ['0', '1', '9', 'A', 'F', 'a', ',', '=', '+', '-', '.', ':', 'OK', 'ERROR', 'FFFF', '0000', '65536', '99999999999999999999', '', ' '];

describe('AtLineAssembler, whole or in pieces', () => {
  it.each(seeds(100))('seed %i', (seed) => {
    const r = random(seed);
    const alphabet = [...ascii('OK+=1,A'), 0x0d, 0x0a, 0x0d, 0x0a, 0x80, 0x09, 0x00, 0x7f];
    const bytes: number[] = [];
    for (let n = r.int(12); n > 0; n--) {
      if (r.int(4) === 0) bytes.push(...Array.from({ length: r.int(10) }, () => r.pick(alphabet)));
      else bytes.push(...ascii(r.pick(VALID)), 0x0d, 0x0a);
      if (r.int(20) === 0) bytes.push(...new Array(560 + r.int(40)).fill(0x41));
    }
    const run = (chunks: number[][]) => {
      const a = new AtLineAssembler();
      return chunks.flatMap((c) => a.push(c));
    };
    const whole = run([bytes]);
    for (let t = 0; t < 6; t++) expect(run(splitAt(bytes, r.cuts(bytes.length, 8)))).toEqual(whole);
    for (const out of whole) if (out.kind === 'line') expect(out.line).toMatch(/^[\x20-\x7e]{1,576}$/);
  });
});

describe('parseAtLine on changed lines', () => {
  it.each(seeds(300))('seed %i', (seed) => {
    const r = random(seed);
    let line = r.pick(VALID);
    for (let n = 1 + r.int(3); n > 0; n--) {
      const at = r.int(line.length + 1);
      const cut = r.int(3);
      line = line.slice(0, at) + r.pick(PIECES) + line.slice(at + cut);
    }
    for (const context of CONTEXTS) {
      let event: ReturnType<typeof parseAtLine> | undefined;
      try {
        event = parseAtLine(line, context);
      } catch (e) {
        expect(e, `${line} threw`).toBeInstanceOf(AtProtocolError);
        continue;
      }
      expect(event.raw).toBe(line);
    }
  });
});

describe('masks and nodes', () => {
  it.each(seeds(50))('seed %i', (seed) => {
    const r = random(seed);
    const nodes = Array.from({ length: 1 + r.int(16) }, () => 1 + r.int(16));
    const mask = nodesToMask(nodes);
    expect(mask).toMatch(/^[0-9A-F]{4}$/);
    expect(maskToNodes(mask)).toEqual([...new Set(nodes)].sort((a, b) => a - b));
    expect(maskToNodes(parseInt(mask, 16))).toEqual(maskToNodes(mask.toLowerCase()));
  });
});
