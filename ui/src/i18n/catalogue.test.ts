// Contract of the message catalogues: the fixed key sets and counts, texts in every language with
// the same placeholders, and every key the front end looks up present in every language.
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import {
  CATALOGUE_KEY_COUNT,
  EMPTY_TEXT_PARENTS,
  ENGLISH_ONLY_KEYS,
  KEYS_WITHOUT_ENTRIES,
  LEAVES_PER_PARENT,
  MERGED_BLOCK_KEY_COUNT,
  MERGED_BLOCK_PREFIX,
  NAMESPACE_KEY_COUNTS,
  OWN_SCRIPT_PARENTS,
  findKeyReferences,
  flattenTree,
  placeholdersOf,
  type KeyReference,
  type MessageTree,
} from './keys';

const here = dirname(fileURLToPath(import.meta.url));
const uiRoot = resolve(here, '../..');
const localesDir = join(here, 'locales');

const trees: Record<string, MessageTree> = Object.fromEntries(
  readdirSync(localesDir)
    .filter((f) => f.endsWith('.json'))
    .map((f) => [f.slice(0, -'.json'.length), JSON.parse(readFileSync(join(localesDir, f), 'utf8')) as MessageTree]),
);
const texts: Record<string, Map<string, string | null>> = Object.fromEntries(
  Object.entries(trees).map(([id, tree]) => [id, new Map(flattenTree(tree))]),
);
const locales = Object.keys(trees).sort();
const englishOnly = new Set(ENGLISH_ONLY_KEYS);

const under = (key: string, parents: readonly string[]) => parents.some((p) => key.startsWith(`${p}.`));
const sharedKeys = () => [...texts.zh.keys()].filter((k) => texts.en.has(k) && texts.cht.has(k));

// A key names a text, or a subtree when a caller looks texts up below it.
function resolves(locale: string, key: string): boolean {
  if (texts[locale].has(key)) return true;
  for (const k of texts[locale].keys()) if (k.startsWith(`${key}.`)) return true;
  return false;
}
function startsSomeKey(locale: string, prefix: string): boolean {
  for (const k of texts[locale].keys()) if (k.startsWith(prefix)) return true;
  return false;
}

// A text pasted into the wrong tree: characters that exist only in the other script.
const SIMPLIFIED_ONLY = '设连择传认据启储动开关时间网络这为与数发读写请确无线错误输执载码页览图标签钮单项显级试败应备终状态电压频蓝扫钥组块节点变调装检测总计态览绑键';
const TRADITIONAL_ONLY = '設連擇傳認據啟儲動開關時間網絡這為與數發讀寫請確無線錯誤輸執載碼頁覽圖標簽鈕單項顯級試敗應備終狀態電壓頻藍掃鑰組塊節點變調裝檢測總計綁鍵';
const scriptChecks: Array<[string, RegExp]> = [
  ['en', /[\u3400-\u9fff\uff00-\uffef]/u],
  ['zh', new RegExp(`[${TRADITIONAL_ONLY}]`, 'u')],
  ['cht', new RegExp(`[${SIMPLIFIED_ONLY}]`, 'u')],
];

