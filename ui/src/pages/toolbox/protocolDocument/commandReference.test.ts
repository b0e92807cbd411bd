import { describe, expect, it } from 'vitest';
import { Command } from '../../../../protocol';
import {
  BATCH_EXAMPLES,
  DEFAULT_COMMAND_ID,
  commandEntries,
  createFrameEngine,
  createWorkingRecord,
  matchesSearch,
  parseIndex,
  readFrame,
  writeFields,
  writeFrame,
} from './commandReference';
import { setByPath } from '@/utils/data-path';

const engine = createFrameEngine();
const shownName = (e: ReturnType<typeof commandEntries>[number]) => e.nameKey ?? e.name;

function frameOf(code: number, index: number, edit: (r: ReturnType<typeof createWorkingRecord>) => void = () => {}) {
  const record = createWorkingRecord();
  edit(record);
  return writeFrame(engine, code, index, writeFields(code, index, record), record);
}

describe('the command list', () => {
  const entries = commandEntries();

  it('has one entry per catalogue code, sorted, with the relay control twice', () => {
    const codes = entries.map((e) => e.code);
    expect(codes).toEqual([...codes].sort((a, b) => a - b));
    expect(entries.filter((e) => e.code === Command.RtuRelayCtrl).map((e) => [e.variant, e.nameKey])).toEqual([
      ['rtu', 'desktop.protocolDocument.rtuRelayCtrlRtuName'],
      ['sound-light', 'desktop.protocolDocument.rtuRelayCtrlSoundLightName'],
    ]);
    expect(entries.find((e) => e.code === 161)?.nameKey).toBe('desktop.protocolDocument.waterLeakBuzzerConfigName');
    expect(new Set(entries.map((e) => e.id)).size).toBe(entries.length);
    expect(entries.length).toBe(new Set(codes).size + 1);
    expect(entries.find((e) => e.id === DEFAULT_COMMAND_ID)).toMatchObject({ code: Command.MulticastCfg, length: '39' });
  });

  it('finds by code every entry whose hex form holds the digits, 0x or not', () => {
    const found = entries.filter((e) => matchesSearch(e, shownName(e), ' 0xB ')).map((e) => e.code);
    expect(found.filter((c) => c >= 0xb0)).toEqual([0xb0, 0xb1, 0xb2, 0xb3, 0xb4, 0xb5, 0xb5]);
    expect(found.every((c) => c.toString(16).padStart(2, '0').includes('b'))).toBe(true);
    expect(matchesSearch({ code: 0x0b }, 'x', '0xb')).toBe(true);
    expect(matchesSearch({ code: 0x0c }, 'x', '0xb')).toBe(false);
  });

  it('finds by name, ignoring case', () => {
    expect(matchesSearch({ code: 0x18 }, 'ASC', 'asc')).toBe(true);
    expect(entries.filter((e) => matchesSearch(e, e.name, 'rtu')).map((e) => e.code)).toEqual([0xb0, 0xb1, 0xb2, 0xb3, 0xb4, 0xb5, 0xb5]);
  });
});

describe('read frames', () => {
  it.each([
    [Command.RtuAnalog, '02', 'CEDE02B302B3ECED'],
    [Command.Ack, '00', 'CEDE0218001AECED'],
    [Command.Baud, ' 0-1', 'CEDE02400143ECED'],
    [Command.Baud, '0x01', ''],
    [Command.RtuAnalog, '2', ''],
    [Command.RtuAnalog, '123', ''],
    [Command.RtuAnalog, '', ''],
  ])('code %i index %j: %s', (code, index, frame) => {
    expect(readFrame(code, index)).toBe(frame);
  });

  it.each([
    ['0a', 10],
    ['g0f', 15],
    ['1', null],
  ])('index %j reads as %s', (text, index) => {
    expect(parseIndex(text)).toBe(index);
  });
});

