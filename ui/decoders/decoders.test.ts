// The decoder scripts as written to decoders/scripts/, run the way a network server runs them.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { buildDecoderScripts, compactScript, scriptFileName, scriptsDir } from './build.mjs';
import { decodeRtuStatusPacket } from '../protocol/rtuStatusPacket';

type Json = Record<string, unknown>;
interface Entry {
  decodeUplink(input: { bytes: unknown; fPort?: unknown }): { data: Json };
  encodeDownlink(input: unknown): Json;
  H9x_Decode(bytes: unknown, meta: unknown): string;
}

const scripts = new Map<number, Entry>();
function script(code: number): Entry {
  let entry = scripts.get(code);
  if (!entry) {
    const text = readFileSync(join(scriptsDir, scriptFileName(code)), 'utf8');
    entry = new Function(`"use strict";${text}\nreturn { decodeUplink, encodeDownlink, H9x_Decode };`)() as Entry;
    scripts.set(code, entry);
  }
  return entry;
}
const hex = (h: string) => h.match(/[0-9a-f]{2}/gi)!.map((p) => parseInt(p, 16));
const decode = (code: number, payload: string | number[], fPort?: unknown) => script(code).decodeUplink({ bytes: typeof payload === 'string' ? hex(payload) : payload, fPort }).data;

const CODES = [...Array.from({ length: 14 }, (_, i) => i + 1), ...Array.from({ length: 11 }, (_, i) => 0x10 + i), 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36];

describe('the scripts', () => {
  it('are written as built, one per device type code', () => {
    const built = buildDecoderScripts();
    expect(built.map((s) => s.code)).toEqual(CODES);
    expect(readdirSync(scriptsDir).sort()).toEqual(built.map((s) => s.file).sort());
    for (const s of built) expect(readFileSync(join(scriptsDir, s.file), 'utf8'), s.file).toBe(s.text);
  });

  it.each(CODES.map((code) => [scriptFileName(code), code]))('%s: empty payloads, the reset reason on port 214, and H9x of nothing', (_file, code) => {
    expect(decode(code, [], 1)).toEqual({});
    expect(decode(code, [6], 214)).toEqual({ '状态': '看门狗重启' });
    expect(script(code).H9x_Decode('', {})).toBe('{"错误":"数据为空"}');
  });
});

describe('compacting', () => {
  it.each([
    ['keeps one blank between words only', 'var  a = 1 ;\n  return typeof a;', 'var a=1;return typeof a;'],
    ['drops comments', 'a(); // x\n/* y */ b();', 'a();b();'],
    ['keeps strings and regular expressions as written', "x = ' a  b ' + \"//\"; y = s.replace(/ \\/+ [/] /g, '');", "x=' a  b '+\"//\";y=s.replace(/ \\/+ [/] /g,'');"],
    ['does not join signs into increments', 'a = b + +c - -d;', 'a=b+ +c- -d;'],
    ['reads a slash after a value as division', 'a = b / c / d;', 'a=b/c/d;'],
  ])('%s', (_what, source, compact) => {
    expect(compactScript(source)).toBe(compact);
  });
});

