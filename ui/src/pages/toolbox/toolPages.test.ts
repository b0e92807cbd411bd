// The tool pages as mounted by the frame: what they show for their inputs, what clears their
// results, and the warnings of bad input.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, type VueWrapper } from '@vue/test-utils';
import { QSelect } from 'quasar';
import { setLang } from '@/i18n';
import { expectNotification as expectWarning, installKit } from '@/test-support/kit';
import { installFakeShell, type FakeShell } from '@/test-support/fake-shell';
import { mountWithFrame } from '@/test-support/frame';
import type { DecodeRequest } from './deviceDecoder/decoderSandbox';

// happy-dom has no workers: decoding runs the worker's own handler in place.
const decodeRequests: DecodeRequest[] = [];
vi.mock('./deviceDecoder/decoderSandbox', async (original) => {
  const real = await original<typeof import('./deviceDecoder/decoderSandbox')>();
  return {
    ...real,
    runDecoderScript: (request: DecodeRequest) =>
      new Promise<string>((resolve, reject) => {
        decodeRequests.push(request);
        const scope = {
          onmessage: null as ((e: { data: DecodeRequest }) => void) | null,
          postMessage: (a: { started?: true; ok?: boolean; json?: string | null; message?: string }) => {
            if (a.started) return;
            if (a.ok && a.json) resolve(a.json);
            else reject(new Error(a.message));
          },
        };
        real.serveOneDecode(scope as never);
        scope.onmessage!({ data: request });
      }),
  };
});

import DesktopLorawanPacketParserTool from './lorawan/DesktopLorawanPacketParserTool.vue';
import DesktopCodecTool from './codec/DesktopCodecTool.vue';
import DesktopDeviceDecoderTool from './deviceDecoder/DesktopDeviceDecoderTool.vue';
import DesktopProtocolDocumentTool from './protocolDocument/DesktopProtocolDocumentTool.vue';

let wrapper: VueWrapper | undefined;
let shell: FakeShell;
const copied: string[] = [];

beforeAll(() => installKit());
beforeEach(() => {
  setLang('en');
  decodeRequests.length = 0;
  copied.length = 0;
  shell = installFakeShell({
    'plugin:clipboard|write_text': (args) => {
      copied.push(String(args.text));
      return null;
    },
  });
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
  shell.uninstall();
});

async function mountTool(component: unknown, options: { path?: string; props?: Record<string, unknown> } = {}) {
  const mounted = await mountWithFrame(component as never, { attachTo: document.body, ...options });
  wrapper = mounted.wrapper;
  await flushPromises();
  return mounted;
}
const typeIn = async (css: string, value: string) => {
  await wrapper!.find(css).setValue(value);
};
const clickOn = async (css: string) => {
  await wrapper!.find(css).trigger('click');
  await flushPromises();
};

describe('LoRaWAN parser page', () => {
  it('shows the rows of a parse, follows the language, and clears everything', async () => {
    await mountTool(DesktopLorawanPacketParserTool);
    expect(wrapper!.find('.lorawan-parser__type-name').text()).toBe('-');
    expect(wrapper!.find('.tool__empty').text()).toBe('Please enter hex payload to parse');
    await typeIn('.lorawan-parser__payload textarea', '40 DA:1B-01,26 80 01 00 01 AA BB CC DD');
    await clickOn('.lorawan-parser__parse');
    expect(wrapper!.find('.lorawan-parser__type-name').text()).toBe('Unconfirmed Data Up');
    const names = () => wrapper!.findAll('.lorawan-parser__name').map((n) => n.text());
    expect(names()).toContain('MIC (Packet)');
    setLang('zh');
    await flushPromises();
    expect(wrapper!.find('.lorawan-parser__type-name').text()).toBe('非确认上行');
    expect(names()).toContain('MIC（报文）');
    setLang('en');
    await clickOn('.lorawan-parser__clear');
    expect(wrapper!.find('.lorawan-parser__type-name').text()).toBe('-');
    expect((wrapper!.find('.lorawan-parser__payload textarea').element as HTMLTextAreaElement).value).toBe('');
  });

  it('warns about unreadable hex and keeps the last result', async () => {
    await mountTool(DesktopLorawanPacketParserTool);
    await typeIn('.lorawan-parser__payload textarea', '40DA1B0126800100 01AABBCCDD');
    await clickOn('.lorawan-parser__parse');
    await typeIn('.lorawan-parser__payload textarea', '40DA1');
    const warning = expectWarning('Invalid HEX format (length must be even)');
    await clickOn('.lorawan-parser__parse');
    await warning.shown();
    expect(wrapper!.find('.lorawan-parser__type-name').text()).toBe('Unconfirmed Data Up');
  });
});