describe('message catalogue documents', () => {
  it('are exactly the zh, en and cht trees', () => {
    expect(locales).toEqual(['cht', 'en', 'zh']);
  });

  it.each(locales)('%s holds only texts at its leaves', (locale) => {
    const notText = [...texts[locale]].filter(([, v]) => v === null).map(([k]) => k);
    expect(notText).toEqual([]);
  });

  it.each(locales)('%s has the fixed counts per namespace and per parent', (locale) => {
    const keys = [...texts[locale].keys()].filter((k) => !englishOnly.has(k));
    const perNamespace: Record<string, number> = {};
    const perParent: Record<string, number> = {};
    for (const k of keys) {
      const ns = k.slice(0, k.indexOf('.'));
      perNamespace[ns] = (perNamespace[ns] ?? 0) + 1;
      const parent = k.slice(0, k.lastIndexOf('.'));
      perParent[parent] = (perParent[parent] ?? 0) + 1;
    }
    expect(keys.length).toBe(CATALOGUE_KEY_COUNT);
    expect(perNamespace).toEqual(NAMESPACE_KEY_COUNTS);
    expect(perParent).toEqual(LEAVES_PER_PARENT);
  });

  it('hold the same keys in all three languages, English one more', () => {
    const zh = [...texts.zh.keys()];
    const missingIn = (locale: string, keys: string[]) => keys.filter((k) => !texts[locale].has(k));
    expect(missingIn('cht', zh)).toEqual([]);
    expect(missingIn('zh', [...texts.cht.keys()])).toEqual([]);
    expect(missingIn('en', zh)).toEqual([]);
    expect([...texts.en.keys()].filter((k) => !texts.zh.has(k))).toEqual([...ENGLISH_ONLY_KEYS]);
  });

  it.each(locales)('%s leaves exactly the RTU model codes empty', (locale) => {
    const wrong = [...texts[locale]]
      .filter(([k, v]) => (v === '') !== under(k, EMPTY_TEXT_PARENTS))
      .map(([k, v]) => `${k}=${JSON.stringify(v)}`);
    expect(wrong).toEqual([]);
  });

  // A key path as a text is what a page shows for a missing key.
  it.each(locales)('%s shows no key path as a text', (locale) => {
    const keyLike = new RegExp(`^(?:${Object.keys(NAMESPACE_KEY_COUNTS).join('|')})\\.[\\w.]+$`);
    const echoes = [...texts[locale]].filter(([k, v]) => v !== null && (v === k || keyLike.test(v)));
    expect(echoes.map(([k, v]) => `${k}: ${v}`)).toEqual([]);
  });

  it('uses the same placeholders in every language', () => {
    const mismatched = sharedKeys()
      .map((k) => [k, ...locales.map((l) => placeholdersOf(texts[l].get(k) ?? '').join(','))])
      .filter(([, a, b, c]) => a !== b || b !== c);
    expect(mismatched).toEqual([]);
  });

  it.each(scriptChecks)('%s texts are written in their own language', (locale, foreign) => {
    const wrong = [...texts[locale as string]]
      .filter(([k, v]) => v !== null && !under(k, OWN_SCRIPT_PARENTS) && foreign.test(v))
      .map(([k, v]) => `${k}: ${v}`);
    expect(wrong).toEqual([]);
  });
});

// Front-end sources: everything under ui/src and ui/protocol but tests and the documents themselves.
function sourceFiles(dir: string): string[] {
  if (!existsSync(dir)) return [];
  const out: string[] = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (name === 'node_modules' || name.startsWith('.')) continue;
    if (statSync(path).isDirectory()) out.push(...sourceFiles(path));
    else if (/\.(ts|tsx|js|mjs|vue)$/.test(name) && !/\.(test|spec)\.[a-z]+$/.test(name)) out.push(path);
  }
  return out;
}

// The contract file itself names keys without looking them up.
const contractFile = join('src', 'i18n', 'keys.ts');
const sources = [...sourceFiles(join(uiRoot, 'src')), ...sourceFiles(join(uiRoot, 'protocol'))]
  .map((path) => ({ file: relative(uiRoot, path), text: readFileSync(path, 'utf8') }))
  .filter(({ file }) => file !== contractFile);
const namespaces = new Set(Object.keys(NAMESPACE_KEY_COUNTS));
// Configuration data paths ("bluetooth.name") and RTU compile-issue paths ("action.left") share the
// names of these namespaces, so their literals count as keys only where a text is looked up.
const lookupOnly = new Set(['bluetooth', 'action']);
const references: Array<{ file: string; ref: KeyReference }> = sources.flatMap(({ file, text }) =>
  findKeyReferences(text, namespaces, lookupOnly).map((ref) => ({ file, ref })),
);
const inMergedBlock = (s: string) => s === MERGED_BLOCK_PREFIX || s.startsWith(`${MERGED_BLOCK_PREFIX}.`);