describe('sensor reports', () => {
  const TH = { '设备': 'Temperature & Humidity', '状态': '正常', '温度': '25°C', '湿度': '60%', '电量': '100%' };

  it('decode in the order device, state, values, battery', () => {
    const data = decode(0x01, '01 00 09 C4 17 70 04', 1);
    expect(data).toEqual(TH);
    expect(Object.keys(data)).toEqual(['设备', '状态', '温度', '湿度', '电量']);
  });

  it.each([
    ['with its length in front', '07 01 00 09 C4 17 70 04', TH],
    ['prefixed for another type', '07 02 00 09 C4 17 70 04', {}],
    ['of another type', '02 00 09 C4 17 70 04', {}],
    ['a byte short', '01 00 09 C4 17 70', {}],
    ['as a JSON array text', '[1,0,9,196,23,112,4]', TH],
    ['as a hex text with separators', '0x01-00:09,C4;17 70 04', TH],
    ['as a hex text with any white space', '0x01\u00a000\t09\vC4\f17\r\n70 04', TH],
  ])('0x01 %s', (_what, payload, expected) => {
    const bytes = payload.startsWith('[') || payload.startsWith('0x') ? payload : hex(payload);
    expect(script(0x01).decodeUplink({ bytes, fPort: 2 }).data).toEqual(expected);
  });

  it.each<[number, string, Json]>([
    [0x02, '02 01 FF 9C 13 88 02', { '设备': 'Soil Temperature & Humidity', '状态': '报警', '温度': '-1°C', '湿度': '50%', '电量': '50%' }],
    [0x03, '03 00 08 FC 1B 58 00 23 00 32 03', { '设备': 'Temperature, Humidity & PM', '状态': '正常', '温度': '23°C', '湿度': '70%', 'PM2.5': '35 µg/m³', 'PM10': '50 µg/m³', '电量': '75%' }],
    [0x04, '04 00 0A 3C 04', { '设备': 'Temperature', '状态': '正常', '温度': '26.2°C', '电量': '100%' }],
    [0x05, '05 00 00 01 86 A0 04', { '设备': 'Light', '状态': '正常', '光照': '100000 lux', '电量': '100%' }],
    [0x06, '06 00 00 01 8B CD 01', { '设备': 'Pressure', '状态': '正常', '气压': '101325 Pa', '电量': '25%' }],
    [0x0d, '0D 00 00 0C 04', { '设备': 'Formaldehyde', '状态': '正常', '甲醛': '0.12 mg/m³', '电量': '100%' }],
    [0x0e, '0E 00 04 D2 07', { '设备': 'Distance', '状态': '正常', '距离': '1234 mm', '电量': '100%' }],
    [0x30, '30 00 FF 9C 00', { '设备': 'PT100 Temperature', '状态': '正常', '温度': '-1°C', '电量': '0%' }],
    [0x31, '31 00 00 FA 02 BC 00 64 00 32 04', { '设备': 'Residual Chlorine', '状态': '正常', '温度': '25°C', 'pH': 7, '次氯酸': '1 mg/L', '余氯': '0.5 mg/L', '电量': '100%' }],
    [
      0x35,
      '35 00 09 C4 17 70 00 32 00 01 8B CD 01 90 00 0C 00 05 04',
      { '设备': 'Air Quality', '状态': '正常', '温度': '25°C', '湿度': '60%', 'TVOC': '0.5 ppm', '气压': '1013.25 Pa', 'CO2': '400 ppm', 'PM2.5': '12 µg/m³', '气体浓度': '0.05 ppm', '电量': '100%' },
    ],
    [0x07, '07 00 01 04', { '设备': 'Square Infrared', '状态': '正常', '触发状态': '触发', '电量': '100%' }],
    [0x08, '08 00 00 04', { '设备': 'Round Infrared', '状态': '正常', '触发状态': '未触发', '电量': '100%' }],
    [0x09, '09 00 01 03', { '设备': 'Door Contact', '状态': '正常', '门状态': '打开', '电量': '75%' }],
    [0x0a, '0A 01 01 04', { '设备': 'Smoke', '状态': '报警', '烟雾状态': '报警', '电量': '100%' }],
    [0x0b, '0B 00 00 04', { '设备': 'Switch Panel', '状态': '正常', '开关状态': '松开', '电量': '100%' }],
    [0x0c, '0C 01 01 09', { '设备': 'Water Leak', '状态': '报警', '漏水状态': '漏水', '电量': '100%' }],
  ])('type %i: %s', (code, payload, expected) => {
    expect(decode(code, payload, 1)).toEqual(expected);
  });
});

describe('other device decoders', () => {
  it.each<[string, number, string, Json]>([
    ['SOS alarm', 0x34, '34 01 02 01 01 03', { '设备': 'SOS', '状态': '报警', '上报类型': '报警上报', '模式': 2, '按键状态': '按下', '电量': '75%' }],
    ['SOS of an unknown kind', 0x34, '34 07 00 00 00 04 FF', { '设备': 'SOS', '状态': '正常', '上报类型': '未知', '模式': 0, '按键状态': '松开', '电量': '100%' }],
    ['SOS too short', 0x34, '34 01 02 01 01', {}],
    [
      'sound-light alarm',
      0x36,
      '36 01 00 00 01 01 02 00 00 01 01 00 02 01 04',
      {
        '设备': '声光报警器', '状态': '报警',
        '白灯控制来源': '无', '白灯': '关闭', '蓝灯控制来源': '外部', '蓝灯': '开启', '绿灯控制来源': '平台', '绿灯': '关闭',
        '黄灯控制来源': '无', '黄灯': '开启', '红灯控制来源': '外部', '红灯': '关闭', '蜂鸣器控制来源': '平台', '蜂鸣器': '开启',
        '电量': '100%',
      },
    ],
    ['sound-light alarm with a source out of range', 0x36, '36 00 03 00 00 00 00 00 00 00 00 00 00 00 04', {}],
    ['sound-light alarm with a state out of range', 0x36, '36 00 00 02 00 00 00 00 00 00 00 00 00 00 04', {}],
    ['fan status report with a good check', 0x33, '47 02 03 01 74 60', { '设备': '风机', '帧长度': 2, '命令': '状态上报', '命令数据': 1, '风机状态': '开启', '校验': '正常' }],
    ['fan frame with a bad check', 0x33, '47 02 01 02 00 00', { '设备': '风机', '帧长度': 2, '命令': '开关控制', '命令数据': 2, '校验': '异常' }],
    ['fan frame of another length', 0x33, '47 05 09 02 00', { '设备': '风机', '帧长度': 5, '命令': '未知', '命令数据': 2 }],
    ['fan bytes of no frame', 0x33, '12 34', { '设备': '风机', '数据': '12 34' }],
    ['DTU data', 0x10, '01 02 03', {}],
    ['AT module data', 0x32, '01 02 03', {}],
  ])('%s', (_what, code, payload, expected) => {
    expect(decode(code, payload, 1)).toEqual(expected);
  });

  it('checks the fan frame with CRC-16/MODBUS, low byte first', () => {
    // 47 02 03 01: CRC-16/MODBUS 0x6074
    expect(decode(0x33, '47 02 03 01 60 74', 1)['校验']).toBe('异常');
  });
});