describe('write frames', () => {
  it('builds the RTU base record from the defaults', () => {
    expect(frameOf(Command.RtuBase, 0)).toBe('CEDEB000003C00000000008CECED');
  });

  it.each([
    // relay, enabled, remote control, restore, pulse 1000 ms, timer off, action, period 1 s, monitor, flags
    ['relay 1 general', Command.RtuRelayGeneral, 1, () => {}, 'CEDEB1' + '01010100' + '03E8' + '0000' + '000001' + '0003' + '59ECED'],
    ['the first input', Command.RtuInput, 0, () => {}, 'CEDEB4' + '00010003' + 'B6ECED'],
    [
      'analog 2 with its limits',
      Command.RtuAnalog,
      2,
      (r: ReturnType<typeof createWorkingRecord>) => setByPath(r, 'analogs[2].monitor_mode', 3),
      'CEDEB3' + '02010300' + '00002710' + '00000000' + '000003E8' + '0032' + '5DECED',
    ],
  ])('%s', (_what, code, index, edit, frame) => {
    expect(frameOf(code, index, edit)).toBe(frame);
  });

  it('is empty until every field holds a value, and hex fields their exact size', () => {
    expect(frameOf(Command.MulticastCfg, 0)).toBe('');
    const filled = frameOf(Command.MulticastCfg, 0, (r) => {
      r.lorawan.multicast.addr = '01020304';
      r.lorawan.multicast.appskey = '00'.repeat(16);
      r.lorawan.multicast.nwskey = '11'.repeat(16);
    });
    expect(filled).toMatch(/^CEDE61/);
    expect(filled).toHaveLength(2 * (6 + 39));
    expect(frameOf(Command.MulticastCfg, 0, (r) => {
      r.lorawan.multicast.addr = '010203';
      r.lorawan.multicast.appskey = '00'.repeat(16);
      r.lorawan.multicast.nwskey = '11'.repeat(16);
    })).toBe('');
  });

  it('keeps only the fields of the chosen index', () => {
    const record = createWorkingRecord();
    expect(writeFields(Command.Baud, 1, record).map((f) => f.path)).toEqual(['uart.cfg[1].baud']);
    expect(writeFields(Command.ItermSwitch, 3, record).map((f) => f.path)).toEqual(['script[3].is_open']);
  });

  it('offers the channel limits of the chosen device type', () => {
    const record = createWorkingRecord();
    expect(writeFields(Command.UpDown, 1, record).map((f) => f.path)).toEqual(['info.dev_type']);
    record.info.dev_type = 1;
    expect(writeFields(Command.UpDown, 1, record).map((f) => f.path)).toEqual(['info.dev_type', 'sensor.humi.up', 'sensor.humi.down']);
    expect(writeFields(Command.Bias, 0, record).map((f) => f.path)).toEqual(['info.dev_type', 'sensor.temp.vtp']);
    setByPath(record, 'sensor.humi.up', 80);
    setByPath(record, 'sensor.humi.down', 20);
    expect(writeFrame(engine, Command.UpDown, 1, writeFields(Command.UpDown, 1, record), record)).toBe('CEDE5101' + '42A00000' + '41A00000' + '53ECED');
  });

  it('offers the change conditions of the chosen source', () => {
    const record = createWorkingRecord();
    const flags = () => writeFields(Command.RtuRelayLinkage, 5, record).find((f) => f.path.endsWith('change_flags'))!;
    expect(flags().path).toBe('relays[1].rules[1].change_flags');
    expect(flags().options?.map((o) => o.value)).toEqual([1, 2, 3, 4, 7]);
    setByPath(record, 'relays[1].rules[1].source_index', 4);
    expect(flags().options?.map((o) => o.value)).toEqual([0, 1, 2, 3]);
  });

  it.each([Command.Batch, Command.RtuRelayCtrl, Command.SensorData, Command.Reply])('has no form for code %i', (code) => {
    expect(writeFields(code, 0, createWorkingRecord())).toEqual([]);
  });
});

describe('batch examples', () => {
  it('are frames whose XOR starts with 0xFF and covers LEN and every child byte', () => {
    for (const { frame } of BATCH_EXAMPLES) {
      const bytes = frame.split(' ').map((h) => parseInt(h, 16));
      const body = bytes.slice(2, -3);
      expect(bytes[2]).toBe(0xff);
      expect(body[1]).toBe(body.length - 2);
      expect(body.reduce((x, b) => x ^ b, 0)).toBe(bytes.at(-3));
    }
  });
});
