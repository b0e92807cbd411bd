// The harness's terminal protocol pack (ui/rovaline/protocol) against a fake serial channel: the
// simulated device where it can answer, scripted bytes where the answer must be malformed.

import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { Code, ReplyError } from './items';
import { sensorProfile } from './profiles';
import { DeviceSimulator } from './simulator';
import { encodeFrame, toHex } from './wire';

interface SerialChannel {
  send(bytes: Uint8Array): Promise<void>;
  receive(options: { minimumBytes: number; timeoutMs: number }): Promise<Uint8Array>;
}
interface PackResult {
  value: unknown;
  evidence: unknown[];
}
interface Pack {
  request(args: { operation: string; serial: SerialChannel; signal?: { aborted: boolean } }): Promise<PackResult>;
}

const PACK_PATH = fileURLToPath(new URL('../../../ui/rovaline/protocol/orvenna-terminal-v1.mjs', import.meta.url));
const pack = (await import(PACK_PATH)).default as Pack;

const WAKE = 'CE DE 02 00 00 02 EC ED';
const READ = 'CE DE FF 0F 02 1B 00 02 18 00 02 19 00 02 1C 00 02 1D 00 E9 EC ED';
const bytesOf = (hex: string) => hex.split(' ').map((b) => parseInt(b, 16));
const hexOf = (bytes: ArrayLike<number>) => toHex(Array.from(bytes));

/**
 * The harness's side of a serial link: `answer` is given each frame sent and returns the chunks the
 * device sends back, each after its delay. `receive` waits for bytes until its time limit, on the
 * (fake) clock.
 */
class FakeSerial implements SerialChannel {
  readonly sent: string[] = [];
  private incoming: number[] = [];
  private waiter: (() => void) | null = null;

  constructor(private readonly answer: (frame: Uint8Array, index: number) => Array<{ bytes: number[]; afterMs?: number }>) {}

  deliver(bytes: readonly number[]): void {
    for (const b of bytes) this.incoming.push(b);
    this.waiter?.();
  }

  async send(bytes: Uint8Array): Promise<void> {
    this.sent.push(hexOf(bytes));
    for (const chunk of this.answer(bytes, this.sent.length - 1)) {
      if (chunk.afterMs) setTimeout(() => this.deliver(chunk.bytes), chunk.afterMs);
      else this.deliver(chunk.bytes);
    }
  }

  receive({ minimumBytes, timeoutMs }: { minimumBytes: number; timeoutMs: number }): Promise<Uint8Array> {
    return new Promise((resolve) => {
      const take = () => {
        clearTimeout(timer);
        this.waiter = null;
        resolve(Uint8Array.from(this.incoming.splice(0)));
      };
      const timer = setTimeout(take, timeoutMs);
      this.waiter = () => {
        if (this.incoming.length >= minimumBytes) take();
      };
      this.waiter();
    });
  }
}

/** A serial channel to the simulated device. */
function simulatedDevice() {
  let serial: FakeSerial;
  const sim = new DeviceSimulator(sensorProfile(), (b) => serial.deliver(Array.from(b)));
  serial = new FakeSerial((frame) => {
    sim.receive(frame);
    return [];
  });
  return { sim, serial };
}

const WAKE_OK = encodeFrame(Code.Reply, [0, ReplyError.Ok]);
/** Answers the wake well and the read with `read`, one chunk every 10 ms. */
const scripted = (read: number[][], wake: number[][] = [WAKE_OK]) =>
  new FakeSerial((_frame, index) => (index === 0 ? wake : read).map((bytes, i) => ({ bytes, afterMs: i * 10 })));

const batch = (items: number[]) => encodeFrame(Code.Batch, [items.length, ...items]);
const FULL_ITEMS = [0x1b, 0x00, 0x07, 0x18, 0x01, 0x19, 0x00, 0x1c, 0x09, 0x1d, 0x10];
const EXAMPLE = bytesOf('CE DE FF 0B 1B 00 07 18 01 19 00 1C 09 1D 10 F0 EC ED');
const EXAMPLE_VALUE = { lorawan: { channel: { start: 0, end: 7 }, ack: true, adr: false, sf: 9, tx_power: 16 } };

