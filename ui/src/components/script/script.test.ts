import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, type VueWrapper } from '@vue/test-utils';
import { setLang } from '@/i18n';
import { mountWithFrame } from '@/test-support/frame';
import DesktopScriptTable from './DesktopScriptTable.vue';
import ModbusRtuBuilderDialog from './ModbusRtuBuilderDialog.vue';
import ScriptPayloadCard from './ScriptPayloadCard.vue';
import { cutUtf8, switchToAscii, switchToHex } from './scriptPayload';
import type { ScriptTableSection } from './scriptTable';

const notices = vi.hoisted(() => ({ warning: [] as string[], success: [] as string[] }));
vi.mock('@/host-utils/notify', () => ({
  warning: (m: string) => notices.warning.push(m),
  success: (m: string) => notices.success.push(m),
  error: () => {},
  info: () => {},
}));

let wrapper: VueWrapper | undefined;
beforeEach(() => {
  setLang('en');
  notices.warning.length = 0;
  notices.success.length = 0;
  document.body.innerHTML = '<div id="app-area"></div><div id="desktop-config-page-id"></div>';
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
});

describe('ModbusRtuBuilderDialog', () => {
  async function generate(parts: Record<string, string>) {
    const mounted = await mountWithFrame(ModbusRtuBuilderDialog, { attachTo: document.body, props: { modelValue: true, target: 'app-area' } });
    wrapper = mounted.wrapper;
    await flushPromises();
    for (const [id, value] of Object.entries(parts)) {
      const input = document.querySelector<HTMLInputElement>(`[data-testid="modbus-builder-${id}"]`)!;
      input.value = value;
      input.dispatchEvent(new Event('input'));
    }
    await flushPromises();
    const preview = document.querySelector<HTMLInputElement>('[data-testid="modbus-builder-preview"]')!.value;
    document.querySelector<HTMLElement>('[data-testid="modbus-builder-generate"]')!.click();
    await flushPromises();
    return { preview, generated: (mounted.wrapper.emitted('generate') ?? []).map(([h]) => h) };
  }

  it.each([
    ['the default read request', {}, '01 03 00 00 00 01 84 0A', ['010300000001840A'], []],
    ['a three-digit register warns of invalid hex, not of the header', { register: '000' }, '', [], ['Invalid HEX format: [0-9a-fA-F](len%2=0)']],
    ['a one-digit address', { address: '1' }, '', [], ['Address and function code must be 1-byte HEX']],
    ['an empty data part', { data: ' ' }, '', [], ['Send data cannot be empty']],
  ])('%s', async (_name, parts, preview, generated, warnings) => {
    const out = await generate(parts);
    expect(out).toEqual({ preview, generated });
    expect(notices.warning).toEqual(warnings);
  });
});

describe('payload text and hex', () => {
  it.each([
    ['ASCII within the budget', 'abc', 2, 'ab'],
    ['never inside a character', 'a中b', 3, 'a'],
    ['a whole three-byte character', 'a中b', 4, 'a中'],
  ])('cuts %s', (_name, text, max, expected) => {
    expect(cutUtf8(text, max)).toBe(expected);
  });

  it.each([
    ['an incomplete UTF-8 sequence comes back as it was', 'C3', 'C3'],
    ['valid UTF-8 re-encodes to the same bytes', '414A', '414A'],
  ])('%s', (_name, hex, back) => {
    const s = switchToAscii(hex);
    expect(switchToHex(s.text, s, false)).toBe(back);
  });

  it('encodes the text again once it was edited after the switch', () => {
    const s = switchToAscii('C3');
    expect(switchToHex('A', s, true)).toBe('41');
  });
});

async function mountCard(props: Record<string, unknown> = {}) {
  const mounted = await mountWithFrame(ScriptPayloadCard, { attachTo: document.body, props: { modelValue: { script: '', hex: '' }, ...props } });
  wrapper = mounted.wrapper;
  await flushPromises();
  return mounted.wrapper;
}

const field = () => document.querySelector<HTMLInputElement>('.script-card__field')!;
const count = () => document.querySelector('[data-testid="script-card-count"]')!.textContent!.trim();
const updates = (w: VueWrapper) => (w.emitted('update:modelValue') ?? []).map(([v]) => v);

function type(text: string, inputType: 'insertText' | 'insertFromPaste') {
  const input = field();
  input.value = text;
  input.dispatchEvent(new InputEvent('input', { inputType }));
}

async function chooseMode(mode: 'ascii' | 'hex') {
  document.querySelector<HTMLElement>(`[data-mode-chip="${mode}"]`)!.click();
  await flushPromises();
}

