import { describe, expect, it } from 'vitest';
import { checkLayers, readFrontEndSources, type RuleId, type SourceFile } from './layers';

describe('front-end layers', () => {
  it('hold over ui/src and ui/protocol', () => {
    const files = readFrontEndSources(process.cwd());
    expect(files.some((f) => f.path === 'protocol/ProtocolManager.ts')).toBe(true);
    expect(files.some((f) => f.path === 'src/components/bar/BarMenu.vue')).toBe(true);
    expect(checkLayers(files).map((v) => v.message)).toEqual([]);
  });

  // One file that breaks a rule: [rule, path, source, line of the break].
  it.each<[RuleId, string, string, number]>([
    ['protocol-is-plain', 'protocol/engine.ts', "import { ref } from 'vue';", 1],
    ['protocol-is-plain', 'protocol/split/queue.ts', "import { defineStore } from 'pinia';\nexport { Notify } from 'quasar';", 1],
    ['protocol-is-plain', 'protocol/engine.ts', "const x = 1;\nimport { invoke } from '@/platform/native';", 2],
    ['protocol-is-plain', 'protocol/split/heartbeat.ts', "import { listen } from '../../src/platform/shell';", 1],
    ['protocol-is-plain', 'protocol/engine.ts', "type Ref = import('vue').Ref<number>;", 1],
    ['protocol-is-plain', 'protocol/engine.ts', "export const load = () => import('@/stores/app');", 1],
    ['protocol-has-no-page', 'protocol/engine.ts', 'export const later = (f: () => void) => window.setTimeout(f, 5);', 1],
    ['protocol-has-no-page', 'protocol/engine.ts', "\n\nconst title = document.title;", 3],
    ['boot-stays-on-top', 'src/components/bar/BarMenu.vue', "<template><div /></template>\n<script setup lang=\"ts\">\nimport { resetWindowSize } from '@/boot/window-size';\n</script>", 3],
    ['boot-stays-on-top', 'src/pages/home/Home.vue', "<script setup lang=\"ts\">\nimport { boot } from '../../boot/boot';\n</script>", 2],
    ['boot-stays-on-top', 'src/components/widgets/feedback.ts', "export * from '@/boot/kit-options';", 1],
    ['shell-behind-facade', 'src/stores/serial.ts', "import { invoke } from '@/platform/shell';", 1],
    ['shell-behind-facade', 'src/components/Widget.vue', "<script setup lang=\"ts\">\nimport { currentWindow } from '../platform/shell/services';\n</script>", 2],
    ['bridge-behind-facade', 'src/stores/serial.ts', "export const send = () => window.__OVTOOLS_INTERNALS__?.invoke('x');", 1],
    ['bridge-behind-facade', 'src/utils/probe.ts', "export const has = () => '__OVTOOLS_INTERNALS__' in window;", 1],
    ['loopback-behind-facade', 'src/stores/browser.ts', "export const call = () => fetch('/api/call', { method: 'POST' });", 1],
    ['loopback-behind-facade', 'src/utils/remote.ts', "const base = 'http://127.0.0.1:4100';", 1],
  ])('%s is broken by %s', (rule, path, text, line) => {
    const violations = checkLayers([{ path, text }]);
    expect(violations.map((v) => [v.rule, v.file, v.line])).toContainEqual([rule, path, line]);
    const message = violations.find((v) => v.rule === rule)!.message;
    expect(message).toContain(`${path}:${line}`);
    expect(message).toContain(`"${rule}"`);
    expect(message).toContain('README, "Front-end layers"');
  });

  it('fails on a small tree whose protocol and components import upward', () => {
    const tree: SourceFile[] = [
      { path: 'protocol/engine.ts', text: "import { appWindow } from '@/platform/native';\nimport { Frame } from './frame';\nexport const w = appWindow;" },
      { path: 'protocol/frame.ts', text: 'export class Frame {}' },
      { path: 'src/components/Menu.vue', text: "<script setup lang=\"ts\">\nimport { resetWindowSize } from '@/boot/window-size';\n</script>" },
      { path: 'src/stores/app.ts', text: "import { Frame } from '../../protocol/frame';\nexport const f = new Frame();" },
    ];
    expect(checkLayers(tree).map((v) => v.message)).toEqual([
      'protocol/engine.ts:1: import of "@/platform/native" breaks "protocol-is-plain": ui/protocol imports no vue, pinia, quasar, front-end module (@/…, ui/src), facade or bridge (README, "Front-end layers")',
      'src/components/Menu.vue:2: import of "@/boot/window-size" breaks "boot-stays-on-top": components and pages do not import from ui/src/boot: the boot builds on them, never the other way round (README, "Front-end layers")',
    ]);
  });

  // What the rules allow.
  it.each<[string, string, string]>([
    ['protocol parts importing each other, the generated records and vitest', 'protocol/split/queue.test.ts', "import { it } from 'vitest';\nimport { Command } from '../generated/recordTypes';\nimport { queue } from './queue';"],
    ['members and keys named window or document', 'protocol/codecs/config.ts', 'const w = p.lorawan.window;\nconst o = { window: 1, document: 2 };\nclass P { window = 0; }\ntype T = Params.window;'],
    ['a page using the facade, the environment and a store', 'src/pages/home/Home.vue', "<script setup lang=\"ts\">\nimport { invoke } from '@/platform/native';\nimport { isBrowserMode } from '@/platform/environment';\nimport { useAppStore } from '@/stores/app';\n</script>"],
    ['the facade using the shell and its bridge', 'src/platform/native.ts', "import * as shell from './shell';\nconst b = window.__OVTOOLS_INTERNALS__;"],
    ['the boot using the window-size routines', 'src/boot/boot.ts', "import { restoreWindowSize } from '@/utils/window-size';\nimport { kitOptions } from './kit-options';"],
    ['a test faking the bridge', 'src/test-support/fake-shell.ts', "import type { ShellInternals } from '@/platform/shell';\nwindow.__OVTOOLS_INTERNALS__ = {} as ShellInternals;"],
    ['a store using the protocol engine', 'src/stores/serial.ts', "import { ProtocolManager } from '../../protocol/ProtocolManager';"],
  ])('allows %s', (_name, path, text) => {
    expect(checkLayers([{ path, text }])).toEqual([]);
  });
});