// The names of an exported enumeration, as the back end's generated declarations write it.
function enumMembers(name: string): Array<[string, string]> | null {
  const pattern = new RegExp(`export\\s+enum\\s+${name}\\s*\\{([^}]*)\\}`);
  for (const { text } of sources) {
    const m = pattern.exec(text);
    if (m) return [...m[1].matchAll(/(\w+)\s*=\s*([^,\s]+)/g)].map((x) => [x[1], x[2]]);
  }
  return null;
}
const deviceTypes = enumMembers('DeviceType');
const regions = enumMembers('LorawanRegion');

describe('keys the front end looks up', () => {
  it('finds the front-end sources', () => {
    expect(sources.some(({ file }) => file === join('src', 'main.ts'))).toBe(true);
  });

  it('are in every catalogue', () => {
    const missing = references
      .filter(({ ref }) => ref.kind === 'key' && !inMergedBlock(ref.key) && !KEYS_WITHOUT_ENTRIES.includes(ref.key))
      .flatMap(({ file, ref }) => {
        const key = (ref as { key: string }).key;
        const absent = locales.filter((l) => !resolves(l, key));
        return absent.length ? [`${file}: ${key} (${absent.join(', ')})`] : [];
      });
    expect([...new Set(missing)]).toEqual([]);
  });

  it('build keys only from prefixes the catalogues hold', () => {
    const dangling = references
      .filter(({ ref }) => ref.kind === 'prefix' && !inMergedBlock(ref.prefix))
      .flatMap(({ file, ref }) => {
        const prefix = (ref as { prefix: string }).prefix;
        const absent = locales.filter((l) => !startsSomeKey(l, prefix));
        return absent.length ? [`${file}: ${prefix}… (${absent.join(', ')})`] : [];
      });
    expect([...new Set(dangling)]).toEqual([]);
  });

  it('leave the title-bar tooltips without entries', () => {
    expect(KEYS_WITHOUT_ENTRIES.filter((k) => locales.some((l) => resolves(l, k)))).toEqual([]);
  });

  it.skipIf(deviceTypes === null)('name every device type under device.device_type, and the RTU models', () => {
    const names = (deviceTypes ?? []).map(([n]) => n).sort();
    const rtu = names.filter((n) => n.startsWith('Rtu'));
    const leaves = (locale: string, parent: string) =>
      [...texts[locale].keys()].filter((k) => k.startsWith(`${parent}.`)).map((k) => k.slice(parent.length + 1)).sort();
    for (const locale of locales) {
      expect(leaves(locale, 'device.device_type')).toEqual(names);
      expect(leaves(locale, 'device.device_product')).toEqual(rtu);
      expect(leaves(locale, 'device.device_code')).toEqual(rtu);
    }
  });

  it.skipIf(regions === null)('name every LoRaWAN region under options.region_<code>', () => {
    const codes = (regions ?? []).map(([, v]) => `options.region_${Number(v)}`).sort();
    for (const locale of locales) {
      expect([...texts[locale].keys()].filter((k) => k.startsWith('options.region_')).sort()).toEqual(codes);
    }
  });
});

// The page-side block merged into the catalogue at start-up: the module that holds it, found by its
// export so that the test follows the module wherever it lives.
const mergedBlockModule = sources.find(({ text }) => /export\s+(?:const|let)\s+privateProtocolMessages\b/.test(text));

