// The RTU task-flow editor in the running program: opened from an RTU's configuration page, grown
// with real clicks through the node selector and the parameter dialog, and compiled in the IR
// preview; with screenshots in every language and the dark theme.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { atRest, chooseLanguage, click, openMenu } from '../harness/page.ts';
import { repoRoot, waitFor } from '../harness/proc.ts';
import type { Session } from '../harness/webdriver.ts';
import { rtuProfile } from '../sim/device/index.ts';
import { TEST_TIMEOUT_MS, cleanUp, connectAndRead, js, q, rig } from './configPage.ts';

const artifacts = resolve(repoRoot, 'tests', '.artifacts');
// Node types of the editor (the device protocol's node type codes).
const SRC_DI1 = 9;
const ACT_RELAY1_CTRL = 24;

let s: Session;

const exists = (css: string) => js<boolean>(s, 'return !!document.querySelector(arguments[0])', css);
const textOf = (css: string) => js<string>(s, "const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : ''", css);
// The editor opens no dialog just after one opened or closed; the panel shows from when it does.
const dialogsOpen = () =>
  waitFor(
    () => js<boolean>(s, "const p = document.querySelector(arguments[0]); return !!p && performance.now() >= Number(p.dataset.dialogOpenFrom)", q('rtu-advanced-panel')),
    'the editor to open dialogs again',
  );
const shoot = async (name: string) => {
  await atRest(s, 'body', { subtree: true, faded: true });
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(join(artifacts, name), await s.screenshot());
};
const addButton = (nodeCss: string) => `${nodeCss} ${q('rtu-flow-node-add')}`;

async function openEditor(): Promise<void> {
  // The read after connecting may still hold its mask over the page.
  await waitFor(async () => !(await exists(q('config-activity-mask'))), 'the read mask to go', 45_000);
  // The toolbar's "RTU Tasks" button, found by its icon whatever the language.
  await js(s, "[...document.querySelectorAll('.desktop-config__toolbar button')].find((b) => b.textContent.includes('account_tree')).click()");
  await waitFor(() => exists(q('rtu-advanced-panel')), 'the task-flow editor');
  // Nodes stay hidden until the canvas has measured them.
  await waitFor(
    () => js<boolean>(s, "const e = document.querySelector(arguments[0]); return !!e && getComputedStyle(e.closest('.vue-flow__node')).visibility === 'visible' && e.getBoundingClientRect().width > 0", q('rtu-flow-node-head_node')),
    'the head node',
  );
  await atRest(s, q('rtu-advanced-panel'), { subtree: true });
}

async function closeEditor(): Promise<void> {
  await click(s, q('rtu-task-flow-close'));
  await waitFor(async () => !(await exists(q('rtu-advanced-panel'))), 'the editor to close');
}

async function addNode(nodeCss: string, type: number, screenshot?: string): Promise<void> {
  await dialogsOpen();
  await click(s, addButton(nodeCss));
  await waitFor(() => exists(q(`rtu-node-template-${type}`)), 'the node selector');
  await click(s, q(`rtu-node-template-${type}`));
  await waitFor(() => exists(q('rtu-node-params-confirm')), 'the parameter dialog');
  if (screenshot) await shoot(screenshot);
  await click(s, q('rtu-node-params-confirm'));
  await waitFor(() => exists(`[data-node-type="${type}"]`), `node ${type} on the canvas`);
  await waitFor(async () => !(await exists(q('rtu-node-params-dialog'))), 'the parameter dialog to close');
}

// The selector listens for outside clicks only a moment after it opens, and shows when it does.
async function dismissSelector(): Promise<void> {
  await waitFor(() => exists(`${q('rtu-node-selector')}[data-listening="true"]`), 'the selector to listen for outside clicks');
  await click(s, '.vue-flow__pane');
  await waitFor(async () => !(await exists(q('rtu-node-selector'))), 'the selector to close');
}