describe('RTU status packets', () => {
  const K31 = '13 01 01 2E E0 0E 13 88 01 01 00 00 02 01 00 00 04 B0';
  const K31_DATA = {
    '设备': 'RTU K31', '包类型': '事件包',
    '电流1事件': '超过上限', '电流1': '12 mA', '电压1事件': '低于下限 + 变化超过阈值 + 恢复正常', '电压1': '5 V',
    '数字输入1事件': '上升沿', '数字输入1': '高', '数字输入2事件': '无', '数字输入2': '低',
    '电压输出1事件': '无输出', '电压输出1': '有输出', '电压输出2事件': '无', '电压输出2': '无输出',
    '电源电压': '12 V',
  };

  it.each([
    ['port 220 wants a periodic packet', 220, {}],
    ['port 33 takes an event packet', 33, K31_DATA],
    ['port 34 wants a combined packet', 34, {}],
    ['port 1 is not an RTU port', 1, {}],
    ['port 214 takes only a reset reason', 214, {}],
  ])('0x13 on %s', (_what, port, expected) => {
    expect(decode(0x13, K31, port)).toEqual(expected);
  });

  it('reads nothing without a port, and a length prefix is dropped', () => {
    expect(decode(0x13, K31)).toEqual({});
    expect(decode(0x13, `12 ${K31}`, 33)).toEqual(K31_DATA);
  });

  const FULL_NAMES: Record<number, string> = { 0x14: 'RTU K32', 0x15: 'RTU K33', 0x16: 'RTU K34', 0x1a: 'RTU K34 PA' };
  it.each([0x14, 0x15, 0x16, 0x1a])('type %i reads the 32-byte layout the engine reads', (code) => {
    const bytes = [code, 3, 4, 0x4e, 0x20, 0, 0x0f, 0xa0, 8, 0x27, 0x10, 0, 0, 0, 1, 1, 2, 0, 3, 1, 0, 0, 1, 1, 2, 0, 0, 1, 0, 0, 0x09, 0x60];
    const p = decodeRtuStatusPacket(bytes)!;
    expect([p.current1, p.current2, p.voltage1, p.voltage2, p.innerVoltage]).toEqual([20000, 4000, 10000, 0, 2400]);
    expect(p.eventFlags).toEqual([4, 0, 8, 0, 1, 2, 3, 0, 1, 2, 0, 0]);
    const level = (v: number) => (v ? '高' : '低');
    const relay = (v: number) => (v ? '闭合' : '断开');
    expect(decode(code, bytes, 34)).toEqual({
      '设备': FULL_NAMES[code], '包类型': '周期+事件包',
      '电流1事件': '变化超过阈值', '电流1': `${p.current1 / 1000} mA`, '电流2事件': '无', '电流2': `${p.current2 / 1000} mA`,
      '电压1事件': '恢复正常', '电压1': `${p.voltage1 / 1000} V`, '电压2事件': '无', '电压2': `${p.voltage2 / 1000} V`,
      '数字输入1事件': '上升沿', '数字输入1': level(p.di1), '数字输入2事件': '下降沿', '数字输入2': level(p.di2),
      '数字输入3事件': '上升沿 + 下降沿', '数字输入3': level(p.di3), '数字输入4事件': '无', '数字输入4': level(p.di4),
      '继电器1事件': '闭合', '继电器1': relay(p.relay1), '继电器2事件': '断开', '继电器2': relay(p.relay2),
      '继电器3事件': '无', '继电器3': relay(p.relay3), '继电器4事件': '无', '继电器4': relay(p.relay4),
      '电源电压': `${p.innerVoltage / 100} V`,
    });
  });
});

