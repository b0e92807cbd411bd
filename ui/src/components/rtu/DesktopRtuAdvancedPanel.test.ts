import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, type VueWrapper } from '@vue/test-utils';
import { DeviceType, RtuNodeType as N } from '../../../protocol';
import { setLang } from '@/i18n';
import { appArea, mountWithFrame } from '@/test-support/frame';
import { notifications } from '@/test-support/kit';
import { useRtuFlowStore } from '@/stores/rtuFlowStore';
import DesktopRtuAdvancedPanel from './DesktopRtuAdvancedPanel.vue';

const clipboard = vi.hoisted(() => ({ write: vi.fn(async (_text: string) => {}) }));
vi.mock('@/platform/native', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  writeClipboardText: clipboard.write,
}));

let wrapper: VueWrapper | undefined;
let now = 0;
beforeEach(() => {
  setLang('en');
  appArea();
  now = 10_000;
  vi.spyOn(performance, 'now').mockImplementation(() => now);
  clipboard.write.mockClear();
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

const q = (selector: string) => document.querySelector<HTMLElement>(selector);
const all = (selector: string) => [...document.querySelectorAll<HTMLElement>(selector)];
const text = (selector: string) => q(selector)?.textContent?.trim() ?? '';
async function click(el: HTMLElement | null) {
  expect(el).not.toBeNull();
  el!.dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: 200, clientY: 200 }));
  await flushPromises();
}
const node = (id: string) => q(`[data-testid="rtu-flow-node-${id}"]`);
const template = (type: N) => q(`[data-testid="rtu-node-template-${type}"]`);

async function mountPanel(deviceType = DeviceType.RtuK32) {
  const mounted = await mountWithFrame(DesktopRtuAdvancedPanel, { attachTo: document.body, props: { deviceType } });
  wrapper = mounted.wrapper;
  await flushPromises();
  return useRtuFlowStore();
}

// Adds a node through the add button, the selector and the dialog, as a user does.
async function addThroughEditor(sourceId: string, type: N, edit?: () => Promise<void>) {
  now += 1000;
  await click(node(sourceId)!.querySelector('[data-testid="rtu-flow-node-add"]'));
  await click(template(type));
  expect(q('[data-testid="rtu-node-params-dialog"]')).not.toBeNull();
  await edit?.();
  await click(q('[data-testid="rtu-node-params-confirm"]'));
}

