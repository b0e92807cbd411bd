// The build sends each named import of the component kit to the kit's own file for it; anything
// else that would load the whole package beside those files must stop the build.
import { describe, expect, it } from 'vitest';
import { quasarPerFile } from '../../vite.config';

type Hook = (this: { error(message: string): never }, ...args: string[]) => { code: string } | null;
const plugin = quasarPerFile();
const ctx = {
  error(message: string): never {
    throw new Error(message);
  },
};
const transform = (code: string, id = '/ui/src/a.ts') => (plugin.transform as unknown as Hook).call(ctx, code, id)?.code ?? null;
const resolveId = (source: string, importer: string) => (plugin.resolveId as unknown as Hook).call(ctx, source, importer);

describe('component kit per file', () => {
  it.each([
    ['import { QBtn, QIcon as Icon } from "quasar";', 'import QBtn from "quasar/src/components/btn/QBtn.js";\nimport Icon from "quasar/src/components/icon/QIcon.js";'],
    ["import {\n  Notify,\n  Dialog,\n} from 'quasar'", 'import Notify from "quasar/src/plugins/notify/Notify.js";\nimport Dialog from "quasar/src/plugins/dialog/Dialog.js";'],
    ["import { type QNotifyCreateOptions, QBtn } from 'quasar';", 'import QBtn from "quasar/src/components/btn/QBtn.js";'],
    ["export { Quasar } from 'quasar';", 'export { default as Quasar } from "quasar/src/vue-plugin.js";'],
  ])('rewrites %j', (code, expected) => {
    expect(transform(code)).toBe(expected);
  });

  it('leaves files that do not import the kit, and the kit itself, alone', () => {
    expect(transform("import { ref } from 'vue';")).toBeNull();
    expect(transform("import { QBtn } from 'quasar';", '/ui/node_modules/x/index.js')).toBeNull();
  });

  it.each([
    ["import { QNoSuchThing } from 'quasar';", 'no file of the component kit exports QNoSuchThing'],
    ["import * as Kit from 'quasar';", 'is not a list of names'],
    ["const kit = await import('quasar');", 'is not a list of names'],
  ])('refuses %j', (code, message) => {
    expect(() => transform(code)).toThrow(message);
  });

  it('refuses to resolve the whole package for the application, not for other packages', () => {
    expect(() => resolveId('quasar', '/ui/src/a.ts')).toThrow('loads the component kit');
    expect(resolveId('quasar', '/ui/node_modules/x/index.js')).toBeNull();
    expect(resolveId('vue', '/ui/src/a.ts')).toBeNull();
  });
});