describe('start-up records on port 215', () => {
  it('shows the configuration the device started with', () => {
    expect(decode(0x09, '09 06 01 02 00 00 3C 00 00 00 04', 215)).toEqual({
      '设备': 'Door Contact', '状态': '上电', '配置协议版本': 6, '固件版本': '1.2', '心跳周期': '60 s', '电量': '100%',
    });
  });

  const TH_RECORD = '01 06 02 07 00 00 3C 00 00 1E 13 88 F6 3C 01 F4 1F 40 07 D0 01 F4 04';
  const TH_STARTUP = {
    '设备': 'Temperature & Humidity', '状态': '上电', '配置协议版本': 6, '固件版本': '2.7',
    '发送周期': '60 s', '采集周期': '30 s',
    '温度上限': '50°C', '温度下限': '-25°C', '温度变化阈值': '5°C',
    '湿度上限': '80%', '湿度下限': '20%', '湿度变化阈值': '5%',
    '电量': '100%',
  };

  it.each<[string, number, string, unknown, Json]>([
    ['0x01, protocol 6', 0x01, TH_RECORD, 215, TH_STARTUP],
    ['0x01, the protocol 4 form', 0x01, TH_RECORD.replace(/^01 06/, '01 04'), 215, { ...TH_STARTUP, '配置协议版本': 4 }],
    ['0x01 without a port', 0x01, TH_RECORD, undefined, TH_STARTUP],
    ['0x01 with an unknown protocol', 0x01, TH_RECORD.replace(/^01 06/, '01 05'), 215, {}],
    ['0x01 with its length in front', 0x01, `17 ${TH_RECORD}`, 215, TH_STARTUP],
    ['0x08, which sends none', 0x08, '08 06 01 00 00 00 3C 00 00 00 04', 215, {}],
    ['0x34', 0x34, '34 06 03 01 02', 215, { '设备': 'SOS Button', '状态': '上电', '配置协议版本': 6, '固件版本': '3.1', '电量': '50%' }],
    ['0x10 scripts', 0x10, '10 06 01 00 00 00 00 05 04', 215, { '设备': 'DTU', '状态': '上电', '配置协议版本': 6, '固件版本': '1.0', '启用脚本': 5, '电量': '100%' }],
    ['0x19', 0x19, '19 06 01 00 00 00 00 01 02', 215, { '设备': 'RTU K31 PA', '状态': '上电', '配置协议版本': 6, '固件版本': '1.0', '启用脚本': 1, '电量': '50%' }],
    ['another type on 0x09', 0x09, '07 06 01 02 00 00 3C 00 00 00 04', 215, {}],
  ])('%s', (_what, code, payload, port, expected) => {
    expect(decode(code, payload, port)).toEqual(expected);
  });
});

describe('H9x_Decode', () => {
  it.each<[string, number, unknown, unknown, string]>([
    ['a private device frame', 0x01, 'CE DE 02 00 00 02 EC ED', {}, '{}'],
    ['bytes that decode to nothing', 0x01, 'AA', {}, '{"数据":"AA"}'],
    ['a DTU payload', 0x10, 'AA BB', { fPort: 2 }, '{}'],
    ['an RTU payload', 0x16, 'AA', '{"fPort":33}', '{}'],
    ['a join port', 0x01, 'AA', { port: 51 }, '{}'],
    ['a report, port from meta.variables', 0x01, '01 00 09 C4 17 70 04', { variables: { fport: '' }, tags: { f_port: 1 } }, '{"设备":"Temperature & Humidity","状态":"正常","温度":"25°C","湿度":"60%","电量":"100%"}'],
    ['a reset reason, port as text in a meta text', 0x05, [0], '{"config":{"FPort":"214"}}', '{"状态":"正常启动"}'],
    ['a meta text that is no JSON', 0x01, 'AA', '{port', '{"数据":"AA"}'],
  ])('answers %s', (_what, code, bytes, meta, text) => {
    expect(script(code).H9x_Decode(bytes, meta)).toBe(text);
  });
});

describe('encodeDownlink', () => {
  const NO_BYTES = { errors: ['Provide data.bytes as a non-empty byte array; command encoding is not defined'] };
  it.each<[string, unknown, Json]>([
    ['copies the bytes given', { data: { bytes: [1, 2, 255] } }, { bytes: [1, 2, 255] }],
    ['refuses no data', {}, NO_BYTES],
    ['refuses an empty list', { data: { bytes: [] } }, NO_BYTES],
    ['refuses 256 bytes', { data: { bytes: new Array(256).fill(0) } }, NO_BYTES],
    ['refuses a text', { data: { bytes: '0102' } }, NO_BYTES],
    ['refuses a value over 255', { data: { bytes: [1, 256] } }, { errors: ['data.bytes must contain integers from 0 to 255'] }],
    ['refuses a fraction', { data: { bytes: [1.5] } }, { errors: ['data.bytes must contain integers from 0 to 255'] }],
  ])('%s', (_what, input, expected) => {
    expect(script(0x01).encodeDownlink(input)).toEqual(expected);
  });
});
