// DTU collection rounds, the engine in Node against the simulated protocol-7 DTU over a
// pseudo-terminal pair: the full read ends with the capabilities and the committed plan, a save
// commits a new plan with the next revision, a test round reads its result back, and a plan that
// changes during the read or firmware with older capabilities fail the read with their texts.
import { afterEach, describe, expect, it } from 'vitest';

import { engineOverPty } from '../harness/engine.ts';
import { Code, dtuRecords, dtuRoundProfile, encodeFrame, toHex } from '../sim/device/index.ts';
import { ProtocolParam } from '../../ui/protocol/generated/recordTypes';
import { buildUplinkDecoder, previewV3Packets } from '../../ui/protocol/dtuRoundUplink';

const cleanups: Array<() => Promise<void> | void> = [];
afterEach(async () => {
  while (cleanups.length) await cleanups.pop()!();
});

const read = (code: number, index = 0) => toHex(encodeFrame(Code.Read, [code, index]));
const PLAN_READ = [read(Code.DtuRoundControl), read(Code.DtuRoundTask, 0), read(Code.DtuRoundField, 0), read(Code.DtuRoundControl)];
const copy = (p: ProtocolParam) => new ProtocolParam(structuredClone({ ...p }));
const planItem = { instr: Code.DtuRoundControl, index: 0, labels: ['dtuRound.title'] };

describe('DTU collection rounds against the simulated DTU', () => {
  it('reads the capabilities and the plan last, commits a new plan with the next revision, and runs a test round', async () => {
    const { device, engine, log } = await engineOverPty(dtuRoundProfile(), cleanups);
    expect(await engine.read_data()).toBe(true);
    const sent = device.requests.map((f) => toHex(encodeFrame(f.command, f.payload)));
    expect(sent.slice(-5)).toEqual([read(Code.DtuRoundCapabilities), ...PLAN_READ]);
    expect(log.lines.filter((l) => l.startsWith('命令超时或失败'))).toEqual([]);

    const p = engine.protocol_param;
    expect(p.dtu_round_capabilities).toMatchObject({ version: 3, header_len: 4, max_tasks: 16, max_output_bytes: 200, flags: 3 });
    expect(p.dtu_round).toMatchObject({ mode: 1, period_s: 300, revision: 7 });
    expect(p.dtu_round.tasks.map((t) => ({ ...t }))).toEqual([{ id: 1, port: 0, slave: 1, function: 3, retries: 0, start: 0, count: 10, timeout_ms: 100 }]);
    expect(p.dtu_round.fields.map((f) => ({ ...f }))).toEqual([{ task_id: 1, packet_id: 0, offset: 0, count: 10 }]);
    // Ten registers under an 11-byte payload limit: three per fragment.
    const preview = previewV3Packets(p.dtu_round, p.dtu_round_capabilities, p.info.dev_type, 11, null, 0);
    expect(preview.fragments.map((f) => [f.headerHex, f.length])).toEqual([['10 40 00 00', 10], ['10 41 00 00', 10], ['10 42 00 00', 10], ['10 43 00 00', 6]]);

    const edited = copy(p);
    edited.dtu_round.period_s = 600;
    edited.dtu_round.tasks[0].start = 100;
    edited.dtu_round.tasks.push({ ...edited.dtu_round.tasks[0], id: 2, port: 1, function: 2, count: 4, start: 0 });
    edited.dtu_round.fields.push({ task_id: 2, packet_id: 0, offset: 1, count: 3 });
    const before = device.requests.length;
    expect(await engine.save_data([planItem], edited)).toBe(true);
    const written = device.requests.slice(before).filter((f) => f.command !== Code.Read).map((f) => f.command);
    expect(written).toEqual([Code.DtuRoundTask, Code.DtuRoundTask, Code.DtuRoundField, Code.DtuRoundField, Code.DtuRoundControl]);
    const dtu = device.dtuRound!;
    expect(dtu.revision).toBe(8);
    expect(dtu.control).toEqual(dtuRecords.control(1, 2, 2, 600, 8));
    expect(dtu.tasks[1]).toEqual(dtuRecords.task(1, { id: 2, port: 1, fn: 2, count: 4 }));
    expect(engine.protocol_param.dtu_round).toMatchObject({ revision: 8, period_s: 600 });
    expect(edited.dtu_round.revision).toBe(8);

    const result = await engine.dtu_round_test();
    // Registers 100 to 109 read their addresses, the states of inputs 1 to 3 theirs modulo 2.
    expect(result.data).toEqual([...Array.from({ length: 10 }, (_, i) => [0, 100 + i]).flat(), 1, 0, 1]);
    expect(result).toMatchObject({ revision: 8, failed_tasks: 0, valid_fields: 3, round: 101 });
    expect(engine.protocol_param.dtu_round_status).toMatchObject({ phase: 0, test: true });
    // The test data travels in the preview's fragments and decodes to the registers by address.
    const saved = engine.protocol_param;
    const fragments = previewV3Packets(saved.dtu_round, saved.dtu_round_capabilities, saved.info.dev_type, 11, result).fragments;
    const decoded = buildUplinkDecoder(saved.dtu_round, saved.dtu_round_capabilities, saved.info.dev_type).decode(
      fragments.reverse().map((f) => ({ fPort: 33, bytes: f.hex })),
    );
    expect(decoded).toEqual({
      complete: true,
      failedTasks: [],
      data: { '#1': Object.fromEntries(Array.from({ length: 10 }, (_, i) => [100 + i, 100 + i])), '#2': { 1: 1, 2: 0, 3: 1 } },
    });
  });

  it('fails the read with "DTU round configuration changed or is invalid" when another tool commits during it', async () => {
    const { device, engine, log } = await engineOverPty(dtuRoundProfile(), cleanups);
    let controlReads = 0;
    device.faults.beforeAnswer = (frame) => {
      if (frame.command === Code.Read && frame.payload[0] === Code.DtuRoundControl && ++controlReads === 2) {
        device.dtuRound!.replace({ control: dtuRecords.control(1, 1, 1, 300, 9) });
      }
    };
    expect(await engine.read_data()).toBe(false);
    expect(log.lines).toContain('DTU round configuration changed or is invalid');
    expect(engine.protocol_param.dtu_round_capabilities.version).toBe(0);
    expect(engine.protocol_param.dtu_round.tasks).toEqual([]);
    expect(engine.protocol_param.lorawan.dev_eui).toBe('0095690600012345');
  });

  it('fails the read of firmware with version-2 capabilities and asks for no plan', async () => {
    const { device, engine, log } = await engineOverPty(dtuRoundProfile(), cleanups);
    device.dtuRound!.capabilities[0] = 2;
    const ok = await engine.read_data();
    // The type and base information say the device speaks collection rounds: only then is the
    // capabilities record asked for, and it is the last request. A read that ended before it, or
    // went on without those records, shows here rather than in the result.
    expect(engine.protocol_param.info.dev_type).toBe(dtuRoundProfile().devType);
    expect(engine.protocol_param.info.version.protocol).toBe('7');
    expect(device.requests.at(-1)).toEqual({ command: Code.Read, payload: [Code.DtuRoundCapabilities, 0] });
    expect(log.lines).toContain('DTU Modbus capability unavailable: Unsupported DTU round capabilities');
    expect(ok).toBe(false);
    expect(engine.protocol_param.dtu_round_capabilities.version).toBe(0);
  });
});