describe('the merged point-to-point DTU block', async () => {
  const mod = mergedBlockModule
    ? ((await import(/* @vite-ignore */ join(uiRoot, mergedBlockModule.file))) as { privateProtocolMessages: Record<string, MessageTree> })
    : null;
  const block = mod?.privateProtocolMessages ?? {};
  const blockTexts: Record<string, Map<string, string | null>> = Object.fromEntries(
    Object.entries(block).map(([locale, tree]) => [locale, new Map(flattenTree(tree))]),
  );
  const blockKeys = (locale: string) => [...(blockTexts[locale]?.keys() ?? [])];

  it('exists, in each language, under its prefix, with its fixed number of texts', () => {
    expect(mergedBlockModule?.file).toBeDefined();
    expect(Object.keys(block).sort()).toEqual(locales);
    for (const locale of locales) {
      expect(blockKeys(locale).filter((k) => !inMergedBlock(k))).toEqual([]);
      expect(blockKeys(locale)).toHaveLength(MERGED_BLOCK_KEY_COUNT);
      expect([...blockTexts[locale]].filter(([, v]) => typeof v !== 'string' || v === '').map(([k]) => k)).toEqual([]);
    }
    expect(blockKeys('cht').sort()).toEqual(blockKeys('zh').sort());
    expect(blockKeys('en').sort()).toEqual(blockKeys('zh').sort());
  });

  it('adds no key the documents hold already', () => {
    expect(locales.flatMap((l) => blockKeys(l).filter((k) => texts[l].has(k)))).toEqual([]);
  });

  it('uses the same placeholders in every language', () => {
    const mismatched = blockKeys('zh')
      .map((k) => [k, ...locales.map((l) => placeholdersOf(blockTexts[l].get(k) ?? '').join(','))])
      .filter(([, a, b, c]) => a !== b || b !== c);
    expect(mismatched).toEqual([]);
  });

  it.each(scriptChecks)('%s texts are written in their own language', (locale, foreign) => {
    expect([...(blockTexts[locale] ?? [])].filter(([, v]) => v !== null && foreign.test(v)).map(([k, v]) => `${k}: ${v}`)).toEqual([]);
  });

  it('holds every key of the block that the front end looks up', () => {
    const missing = Object.keys(block).flatMap((locale) =>
      references
        .filter(({ ref }) => inMergedBlock(ref.kind === 'key' ? ref.key : ref.prefix))
        .filter(({ ref }) =>
          ref.kind === 'key'
            ? !blockKeys(locale).some((k) => k === ref.key || k.startsWith(`${ref.key}.`))
            : !blockKeys(locale).some((k) => k.startsWith(ref.prefix)),
        )
        .map(({ file, ref }) => `${file}: ${ref.kind === 'key' ? ref.key : ref.prefix} (${locale})`),
    );
    expect([...new Set(missing)]).toEqual([]);
  });
});

describe('findKeyReferences', () => {
  const find = (source: string) => findKeyReferences(source, namespaces, lookupOnly);
  it.each<[string, KeyReference[]]>([
    ["t('common.cancel')", [{ kind: 'key', key: 'common.cancel' }]],
    ['i18n.global.t("msg.read_failed", { x: 1 })', [{ kind: 'key', key: 'msg.read_failed' }]],
    [`<q-btn :label="$t('ui.button.save')" />`, [{ kind: 'key', key: 'ui.button.save' }]],
    ['<DashboardCard title-key="desktop.modules.toolbox.title" />', [{ kind: 'key', key: 'desktop.modules.toolbox.title' }]],
    ["{ label: 'fields.lorawan.dev_eui', dataPath: 'lorawan.dev_eui' }", [{ kind: 'key', key: 'fields.lorawan.dev_eui' }]],
    ["const REPLY = { 8: 'config.save_error_partial' };", [{ kind: 'key', key: 'config.save_error_partial' }]],
    ["t('device.device_type.' + name)", [{ kind: 'prefix', prefix: 'device.device_type.' }]],
    ['t(`device.device_type.${name}`)', [{ kind: 'prefix', prefix: 'device.device_type.' }]],
    ["'options.region_' + code", [{ kind: 'prefix', prefix: 'options.region_' }]],
    ["{ dataPath: 'bluetooth.name', label: 'fields.bluetooth.name' }", [{ kind: 'key', key: 'fields.bluetooth.name' }]],
    ["notify.error(t('bluetooth.connectFailed'))", [{ kind: 'key', key: 'bluetooth.connectFailed' }]],
    ["{ path: 'action.left' }; t('action.cancel')", [{ kind: 'key', key: 'action.cancel' }]],
    ["tooltip(t('close')); { label: 'ABP' }", [{ kind: 'key', key: 'close' }]],
    ["open('config.json'); read('lorawan.channel.start'); split('a.b')", []],
    [`<Panel :path="serial.serialCfg.port" v-if="ui.ready" :title="t('serial.heartbeat')" />`, [{ kind: 'key', key: 'serial.heartbeat' }]],
  ])('%s', (source, expected) => {
    expect(find(source)).toEqual(expected);
  });
});
