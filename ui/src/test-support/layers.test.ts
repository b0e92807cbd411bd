import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { checkLayers, RANKS, readFrontEndSources, type RuleId, type SourceFile } from './layers';

describe('front-end layers', () => {
  it('hold over ui/src and ui/protocol', () => {
    const files = readFrontEndSources(process.cwd());
    expect(files.some((f) => f.path === 'protocol/ProtocolManager.ts')).toBe(true);
    expect(files.some((f) => f.path === 'src/components/bar/BarMenu.vue')).toBe(true);
    expect(checkLayers(files).map((v) => v.message)).toEqual([]);
  });

  it('ranks only folders and top-level files that exist', () => {
    const src = join(process.cwd(), 'src');
    const missing = RANKS.flat().filter((name) => !['', '.ts', '.vue'].some((ext) => existsSync(join(src, name + ext))));
    expect(missing).toEqual([]);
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
    ['imports-point-down', 'src/components/bar/BarMenu.vue', "<template><div /></template>\n<script setup lang=\"ts\">\nimport { resetWindowSize } from '@/boot/window-size';\n</script>", 3],
    ['imports-point-down', 'src/pages/home/Home.vue', "<script setup lang=\"ts\">\nimport { boot } from '../../boot/boot';\n</script>", 2],
    ['imports-point-down', 'src/components/widgets/feedback.ts', "export * from '@/boot/kit-options';", 1],
    ['every-file-has-a-rank', 'src/stand-ins/config-page-parts.ts', 'export const parts = [];', 1],
    ['every-file-has-a-rank', 'src/helpers.ts', 'export const two = 2;', 1],
    ['every-file-has-a-rank', 'src/scratch/probe.test.ts', "import { it } from 'vitest';", 1],
    ['every-file-has-a-rank', 'src/stores/app.ts', "\nimport { parts } from '@/stand-ins/config-page-parts';", 2],
    ['every-file-has-a-rank', 'src/utils/fixtures.ts', "export { frames } from '../../harness/frames';", 1],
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

  // An import that goes up or across, of every kind: [path, source, line, the folders the message names].
  it.each<[string, string, number, string]>([
    ['src/utils/clipboard.ts', "import { writeClipboardText } from '@/platform/native';", 1, 'from utils up to platform'],
    ['src/utils/storage-keys.ts', "import { useAppStore } from '@/stores/app';", 1, 'from utils up to stores'],
    ['src/platform/browser/merge.ts', "import { logger } from '@/host-utils/logger';", 1, 'from platform up to host-utils'],
    ['src/platform/native.ts', "import { useSerialStore } from '@/stores/serialStore';", 1, 'from platform up to stores'],
    ['src/i18n/index.ts', "import { warning } from '@/host-utils/notify';", 1, 'from i18n up to host-utils'],
    ['src/config/liveData.ts', "import { readConfig } from '@/link';", 1, 'from config up to link'],
    ['src/link/otaPackages.ts', "import { homeSerial } from '@/pages/home/homeSerial';", 1, 'from link up to pages'],
    ['src/stores/otaTask.ts', "import MaskDialog from '@/components/widgets/MaskDialog.vue';", 1, 'from stores up to components/widgets'],
    ['src/stores/serial/terminal.ts', "import { rows } from '../../components/live/liveRules';", 1, 'from stores up to components'],
    ['src/components/widgets/CardSelect.vue', "<script setup lang=\"ts\">\nimport DeviceIdentityCard from '@/components/config/DeviceIdentityCard.vue';\n</script>", 2, 'from components/widgets up to components'],
    ['src/components/config/DeviceIdentityCard.vue', "<template><div /></template>\n<script setup lang=\"ts\">\nimport type { OverviewCard } from '@/pages/serial-config/pageRules';\n</script>", 3, 'from components up to pages'],
    ['src/components/bar/BarMenu.vue', "<script setup lang=\"ts\">\nimport { SERIAL_CONFIG_ROUTE } from '@/router';\n</script>", 2, 'from components up to router'],
    ['src/pages/home/DesktopHome.vue', "<script setup lang=\"ts\">\nconst app = () => import('@/App.vue');\n</script>", 2, 'from pages up to App'],
    ['src/stores/app.ts', "export const page = () => import('@/pages/home/DesktopHome.vue');", 1, 'from stores up to pages'],
    ['src/utils/ids.ts', "type Store = import('@/stores/app').AppStore;", 1, 'from utils up to stores'],
    ['src/link/index.ts', "export { useAppStore } from '@/stores/app';", 1, 'from link up to stores'],
    ['src/App.vue', "<script setup lang=\"ts\">\nimport { boot } from './boot/boot';\n</script>", 2, 'from App up to boot'],
    ['src/boot/boot.ts', "import '../main';", 1, 'from boot up to main'],
    ['src/stores/serialStore.ts', "import { fakeShell } from '@/test-support/fake-shell';", 1, 'from stores up to test-support'],
    ['src/directives/hover-slide.ts', "import { modules } from '@/workbench/modules';", 1, 'from directives across to workbench'],
    ['src/utils/hex.ts', "import '@/styles/app.css';", 1, 'from utils across to styles'],
    ['src/main.ts', "import { boot } from './boot/boot';\nimport { run } from './browser-main';", 2, 'from main across to browser-main'],
  ])('an import in %s goes up or across', (path, text, line, folders) => {
    expect(checkLayers([{ path, text }]).map((v) => v.message)).toEqual([
      `${path}:${line}: import of "${text.split('\n')[line - 1].match(/['"]([^'"]+)['"]/)![1]}" ${folders} breaks "imports-point-down": a file of ui/src imports from its own folder, from a lower rank or from ui/protocol, never from a higher rank nor from another folder of its own rank (README, "Front-end layers")`,
    ]);
  });

  it('fails on a small tree whose protocol and components import upward', () => {
    const tree: SourceFile[] = [
      { path: 'protocol/engine.ts', text: "import { appWindow } from '@/platform/native';\nimport { Frame } from './frame';\nexport const w = appWindow;" },
      { path: 'protocol/frame.ts', text: 'export class Frame {}' },
      { path: 'src/components/Menu.vue', text: "<script setup lang=\"ts\">\nimport { resetWindowSize } from '@/boot/window-size';\n</script>" },
      { path: 'src/stores/app.ts', text: "import { Frame } from '../../protocol/frame';\nexport const f = new Frame();" },
      { path: 'src/stand-ins/parts.ts', text: "import { Frame } from '../../protocol/frame';" },
    ];
    expect(checkLayers(tree).map((v) => v.message)).toEqual([
      'protocol/engine.ts:1: import of "@/platform/native" breaks "protocol-is-plain": ui/protocol imports no vue, pinia, quasar, front-end module (@/…, ui/src), facade or bridge (README, "Front-end layers")',
      'src/components/Menu.vue:2: import of "@/boot/window-size" from components up to boot breaks "imports-point-down": a file of ui/src imports from its own folder, from a lower rank or from ui/protocol, never from a higher rank nor from another folder of its own rank (README, "Front-end layers")',
      'src/stand-ins/parts.ts:1: a file in no ranked folder breaks "every-file-has-a-rank": every file of ui/src, and every path of ui it imports, lies in a ranked folder or is a ranked top-level file (README, "Front-end layers")',
    ]);
  });

  // What the rules allow.
  it.each<[string, string, string]>([
    ['protocol parts importing each other, the generated records and vitest', 'protocol/split/queue.test.ts', "import { it } from 'vitest';\nimport { Command } from '../generated/recordTypes';\nimport { queue } from './queue';"],
    ['members and keys named window or document', 'protocol/codecs/config.ts', 'const w = p.lorawan.window;\nconst o = { window: 1, document: 2 };\nclass P { window = 0; }\ntype T = Params.window;'],
    ['a page using the facade, the environment and a store', 'src/pages/home/Home.vue', "<script setup lang=\"ts\">\nimport { invoke } from '@/platform/native';\nimport { isBrowserMode } from '@/platform/environment';\nimport { useAppStore } from '@/stores/app';\n</script>"],
    ['the facade using the shell and its bridge', 'src/platform/native.ts', "import * as shell from './shell';\nconst b = window.__OVTOOLS_INTERNALS__;"],
    ['the boot using the window-size routines', 'src/boot/boot.ts', "import { restoreWindowSize } from '@/host-utils/window-size';\nimport { kitOptions } from './kit-options';"],
    ['a test faking the bridge', 'src/test-support/fake-shell.ts', "import type { ShellInternals } from '@/platform/shell';\nwindow.__OVTOOLS_INTERNALS__ = {} as ShellInternals;"],
    ['a store using the protocol engine', 'src/stores/serial.ts', "import { ProtocolManager } from '../../protocol/ProtocolManager';"],
    ['the platform using a pure helper', 'src/platform/browser/merge.ts', "import { mergeThreeWay } from '../../utils/merge-three-way';"],
    ['a store using folder indexes below it', 'src/stores/serial/link.ts', "import { t } from '@/i18n';\nimport { readConfig } from '@/link';\nimport { logger } from '@/host-utils/logger';\nimport type { Frame } from '../../../protocol';"],
    ['a widget using the dialog lock and the platform store', 'src/components/widgets/MaskDialog.vue', "<script setup lang=\"ts\">\nimport { useAppStore } from '@/stores/app';\nimport { usePlatformStore } from '@/stores/platform';\n</script>"],
    ['component folders using each other and the widgets', 'src/components/config/DesktopConfigLayout.vue', "<script setup lang=\"ts\">\nimport SensorDataPanel from '../live/SensorDataPanel.vue';\nimport MaskDialog from '@/components/widgets/MaskDialog.vue';\n</script>"],
    ['the router loading a page on its first visit', 'src/router/index.ts', "const home = () => import('@/pages/home/DesktopHome.vue');\nimport { homeRoute } from '@/workbench/modules';"],
    ['the boot loading the root', 'src/boot/browser-boot.ts', "const root = () => import('@/App.desktop');\nimport App from '@/App.vue';"],
    ['an entry point on the boot and the styles', 'src/main.ts', "import { boot } from './boot/boot';\nimport './styles/app.css';"],
    ['a test of config walking the classic view', 'src/config/fieldAgreement.test.ts', "import ClassicNumber from '@/components/classic/ClassicNumber.vue';\nimport { mountWithFrame } from '@/test-support/frame';"],
    ['a test of the root beside it', 'src/smoke.test.ts', "import App from './App.vue';\nimport { mountWithFrame } from '@/test-support/frame';"],
  ])('allows %s', (_name, path, text) => {
    expect(checkLayers([{ path, text }])).toEqual([]);
  });
});
