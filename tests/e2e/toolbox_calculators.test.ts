// The offline toolbox tools in the real window, each opened from its own route: the LoRaWAN packet
// parser, the encoding and checksum calculator, the device payload decoder (its scripts run in the
// page's worker sandbox) and the protocol command reference; with screenshots of each in every
// language, light and dark.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { click, find, text } from '../harness/page.ts';
import { waitFor } from '../harness/proc.ts';
import type { Session } from '../harness/webdriver.ts';
import { openTool, screenshots as shoot, startToolboxSession, typeInto as typeIn, type ToolboxRig } from './toolboxPage.ts';

let rig: ToolboxRig;
let s: Session;

const js = <T>(body: string, ...args: unknown[]) => s.execute<T>(body, ...args);
const open = (path: string, title: string) => openTool(s, path, title);
const typeInto = (css: string, value: string) => typeIn(s, css, value);
const screenshots = (name: string) => shoot(s, name);

// Picks an option of a kit select by its shown text.
async function choose(selectCss: string, option: string): Promise<void> {
  await click(s, selectCss);
  await waitFor(() => js<boolean>("return [...document.querySelectorAll('.q-menu .q-item')].some((e) => e.textContent.trim() === arguments[0])", option), `option ${option}`);
  await js("[...document.querySelectorAll('.q-menu .q-item')].find((e) => e.textContent.trim() === arguments[0]).click()", option);
  await waitFor(() => js<boolean>("return !document.querySelector('.q-menu')"), 'the menu closed');
}

// Chooses a command of the reference by its code; a script click, since the list may still move
// while the page settles on a busy machine.
async function pickCommand(code: string): Promise<void> {
  await find(s, `.protocol-doc__item[data-code="${code}"]`);
  await js('document.querySelector(arguments[0]).click()', `.protocol-doc__item[data-code="${code}"]`);
  await waitFor(() => js<boolean>("const e = document.querySelector('.protocol-doc__item--active'); return !!e && e.dataset.code === arguments[0]", code), `command 0x${code}`);
}

// Waits for the decoder's result; a warning toast instead ends the wait with its text.
async function decoded(what: string): Promise<void> {
  await waitFor(async () => {
    if ((await inputValue('.device-decoder__result textarea')) !== '') return true;
    const toast = await js<string | null>("const n = document.querySelector('.q-notification'); return n && n.textContent");
    if (toast) throw new Error(`${what}: ${toast}`);
    return false;
  }, what);
}

const inputValue = (css: string) => js<string>('const e = document.querySelector(arguments[0]); return e ? e.value : null', css);

beforeAll(async () => {
  rig = await startToolboxSession('ovtools-toolbox-');
  s = rig.s;
});

afterAll(async () => {
  await rig?.stop();
});