async function chooseTheme(theme: string): Promise<void> {
  await openMenu(s);
  await click(s, '[data-menu-id="theme"]');
  await click(s, `.bar-submenu__item[data-theme-id="${theme}"]`);
  await waitFor(() => js<boolean>(s, "return document.body.classList.contains('body--dark') === (arguments[0] === 'dark')", theme), `the ${theme} theme`);
}

async function menusClosed(): Promise<void> {
  await waitFor(async () => {
    if (!(await exists('.bar-menu__popup, .q-menu'))) return true;
    await s.request('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE00C' }, { type: 'keyUp', value: '\uE00C' }] }] });
    return false;
  }, 'the menus to close');
}

describe('RTU task-flow editor', () => {
  beforeAll(async () => {
    s = (await rig(rtuProfile())).session;
    expect(await connectAndRead(s)).toMatchObject({ result: 'succeeded' });
  }, TEST_TIMEOUT_MS);
  afterAll(cleanUp);

  it(
    'opens from the RTU page, refuses a second Digital Input 1 and previews the compiled chain',
    async () => {
      await openEditor();
      await addNode(q('rtu-flow-node-head_node'), SRC_DI1);
      expect(await textOf(`[data-node-type="${SRC_DI1}"]`)).toContain('Digital Input 1');

      await dialogsOpen();
      await click(s, addButton(q('rtu-flow-node-head_node')));
      await waitFor(() => exists(q(`rtu-node-template-${SRC_DI1}`)), 'the node selector');
      expect(await js<boolean>(s, 'return document.querySelector(arguments[0]).disabled', q(`rtu-node-template-${SRC_DI1}`))).toBe(true);
      expect(await textOf(q(`rtu-node-template-${SRC_DI1}`))).toContain('Added');
      await dismissSelector();

      await addNode(`[data-node-type="${SRC_DI1}"]`, ACT_RELAY1_CTRL, 'rtu-task-flow-params-en-light.png');
      await click(s, q('rtu-ir-preview-button'));
      await waitFor(() => exists(q('rtu-ir-status')), 'the IR preview');
      expect(await textOf(q('rtu-ir-status'))).toBe('Current chain can compile to semantic IR and C code');
      const code = await textOf(q('rtu-ir-c'));
      expect(code).toContain('#include "user_task.h"');
      expect(code).toContain('.source = RTU_STATE_TRIGGER_SOURCE_DI,');
      expect(code).toContain('if (!api->relay_set(1U, true))');
      expect(JSON.parse(await textOf(q('rtu-ir-semantic'))).chains[0].ops).toEqual([{ kind: 'relay_ctrl', relay_index: 1, relay_action: 'on' }]);
      await shoot('rtu-task-flow-preview-en-light.png');
      await click(s, q('rtu-ir-preview-close'));
      await waitFor(async () => !(await exists(q('rtu-ir-preview'))), 'the preview to close');
      await closeEditor();
    },
    TEST_TIMEOUT_MS,
  );

  it(
    'keeps the graph for the run and shows it in every language and the dark theme',
    async () => {
      for (const [theme, langs] of [
        ['light', ['zh', 'cht']],
        ['dark', ['en', 'zh']],
      ] as const) {
        await chooseTheme(theme);
        for (const lang of langs) {
          await openMenu(s);
          await chooseLanguage(s, lang);
          await menusClosed();
          await openEditor();
          expect(await exists(`[data-node-type="${ACT_RELAY1_CTRL}"]`)).toBe(true);
          await dialogsOpen();
          await click(s, addButton(`[data-node-type="${ACT_RELAY1_CTRL}"]`));
          await waitFor(() => exists(q('rtu-node-selector')), 'the node selector');
          await shoot(`rtu-task-flow-${lang}-${theme}.png`);
          await dismissSelector();
          await closeEditor();
        }
      }
      await chooseTheme('light');
      await openMenu(s);
      await chooseLanguage(s, 'en');
    },
    TEST_TIMEOUT_MS * 2,
  );
});
