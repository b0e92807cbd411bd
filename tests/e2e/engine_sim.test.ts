// The protocol engine in Node against the simulated device over a pseudo-terminal pair: wake, a
// full read whose frames are checked one by one, a write read back from the device, a refused
// write, reads through a noisy, slow, split and damaged link, and a sensor that answers per channel,
// also when a channel comes after the time-out.
import { afterEach, describe, expect, it } from 'vitest';

import { engineOverPty } from '../harness/engine.ts';
import { waitFor } from '../harness/proc.ts';
import { Code, dtuProfile, encodeFrame, rtuProfile, sensorProfile, SIM_APP_KEY, toHex } from '../sim/device/index.ts';
import type { DeviceProfile } from '../sim/device/index.ts';
import { plain, SENSOR_READ } from './sensorReadPlan.ts';
import type { SaveItem } from '../../ui/protocol/ProtocolManager';
import { ProtocolParam } from '../../ui/protocol/generated/recordTypes';

const cleanups: Array<() => Promise<void> | void> = [];
afterEach(async () => {
  while (cleanups.length) await cleanups.pop()!();
});

const TEXTS: Record<string, string> = {
  'config.save_error_field_detail': '{field} ({reason})',
  'config.save_error_invalid_parameter': 'invalid value',
  'fields.class': 'Class',
};
const translate = (key: string, params?: Record<string, unknown>) =>
  (TEXTS[key] ?? key).replace(/\{(\w+)\}/g, (_, name: string) => String(params?.[name] ?? ''));

const rig = (profile: DeviceProfile) => engineOverPty(profile, cleanups, translate);

const item = (instr: number, labels: string[] = []): SaveItem => ({ instr, index: 0, labels });
const copy = (p: ProtocolParam) => new ProtocolParam(structuredClone({ ...p }));
const hexText = (bytes: number[]) => bytes.map((b) => b.toString(16).padStart(2, '0')).join('');