describe('toolbox tools on their own routes', () => {
  it('parses LoRaWAN frames, checks the MIC and decrypts the payload', async () => {
    await open('/desktop/toolbox?tool=lorawanParser', 'LoRaWAN Packet Parser');
    expect(await text(s, '.lorawan-parser__type-name')).toBe('-');
    const rows = () =>
      js<Record<string, [string, string]>>(
        "return Object.fromEntries([...document.querySelectorAll('.lorawan-parser__row')].map((r) => [r.children[0].textContent.trim(), [r.children[1].textContent.trim(), r.children[2].textContent.trim()]]))",
      );

    await typeInto('.lorawan-parser__payload textarea', '40 DA:1B-01,26 80 01 00 01 AA BB CC DD');
    await click(s, '.lorawan-parser__parse');
    await waitFor(() => js<boolean>("return document.querySelectorAll('.lorawan-parser__row').length > 0"), 'rows');
    expect(await text(s, '.lorawan-parser__type-name')).toBe('Unconfirmed Data Up');
    expect(await rows()).toMatchObject({
      DevAddr: ['26011BDA', 'Little-endian in PHY'],
      FCtrl: ['0x80', 'ADR=1, ADRACKReq=0, ACK=0, ClassB=0, FOptsLen=0'],
      FCnt: ['1 (LSB=1, MSB=0)', ''],
      FPort: ['1', ''],
      'FRMPayload (Raw)': ['-', ''],
      'MIC (Packet)': ['AABBCCDD', ''],
      'MIC Verification': ['Not Checked', 'Please fill 16-byte NwkSKey'],
    });

    await typeInto('.lorawan-parser__payload textarea', '40F17DBE4900020001954378762B11FF0D');
    await typeInto('.lorawan-parser__nwkSKey input', '44024241ED4CE9A68C6A8BC055233FD3');
    await typeInto('.lorawan-parser__appSKey input', 'EC925802AE430CA77FD3DD73CB2CC588');
    await click(s, '.lorawan-parser__parse');
    await waitFor(async () => (await rows())['MIC (Calculated)']?.[0] === '2B11FF0D', 'the computed MIC');
    expect(await rows()).toMatchObject({
      DevAddr: ['49BE7DF1', 'Little-endian in PHY'],
      'MIC (Calculated)': ['2B11FF0D', 'Valid'],
      'FRMPayload (Decrypted)': ['74657374', 'FPort>0 uses AppSKey'],
    });

    await typeInto('.lorawan-parser__payload textarea', '00DC0000D07ED5B3701E6FEDF57CEEAF00C886030AF2C9');
    await typeInto('.lorawan-parser__appKey input', 'B6B53F4A168A7A88BDF7EA135CE9CFCA');
    await click(s, '.lorawan-parser__parse');
    await waitFor(async () => (await rows()).JoinEUI !== undefined, 'the Join Request rows');
    expect(await rows()).toMatchObject({ JoinEUI: ['70B3D57ED00000DC', 'Little-endian in PHY'], 'MIC (Calculated)': ['030AF2C9', 'Valid'] });
    await screenshots('lorawan-parser');
  });

  it('calculates encodings and checksums', async () => {
    await open('/desktop/toolbox?tool=codec', 'Encoding & Checksums');
    await typeInto('.codec-tool__input textarea', 'abc');
    await click(s, '.codec-tool__run');
    await waitFor(async () => (await inputValue('.codec-tool__output textarea')) === 'YWJj', 'the Base64 of abc');
    await click(s, '.codec-tool__swap');
    expect(await inputValue('.codec-tool__input textarea')).toBe('YWJj');
    expect(await text(s, '.codec-tool__operation .q-field__native')).toBe('Decode');

    for (const [algorithm, value] of [
      ['CRC-32/ISO-HDLC', '0xCBF43926'],
      ['CRC-16/Modbus', '0x4B37'],
      ['CRC-8', '0xF4'],
    ]) {
      await choose('.codec-tool__algorithm', algorithm);
      expect(await inputValue('.codec-tool__output textarea')).toBe('');
      await typeInto('.codec-tool__input textarea', '123456789');
      await click(s, '.codec-tool__run');
      await waitFor(async () => (await inputValue('.codec-tool__output textarea')) === value, `${algorithm} of 123456789`);
    }
    await screenshots('codec');
  });

  it('runs the device decoder scripts in the worker sandbox', async () => {
    await open('/desktop/toolbox?tool=deviceDecoder', 'Device Payload Decoder');
    expect(await text(s, '.device-decoder__device .q-field__native')).toBe('0x01 · Temp & Humidity');
    expect(await text(s, '.device-decoder__script')).toContain('function decodeUplink(input) {');
    await typeInto('.device-decoder__payload textarea', '01 00 09 C4 17 70 04');
    await click(s, '.device-decoder__run');
    await decoded('the decoded result');
    expect(await inputValue('.device-decoder__result textarea')).toBe(
      JSON.stringify({ data: { '设备': 'Temperature & Humidity', '状态': '正常', '温度': '25°C', '湿度': '60%', '电量': '100%' } }, null, 2),
    );

    await open('/desktop/toolbox?tool=deviceDecoder&deviceType=9', 'Device Payload Decoder');
    expect(await text(s, '.device-decoder__device .q-field__native')).toBe('0x09 · Door Sensor');
    await typeInto('.device-decoder__payload textarea', '09 06 01 02 00 00 3C 00 00 00 04');
    await typeInto('.device-decoder__fport input', '215');
    await click(s, '.device-decoder__run');
    await decoded('the start-up record');
    expect(JSON.parse(await inputValue('.device-decoder__result textarea'))).toEqual({
      data: { '设备': 'Door Contact', '状态': '上电', '配置协议版本': 6, '固件版本': '1.2', '心跳周期': '60 s', '电量': '100%' },
    });
    await screenshots('device-decoder');
  });

  it('builds read and write frames in the command reference', async () => {
    await open('/desktop/toolbox?tool=protocolDocument', 'Communication Protocol');
    expect(await text(s, '.protocol-doc__name')).toBe('组播配置');
    await pickCommand('B0');
    await waitFor(async () => (await inputValue('.protocol-doc__write-frame textarea')) === 'CEDEB000003C00000000008CECED', 'the RtuBase write frame');

    await pickCommand('B3');
    await typeInto('.protocol-doc__index input', '02');
    await waitFor(async () => (await inputValue('.protocol-doc__read-frame textarea')) === 'CEDE02B302B3ECED', 'the RtuAnalog read frame');

    await typeInto('.protocol-doc__search input', '0xb');
    await waitFor(async () => (await js<number>("return document.querySelectorAll('.protocol-doc__item').length")) === 9, 'the search result');
    expect(await js<string[]>("return [...document.querySelectorAll('.protocol-doc__item')].map((e) => e.dataset.code)")).toEqual(['1B', '3B', 'B0', 'B1', 'B2', 'B3', 'B4', 'B5', 'B5']);

    await typeInto('.protocol-doc__search input', 'ff');
    await pickCommand('FF');
    await waitFor(() => js<boolean>("return !!document.querySelector('.protocol-doc__batch')"), 'the batch rules');
    expect(await js<string[]>("return [...document.querySelectorAll('.protocol-doc__example-frame')].map((e) => e.textContent.trim())")).toEqual([
      'CE DE FF 04 18 01 19 01 FA EC ED',
      'CE DE FF 06 02 18 00 02 19 00 F8 EC ED',
      'CE DE FF 07 60 01 62 00 00 03 E8 10 EC ED',
    ]);
    expect(await js<boolean>("return !document.querySelector('.protocol-doc__read') && !document.querySelector('.protocol-doc__write')")).toBe(true);
    await typeInto('.protocol-doc__search input', '');
    await pickCommand('B1');
    await screenshots('protocol-document');
  });
});