describe('codec page', () => {
  it('runs, swaps, and clears the result when the settings change', async () => {
    await mountTool(DesktopCodecTool);
    const output = () => (wrapper!.find('.codec-tool__output textarea').element as HTMLTextAreaElement).value;
    await typeIn('.codec-tool__input textarea', 'abc');
    await clickOn('.codec-tool__run');
    expect(output()).toBe('YWJj');
    await clickOn('.codec-tool__copy');
    expect(copied).toEqual(['YWJj']);
    await clickOn('.codec-tool__swap');
    expect((wrapper!.find('.codec-tool__input textarea').element as HTMLTextAreaElement).value).toBe('YWJj');
    expect(output()).toBe('');
    await clickOn('.codec-tool__run');
    expect(output()).toBe('abc');
    wrapper!.findAllComponents(QSelect).find((c) => c.classes('codec-tool__algorithm'))!.vm.$emit('update:modelValue', 'crc32');
    await flushPromises();
    expect(output()).toBe('');
    expect(wrapper!.find('.codec-tool__swap').exists()).toBe(false);
    expect(wrapper!.find('.codec-tool__format').exists()).toBe(true);
  });

  it('warns with the failure text', async () => {
    await mountTool(DesktopCodecTool);
    const warning = expectWarning('Enter content to process');
    await clickOn('.codec-tool__run');
    await warning.shown();
  });
});