async function settle<T>(promise: Promise<T>): Promise<{ value?: T; error?: { code?: string; message: string; name: string } }> {
  const outcome = promise.then(
    (value) => ({ value }),
    (error: { code?: string; message: string; name: string }) => ({ error }),
  );
  await vi.advanceTimersByTimeAsync(10_000);
  return outcome;
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('terminal protocol pack', () => {
  it('wakes the simulated device, reads its LoRaWAN values in one batch and reports the evidence', async () => {
    const { sim, serial } = simulatedDevice();
    sim.setItem(Code.Channel, [8, 15]);
    sim.setItem(Code.Ack, [0]);
    sim.setItem(Code.Adr, [1]);
    sim.setItem(Code.Sf, [9]);
    sim.setItem(Code.SendPower, [17]);
    const { value, error } = await settle(pack.request({ operation: 'config.read', serial, signal: { aborted: false } }));
    expect(error).toBeUndefined();
    expect(serial.sent).toEqual([WAKE, READ]);
    expect(sim.requests.map((f) => f.command)).toEqual([Code.Read, Code.Batch]);
    expect(value).toEqual({
      value: { lorawan: { channel: { start: 8, end: 15 }, ack: false, adr: true, sf: 9, tx_power: 17 } },
      evidence: [
        {
          kind: 'serial-protocol',
          operation: 'config.read',
          requestFrames: 2,
          responseFields: ['lorawan.channel', 'lorawan.ack', 'lorawan.adr', 'lorawan.sf', 'lorawan.tx_power'],
        },
      ],
    });
  });

  it('decodes the worked example', async () => {
    expect(hexOf(batch(FULL_ITEMS))).toBe(hexOf(EXAMPLE));
    const { value } = await settle(pack.request({ operation: 'config.read', serial: scripted([EXAMPLE]) }));
    expect(value?.value).toEqual(EXAMPLE_VALUE);
  });

  it.each([
    ['noise before the header', [[0x00, 0x11, 0xec, 0xed, ...EXAMPLE]]],
    ['a frame with a wrong check byte first', [[...EXAMPLE.slice(0, -3), 0x00, 0xec, 0xed], EXAMPLE]],
    ['a frame too short to hold a check byte', [[0xce, 0xde, 0xec, 0xed], EXAMPLE]],
    ['a header split across two receives', [[0x42, 0xce], EXAMPLE.slice(1)]],
    ['the answer in one-byte pieces', EXAMPLE.map((b) => [b])],
    ['a long run of noise in the same receive', [[...new Array(300_000).fill(0x11), ...EXAMPLE]]],
  ])('skips what is not a valid frame: %s', async (_name, chunks) => {
    const { value, error } = await settle(pack.request({ operation: 'config.read', serial: scripted(chunks) }));
    expect(error).toBeUndefined();
    expect(value?.value).toEqual(EXAMPLE_VALUE);
  });

  it('drops a candidate cut short by a footer pair inside its data', async () => {
    // A channel end of 0xEC followed by 0xED reads as a footer: the bytes up to it fail their check
    // and the rest is noise, so only the frame that follows decodes.
    const items = [0x1b, 0x00, 0xec, 0xed, 0x01, 0x19, 0x00, 0x1c, 0x09, 0x1d, 0x10];
    const { value } = await settle(pack.request({ operation: 'config.read', serial: scripted([batch(items), EXAMPLE]) }));
    expect(value?.value).toEqual(EXAMPLE_VALUE);
  });

  const cases: Array<[string, () => FakeSerial, string, string]> = [
    ['a device error on the wake', () => scripted([], [encodeFrame(Code.Reply, [1, ReplyError.NotAwake])]), 'ORVENNA_PROTOCOL_DEVICE_ERROR', 'wake failed with code 18'],
    ['a wake error without its code', () => scripted([], [encodeFrame(Code.Reply, [1])]), 'ORVENNA_PROTOCOL_DEVICE_ERROR', 'wake failed with code 255'],
    ['a wake answered by another frame', () => scripted([], [EXAMPLE]), 'ORVENNA_PROTOCOL_RESPONSE_MISMATCH', 'expected a wake reply frame'],
    ['a reply to the read', () => scripted([encodeFrame(Code.Reply, [0xff, ReplyError.Busy])]), 'ORVENNA_PROTOCOL_DEVICE_ERROR', 'config.read failed with code 20'],
    ['a reply to the read without its code', () => scripted([encodeFrame(Code.Reply, [0xff])]), 'ORVENNA_PROTOCOL_DEVICE_ERROR', 'config.read failed with code 255'],
    ['another command to the read', () => scripted([encodeFrame(Code.Sf, [9])]), 'ORVENNA_PROTOCOL_RESPONSE_MISMATCH', 'expected a config.read batch response'],
    ['an empty batch', () => scripted([encodeFrame(Code.Batch, [])]), 'ORVENNA_PROTOCOL_RESPONSE_MISMATCH', 'expected a config.read batch response'],
    ['a wrong batch length', () => scripted([encodeFrame(Code.Batch, [12, ...FULL_ITEMS])]), 'ORVENNA_PROTOCOL_RESPONSE_MISMATCH', 'batch response length does not match its declared boundary'],
    ['a command it did not ask for', () => scripted([batch([...FULL_ITEMS, 0x20, 1])]), 'ORVENNA_PROTOCOL_RESPONSE_MISMATCH', 'unexpected config.read command 32'],
    ['a repeated command', () => scripted([batch([...FULL_ITEMS, 0x1c, 9])]), 'ORVENNA_PROTOCOL_RESPONSE_MISMATCH', 'config.read response is incomplete or duplicated'],
    ['a value cut off at the end', () => scripted([batch([0x18, 0x01, 0x1b, 0x00])]), 'ORVENNA_PROTOCOL_RESPONSE_MISMATCH', 'config.read response is incomplete or duplicated'],
    ['a missing field', () => scripted([batch(FULL_ITEMS.slice(0, 9))]), 'ORVENNA_PROTOCOL_RESPONSE_MISMATCH', 'config.read response omitted a required field'],
    ['a header and more than 128 bytes without a footer', () => scripted([[0xce, 0xde, ...new Array(127).fill(0x11)]]), 'ORVENNA_PROTOCOL_FRAME_TOO_LARGE', 'response exceeded the published frame bound'],
    ['a silent device', () => scripted([]), 'ORVENNA_PROTOCOL_TIMEOUT', 'timed out waiting for a valid response frame'],
  ];
  it.each(cases)('fails on %s', async (_name, make, code, detail) => {
    const { error } = await settle(pack.request({ operation: 'config.read', serial: make() }));
    expect(error).toMatchObject({ name: 'OrvennaTerminalProtocolError', code, message: `${code}: ${detail}` });
  });

  it('keeps a pending frame of exactly 128 bytes', async () => {
    const { error } = await settle(pack.request({ operation: 'config.read', serial: scripted([[0xce, 0xde, ...new Array(126).fill(0x11)]]) }));
    expect(error?.code).toBe('ORVENNA_PROTOCOL_TIMEOUT');
  });

  it('refuses another operation before sending anything', async () => {
    const serial = scripted([EXAMPLE]);
    const { error } = await settle(pack.request({ operation: 'config.write', serial }));
    expect(error).toMatchObject({ code: 'ORVENNA_PROTOCOL_OPERATION_UNSUPPORTED', message: "ORVENNA_PROTOCOL_OPERATION_UNSUPPORTED: unsupported operation 'config.write'" });
    expect(serial.sent).toEqual([]);
  });

  it.each([
    ['before the wake is sent', true, []],
    ['after the wake is sent', false, [WAKE]],
  ])('stops when cancelled %s', async (_name, early, sentBefore) => {
    const signal = { aborted: early };
    const serial = new FakeSerial((_frame, index) => {
      if (index === 0) signal.aborted = true;
      return index === 0 ? [{ bytes: WAKE_OK }] : [{ bytes: EXAMPLE }];
    });
    const { error } = await settle(pack.request({ operation: 'config.read', serial, signal }));
    expect(error).toMatchObject({ code: 'ORVENNA_PROTOCOL_CANCELLED', message: 'ORVENNA_PROTOCOL_CANCELLED: serial request was cancelled' });
    expect(serial.sent).toEqual(sentBefore);
  });

  it('gives wake and read one 4 s deadline', async () => {
    const serial = new FakeSerial((_frame, index) => (index === 0 ? [{ bytes: WAKE_OK, afterMs: 3000 }] : []));
    const started = Date.now();
    let failedAt = 0;
    const done = pack.request({ operation: 'config.read', serial }).catch((e: { code: string }) => {
      failedAt = Date.now();
      return e.code;
    });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await done).toBe('ORVENNA_PROTOCOL_TIMEOUT');
    expect(serial.sent).toEqual([WAKE, READ]);
    expect(failedAt - started).toBe(4000);
  });
});