describe('ScriptPayloadCard', () => {
  it('refuses a typed 41st byte in ASCII mode but cuts a paste to the budget', async () => {
    const w = await mountCard();
    await chooseMode('ascii');
    type('a'.repeat(40), 'insertFromPaste');
    type('a'.repeat(41), 'insertText');
    await flushPromises();
    expect(field().value).toBe('a'.repeat(40));
    expect(count()).toBe('40/40 B');
    type('b'.repeat(60), 'insertFromPaste');
    expect(field().value).toBe('b'.repeat(40));
    expect(updates(w).at(-1)).toEqual({ script: 'b'.repeat(40), hex: '62'.repeat(40) });
  });

  it('keeps 80 of 100 pasted hex digits, in pairs', async () => {
    const w = await mountCard();
    type('0a'.repeat(50), 'insertFromPaste');
    await flushPromises();
    expect(field().value).toBe(Array(40).fill('0A').join(' '));
    expect(count()).toBe('40/40 B');
    expect(updates(w).at(-1)).toEqual({ script: '\n'.repeat(40), hex: '0A'.repeat(40) });
  });

  it('warns on leaving half a byte and restores the last whole value', async () => {
    const w = await mountCard({ modelValue: { script: 'A', hex: '41' } });
    type('41 4', 'insertText');
    field().dispatchEvent(new Event('blur'));
    await flushPromises();
    expect(notices.warning).toEqual(['Invalid HEX format: [0-9a-fA-F](len%2=0)']);
    expect(field().value).toBe('41');
    expect(w.emitted('change')).toBeUndefined();
  });

  it('switches C3 to text and straight back to the same byte', async () => {
    const w = await mountCard({ modelValue: { script: '', hex: 'c3' } });
    await chooseMode('ascii');
    await chooseMode('hex');
    expect(updates(w).at(-1)).toMatchObject({ hex: 'C3' });
    expect(field().value).toBe('C3');
  });

  it('refuses a generated frame longer than the budget instead of cutting its CRC', async () => {
    const w = await mountCard({ maxBytes: 6 });
    document.querySelector<HTMLElement>('[data-testid="script-card-modbus"]')!.click();
    await flushPromises();
    document.querySelector<HTMLElement>('[data-testid="modbus-builder-generate"]')!.click();
    await flushPromises();
    expect(notices.warning).toEqual(['Data sent over the serial port, at most 40 bytes']);
    expect(updates(w)).toEqual([]);
  });

  it('fills a generated frame that fits and switches to hex', async () => {
    const w = await mountCard();
    await chooseMode('ascii');
    await chooseMode('hex');
    document.querySelector<HTMLElement>('[data-testid="script-card-modbus"]')!.click();
    await flushPromises();
    document.querySelector<HTMLElement>('[data-testid="modbus-builder-generate"]')!.click();
    await flushPromises();
    expect(notices.success).toEqual(['Modbus RTU data generated']);
    expect(w.emitted('change')!.at(-1)![0]).toMatchObject({ hex: '010300000001840A' });
    expect(field().value).toBe('01 03 00 00 00 01 84 0A');
  });
});

describe('DesktopScriptTable', () => {
  const field = (slot: number, key: string, extra: Record<string, unknown> = {}) => ({
    key,
    type: key === 'script' ? 'card' : key === 'is_open' ? 'switch' : key === 'port' ? 'select' : 'number',
    value: key === 'script' ? { script: '', hex: '' } : key === 'is_open' ? false : 0,
    isChanged: false,
    readonly: false,
    path: `script[${slot}].${key === 'script' ? 'hex' : key}`,
    bindPath: `script[${slot}]`,
    options: [{ value: 0, label: 'RS485' }],
    ...extra,
  });
  const section = (): ScriptTableSection => ({
    key: 'script',
    label: 'Scripts',
    subgroups: [0, 1, 2].map((slot) => ({
      key: `item_${slot}`,
      label: '',
      fields: [field(slot, 'script'), field(slot, 'period', slot === 2 ? { type: 'action', value: 'Periodic' } : {}), field(slot, 'port'), field(slot, 'is_open', { isChanged: slot === 1 })],
    })),
  });

  it('shows the heartbeat text in row 0, the headers, and marks a row with a changed field', async () => {
    const mounted = await mountWithFrame(DesktopScriptTable, { attachTo: document.body, props: { section: section() } });
    wrapper = mounted.wrapper;
    const rowEl = (i: number) => document.querySelector<HTMLElement>(`[data-script-row="${i}"]`)!;
    expect(rowEl(0).textContent).toContain('Heartbeat Packet');
    expect(rowEl(0).querySelector('.script-card')).toBeNull();
    expect(rowEl(1).querySelector('.script-card')).not.toBeNull();
    expect([...document.querySelectorAll('.script-table__row--head span')].map((e) => e.textContent!.trim())).toEqual(['ID', 'Script/Packet', 'Exec Period', 'Port', 'Enable']);
    expect([0, 1, 2].map((i) => rowEl(i).classList.contains('is-changed'))).toEqual([false, true, false]);
  });

  it('selects a row by Enter and reports an action chip', async () => {
    const mounted = await mountWithFrame(DesktopScriptTable, { attachTo: document.body, props: { section: section(), selectable: true } });
    wrapper = mounted.wrapper;
    document.querySelector<HTMLElement>('[data-script-row="2"]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    document.querySelector<HTMLElement>('[data-script-row="2"] .script-table__chip')!.click();
    expect(mounted.wrapper.emitted('select-row')).toEqual([[2]]);
    expect((mounted.wrapper.emitted('field-action')![0][0] as { path: string }).path).toBe('script[2].period');
  });
});