describe('engine against the simulated device', () => {
  it('wakes the sensor, reads it frame by frame, writes and reads the write back, and reports a refused write', async () => {
    const { device, engine } = await rig(sensorProfile());
    expect(await engine.wake_up()).toBe(true);
    expect(device.awake).toBe(true);

    expect(await engine.read_data()).toBe(true);
    const sent = device.requests.map((f) => toHex(encodeFrame(f.command, f.payload)));
    expect(sent).toEqual([toHex(plain(0)), ...SENSOR_READ]);

    const p = engine.protocol_param;
    expect(p.info.dev_type).toBe(1);
    expect(p.lorawan.dev_eui).toBe('0095690600012345');
    expect(p.lorawan.app_key).toBe(hexText(SIM_APP_KEY));
    expect([p.lorawan.channel.start, p.lorawan.channel.end, p.lorawan.sf]).toEqual([8, 15, 9]);
    expect(p.sensor.data.map((d) => [d.up, d.down, d.vtp])).toEqual([
      [60, -20, 0.25],
      [90, 10, 2],
    ]);
    expect((p as ProtocolParam & { device_model?: string }).device_model).toBe('Q41');

    const edited = copy(p);
    edited.lorawan.sf = 10;
    edited.lorawan.app_key = 'a0a1a2a3a4a5a6a7a8a9aaabacadaeaf';
    expect(await engine.save_data([item(Code.Sf), item(Code.AppKey)], edited)).toBe(true);
    expect(device.item(Code.Sf)).toEqual([10]);
    expect(hexText(device.item(Code.AppKey)!)).toBe('a0a1a2a3a4a5a6a7a8a9aaabacadaeaf');
    expect(await engine.read_data()).toBe(true);
    expect(engine.protocol_param.lorawan.sf).toBe(10);
    expect(engine.protocol_param.lorawan.app_key).toBe('a0a1a2a3a4a5a6a7a8a9aaabacadaeaf');

    device.faults.errorReplies.set(Code.Class, 14);
    const refused = copy(engine.protocol_param);
    refused.lorawan.class_mode = 2;
    const before = device.requests.length;
    expect(await engine.save_data([item(Code.Class, ['fields.class'])], refused)).toBe(false);
    expect(engine.get_last_save_error_message()).toBe('Class (invalid value)');
    // Refused once and not asked again; the device kept its value.
    expect(device.requests.slice(before).map((f) => f.command)).toEqual([Code.Class]);
    expect(device.item(Code.Class)).toEqual([0]);
  });

  it('reads through noise, split and delayed answers and a damaged check byte', async () => {
    const { device, engine, log } = await rig(sensorProfile());
    Object.assign(device.faults, { noise: [0x00, 0xec, 0xed, 0xce], chunkSize: 5, chunkGapMs: 2, delayMs: 20, badCheck: 1 });
    // On failure the engine's own log says which frame gave up and why.
    expect(await engine.read_data(), log.lines.filter((l) => /失败|重试:[1-9]|Checksum/.test(l)).join('\n')).toBe(true);
    expect(log.lines.some((l) => l.startsWith('Checksum failed.'))).toBe(true);
    // The first answer was damaged, so its request went out again; every frame of the read went out,
    // in order. (A slow answer on a loaded machine may be asked for once more, so repeats of the
    // same request are collapsed before the comparison.)
    const sent = device.requests.map((f) => toHex(encodeFrame(f.command, f.payload)));
    expect(sent[1]).toBe(sent[0]);
    expect(sent.filter((h, i) => i === 0 || h !== sent[i - 1])).toEqual(SENSOR_READ);
    expect(engine.protocol_param.lorawan.dev_eui, log.lines.slice(-80).join('\n')).toBe('0095690600012345');
  });

  it('reads a sensor that answers its calibration Batch with one Batch per channel, each channel its own', async () => {
    const { device, engine, log } = await rig(sensorProfile());
    device.faults.channelBatchGapMs = 40;
    expect(await engine.wake_up()).toBe(true);
    expect(await engine.read_data()).toBe(true);
    expect(log.lines.filter((l) => l.startsWith('命令超时或失败'))).toEqual([]);
    expect(log.lines).toContain('[分段传感器回复] RX=批次，继续等待后续通道');
    expect(engine.protocol_param.sensor.data.map((d) => [d.up, d.down, d.k, d.b, d.vtp])).toEqual([
      [60, -20, 1, 0.5, 0.25],
      [90, 10, 1, -1.5, 2],
    ]);
  });

  // Only the first calibration Batch is answered slowly: its second channel comes this many ms
  // after the request, past the attempt's time-out of 360 ms (600: before the repeat may go out;
  // 1000: after the repeat has been answered); the repeat is answered at once.
  it.each([600, 1000])('keeps each channel its own when the second channel of a calibration answer comes %i ms late', async (late) => {
    const { device, engine, log } = await rig(sensorProfile());
    let calibrationRequests = 0;
    device.faults.beforeAnswer = (f) => {
      if (f.command !== Code.Batch || f.payload[2] !== Code.UpDown) return;
      device.faults.channelBatchGapMs = calibrationRequests++ === 0 ? late : 0;
    };
    expect(await engine.wake_up()).toBe(true);
    expect(await engine.read_data(), log.lines.slice(-40).join('\n')).toBe(true);
    expect(calibrationRequests).toBeGreaterThanOrEqual(2);
    // Four threshold records in all: both channels of the slow answer and of the repeat. The last
    // may come after the read; it must change nothing.
    await waitFor(() => log.lines.filter((l) => l.startsWith('  - 上下行:')).length >= 4 || null, 'the late channel', 5_000);
    expect(engine.protocol_param.sensor.data.map((d) => [d.up, d.down, d.k, d.b, d.vtp])).toEqual([
      [60, -20, 1, 0.5, 0.25],
      [90, 10, 1, -1.5, 2],
    ]);
  });

  it('fails the wake of a mute device after six attempts', async () => {
    const { device, engine } = await rig(sensorProfile());
    device.faults.mute = true;
    expect(await engine.wake_up()).toBe(false);
    expect(device.requests).toHaveLength(6);
  });

  it.each([
    ['a DTU', dtuProfile],
    ['an RTU', rtuProfile],
  ])('wakes and reads %s whole', async (_name, profile) => {
    const { device, engine, log } = await rig(profile());
    expect(await engine.wake_up()).toBe(true);
    expect(await engine.read_data()).toBe(true);
    expect(log.lines.filter((l) => l.startsWith('命令超时或失败'))).toEqual([]);
    expect(engine.protocol_param.info.dev_type).toBe(device.profile.devType);
    expect(engine.protocol_param.script[1].hex).toBe('010300000002c40b');
  });
});