describe('the task-flow editor', () => {
  it('builds a chain from the head, marks a used trigger "Added" and previews the IR and C', async () => {
    const store = await mountPanel();
    expect(node('head_node')?.textContent).toContain('RTU Task');

    await addThroughEditor('head_node', N.src_di1);
    const trigger = store.nodes.find((n) => n.data.nodeType === N.src_di1)!;
    expect(node(trigger.id)?.textContent).toContain('Digital Input 1');
    expect(store.edges).toEqual([expect.objectContaining({ source: 'head_node', target: trigger.id, type: 'custom' })]);

    // A second Digital Input 1 is refused; the selector says why.
    now += 1000;
    await click(node('head_node')!.querySelector('[data-testid="rtu-flow-node-add"]'));
    expect(template(N.src_di1)?.hasAttribute('disabled')).toBe(true);
    expect(template(N.src_di1)?.textContent).toContain('Added');
    expect(template(N.src_timer)?.hasAttribute('disabled')).toBe(false);
    // Relay 4 is there on this model; the hidden analog 3 never is.
    expect(template(N.src_relay4_state)).not.toBeNull();
    expect(template(N.src_ai3)).toBeNull();
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    await flushPromises();

    // The relay action, switched to an asynchronous pulse in the dialog.
    await addThroughEditor(trigger.id, N.act_relay1_ctrl, async () => {
      const select = wrapper!.findAllComponents({ name: 'QSelect' })[0];
      select.vm.$emit('update:modelValue', 4);
      await flushPromises();
      expect(q('[data-testid="rtu-param-action-pulse_ms"]')).not.toBeNull();
    });
    const relay = store.nodes.find((n) => n.data.nodeType === N.act_relay1_ctrl)!;
    expect((relay.data.params as { action: { action: number } }).action.action).toBe(4);

    await click(q('[data-testid="rtu-ir-preview-button"]'));
    expect(text('[data-testid="rtu-ir-status"]')).toBe('Current chain can compile to semantic IR and C code');
    expect(text('[data-testid="rtu-ir-c"]')).toContain('if (!api->relay_set(1U, true))');
    expect(text('[data-testid="rtu-ir-c"]')).toContain('task_sleep(500U);');
    const semantic = JSON.parse(text('[data-testid="rtu-ir-semantic"]'));
    expect(semantic.chains[0].trigger).toMatchObject({ kind: 'state', source_kind: 'di', source_index: 1, edge: 'change' });
    expect(semantic.chains[0].ops[0]).toEqual({ kind: 'relay_ctrl', relay_index: 1, relay_action: 'pulse', pulse_ms: 500, exec_mode: 'Sync' });

    await click(q('[data-testid="rtu-ir-copy"]'));
    expect(clipboard.write).toHaveBeenCalledWith(expect.stringContaining('#include "user_task.h"'));
    expect(notifications().map((n) => n.textContent)).toContainEqual(expect.stringContaining('Copied to clipboard'));
  });

  it('counts issues on the preview button and deletes a chain with its trigger', async () => {
    const store = await mountPanel();
    await addThroughEditor('head_node', N.src_timer);
    const timer = store.nodes.find((n) => n.data.nodeType === N.src_timer)!;
    await addThroughEditor(timer.id, N.if_condition);
    // A timer has no trigger value for the condition's left side.
    expect(text('[data-testid="rtu-ir-issue-count"]')).toBe('1');
    await click(q('[data-testid="rtu-ir-preview-button"]'));
    expect(text('[data-testid="rtu-ir-status"]')).toBe('1 issue(s) found');
    expect(all('[data-testid="rtu-ir-issue"]').map((e) => e.textContent)).toEqual([expect.stringContaining('当前触发源没有可供引用的 trigger_value。')]);
    expect(text('[data-testid="rtu-ir-c"]')).toBe('');
    await click(q('[data-testid="rtu-ir-preview-close"]'));

    await click(node(timer.id)!.querySelector('[data-testid="rtu-flow-node-delete"]'));
    expect(store.nodes.map((n) => n.id)).toEqual(['head_node']);
    expect(q('[data-testid="rtu-ir-issue-count"]')).toBeNull();
  });

  it('filters the selector by the search text and lists everything again once the search is cleared', async () => {
    await mountPanel();
    await click(node('head_node')!.querySelector('[data-testid="rtu-flow-node-add"]'));
    const search = q('input[data-testid="rtu-node-selector-search"], [data-testid="rtu-node-selector-search"] input') as HTMLInputElement;
    search.value = 'no such node';
    search.dispatchEvent(new Event('input', { bubbles: true }));
    await flushPromises();
    expect(text('[data-testid="rtu-node-selector"]')).toContain('No matching nodes');
    await click(q('[data-testid="rtu-node-selector"] .q-field__focusable-action'));
    expect(template(N.src_timer)).not.toBeNull();
    expect(text('[data-testid="rtu-node-selector"]')).not.toContain('No matching nodes');
  });

  it('opens the editor on a double click of the node, not of its add button', async () => {
    const store = await mountPanel();
    await addThroughEditor('head_node', N.src_timer);
    const timer = store.nodes.find((n) => n.data.nodeType === N.src_timer)!;
    now += 1000;
    const dblclick = (el: Element | null) => el!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    dblclick(node(timer.id)!.querySelector('[data-testid="rtu-flow-node-add"]'));
    await flushPromises();
    expect(text('[data-testid="rtu-node-params-dialog"]')).not.toContain('Edit Node');
    dblclick(node(timer.id)!.querySelector('.rtu-flow-node__title'));
    await flushPromises();
    expect(text('[data-testid="rtu-node-params-dialog"]')).toContain('Edit Node');
  });

  it('ignores a second edit while the dialog has just closed', async () => {
    const store = await mountPanel();
    await addThroughEditor('head_node', N.src_timer);
    const timer = store.nodes.find((n) => n.data.nodeType === N.src_timer)!;
    now += 100;
    await click(node(timer.id)!.querySelector('.rtu-flow-node__icon'));
    expect(text('[data-testid="rtu-node-params-dialog"]')).not.toContain('Edit Node');
    now += 1000;
    await click(node(timer.id)!.querySelector('.rtu-flow-node__icon'));
    expect(text('[data-testid="rtu-node-params-dialog"]')).toContain('Edit Node');
  });
});