describe('device decoder page', () => {
  const result = () => (wrapper!.find('.device-decoder__result textarea').element as HTMLTextAreaElement).value;

  it('decodes in the sandbox, reading an empty FPort as port 0', async () => {
    await mountTool(DesktopDeviceDecoderTool);
    expect(wrapper!.find('.device-decoder__script').text()).toContain('function decodeUplink(input) {');
    await typeIn('.device-decoder__payload textarea', '01 00 09 C4 17 70 04');
    await typeIn('.device-decoder__fport input', '');
    await clickOn('.device-decoder__run');
    await vi.waitFor(() => expect(result()).not.toBe(''));
    expect(decodeRequests.at(-1)).toMatchObject({ bytes: [1, 0, 9, 0xc4, 0x17, 0x70, 4], fPort: 0 });
    expect(JSON.parse(result()).data['温度']).toBe('25°C');
    await clickOn('.device-decoder__copy-source');
    expect(copied[0]).toMatch(/^var DEVICE=\{"code":1,/);
  });

  it.each([
    ['', '1', 'Enter a Payload'],
    ['01', '256', 'FPort must be an integer from 0 to 255'],
    ['01', '1.5', 'FPort must be an integer from 0 to 255'],
    ['0A8', '1', 'HEX must contain complete hexadecimal bytes'],
  ])('payload %j on port %j warns: %s', async (payload, port, message) => {
    await mountTool(DesktopDeviceDecoderTool);
    await typeIn('.device-decoder__payload textarea', payload);
    await typeIn('.device-decoder__fport input', port);
    const warning = expectWarning(message);
    await clickOn('.device-decoder__run');
    await warning.shown();
    expect(decodeRequests).toEqual([]);
  });

  it('takes its device from the route, or fixes it by property', async () => {
    await mountTool(DesktopDeviceDecoderTool, { path: '/desktop/toolbox/device-decoder?deviceType=19' });
    expect(wrapper!.find('.device-decoder__device').text()).toContain('0x13 · RTU K31');
    wrapper!.unmount();
    await mountTool(DesktopDeviceDecoderTool, { props: { deviceType: 9 } });
    expect(wrapper!.find('.device-decoder__device').exists()).toBe(false);
    expect(wrapper!.find('.device-decoder__fixed').text()).toBe('Device decoder: 0x09 · Door Sensor');
  });

  it('fixed to a type without a script, offers none and decodes nothing', async () => {
    await mountTool(DesktopDeviceDecoderTool, { props: { deviceType: 0x37 } });
    expect(wrapper!.find('.device-decoder__fixed').text()).toBe('Device decoder:');
    expect(wrapper!.find('.device-decoder__script').text()).toBe('');
    await typeIn('.device-decoder__payload textarea', '37 00 04');
    const warning = expectWarning('Decoder script not found');
    await clickOn('.device-decoder__run');
    await warning.shown();
    expect(decodeRequests).toEqual([]);
  });
});

describe('protocol command reference page', () => {
  const frame = (css: string) => (wrapper!.find(css).element as HTMLInputElement).value;

  it('builds the frames of the chosen command and shows the batch rules alone', async () => {
    await mountTool(DesktopProtocolDocumentTool);
    expect(wrapper!.find('.protocol-doc__name').text()).toBe('组播配置');
    expect(wrapper!.find('.protocol-doc__layout').text()).toContain('DATA: Channel (1B) + SF (1B)');
    await clickOn('.protocol-doc__item[data-code="B0"]');
    expect(frame('.protocol-doc__write-frame textarea')).toBe('CEDEB000003C00000000008CECED');
    expect((wrapper!.find('.protocol-doc__index input').element as HTMLInputElement).readOnly).toBe(true);
    await clickOn('.protocol-doc__item[data-code="B3"]');
    await typeIn('.protocol-doc__index input', '02');
    expect(frame('.protocol-doc__read-frame textarea')).toBe('CEDE02B302B3ECED');
    await typeIn('.protocol-doc__index input', '2');
    expect(frame('.protocol-doc__read-frame textarea')).toBe('');
    await clickOn('.protocol-doc__item[data-code="FF"]');
    expect(wrapper!.findAll('.protocol-doc__rules li')).toHaveLength(5);
    expect(wrapper!.find('.protocol-doc__read').exists()).toBe(false);
    expect(wrapper!.find('.protocol-doc__write').exists()).toBe(false);
  });

  it('lists every command again when the search is cleared with its clear icon', async () => {
    await mountTool(DesktopProtocolDocumentTool);
    const all = wrapper!.findAll('.protocol-doc__item').length;
    await typeIn('.protocol-doc__search input', '0xb');
    expect(wrapper!.findAll('.protocol-doc__item').length).toBeLessThan(all);
    await clickOn('.protocol-doc__search .q-field__focusable-action');
    expect(wrapper!.findAll('.protocol-doc__item')).toHaveLength(all);
    await clickOn('.protocol-doc__item[data-code="B0"]');
    expect(wrapper!.find('.protocol-doc__write-frame textarea').exists()).toBe(true);
  });

  it('writes edits into the record the frame is built from', async () => {
    await mountTool(DesktopProtocolDocumentTool);
    await clickOn('.protocol-doc__item[data-code="B0"]');
    await typeIn('input[data-path="heartbeat_interval"]', '120');
    expect(frame('.protocol-doc__write-frame textarea')).toBe('CEDEB0' + '000078' + '0000000000' + 'C8ECED');
    await typeIn('input[data-path="heartbeat_interval"]', '');
    expect(frame('.protocol-doc__write-frame textarea')).toBe('');
  });
});
