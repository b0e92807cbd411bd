import { describe, expect, it } from 'vitest';
import { DeviceType, ProtocolParam, applyDeviceTypeDefaults, ensureRtuDefaults } from '../../protocol';
import { random, seeds, type Random } from '../../protocol/testing/random';
import {
  ImportRefusedError,
  TRANSFER_GROUPS,
  applyCheckedImport,
  buildExportRecord,
  buildImportSelection,
  exportText,
  listTransferGroups,
  parseImportText,
} from './configTransfer';

// The configuration import on files changed at random: an exported file of one device type,
// with values replaced by others of any kind, keys added and removed, read into another device.
// Each file is taken or refused with the import's own errors, never with another one, and what
// is taken is taken again unchanged.

const TYPES = [DeviceType.Sht3x, DeviceType.Soil, DeviceType.Dtu, DeviceType.DtuM6, DeviceType.RtuK31, DeviceType.RtuK34, DeviceType.Pt100, DeviceType.SoundLightAlarm];

function device(type: number): ProtocolParam {
  const p = new ProtocolParam();
  p.info.dev_type = type;
  applyDeviceTypeDefaults(p);
  if ([DeviceType.RtuK31, DeviceType.RtuK34].includes(type)) ensureRtuDefaults(p);
  return p;
}

const VALUES: unknown[] = [0, 1, -1, 255, 65536, 1.5, 1e300, '', 'x', '00112233', 'zz', true, false, null, [], [1, 2], {}, { a: 1 }, '__proto__'];

/** Every place in the document, as a list of keys and indices. */
function places(value: unknown, path: (string | number)[] = [], out: (string | number)[][] = []): (string | number)[][] {
  if (value !== null && typeof value === 'object') {
    for (const [k, v] of Object.entries(value)) {
      const next = [...path, Array.isArray(value) ? Number(k) : k];
      out.push(next);
      places(v, next, out);
    }
  }
  return out;
}

function change(r: Random, doc: Record<string, unknown>): void {
  const all = places(doc.config);
  for (let n = 1 + r.int(6); n > 0 && all.length > 0; n--) {
    const path = r.pick(all);
    let parent = doc.config as Record<string | number, unknown>;
    for (const key of path.slice(0, -1)) parent = (parent?.[key] ?? {}) as Record<string | number, unknown>;
    const last = path[path.length - 1];
    if (parent === null || typeof parent !== 'object') continue;
    switch (r.int(3)) {
      case 0:
        delete parent[last];
        break;
      case 1:
        parent[`extra_${r.int(3)}`] = r.pick(VALUES);
        break;
      default:
        parent[last] = structuredClone(r.pick(VALUES));
    }
  }
}

const isImportError = (e: unknown) =>
  e instanceof ImportRefusedError || e instanceof SyntaxError || (e instanceof Error && ['invalid config payload', 'Invalid DTU round configuration'].includes(e.message));

describe('configuration import on changed files', () => {
  it.each(seeds(120))('seed %i', (seed) => {
    const r = random(seed);
    const from = r.pick(TYPES);
    const into = r.pick(TYPES);
    const doc = JSON.parse(exportText(buildExportRecord(device(from), from, null, { includeKeys: r.int(2) === 1 }))) as Record<string, unknown>;
    change(r, doc);
    const current = device(into);
    let merged: Record<string, unknown>;
    try {
      const imported = parseImportText(JSON.stringify(doc));
      const groups = listTransferGroups(imported, current, into).filter((g) => g.available && r.int(4) > 0).map((g) => g.id);
      expect(groups.every((id) => TRANSFER_GROUPS.some((g) => g.id === id))).toBe(true);
      const selection = buildImportSelection(imported, groups, current, into);
      merged = applyCheckedImport(current, selection, into);
    } catch (e) {
      expect(isImportError(e), String(e)).toBe(true);
      return;
    }
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    // What was taken is a configuration the same import takes again as it stands.
    const again = parseImportText(exportText(buildExportRecord(merged, into, null, { includeKeys: true })));
    const all = TRANSFER_GROUPS.map((g) => g.id);
    expect(applyCheckedImport(merged, buildImportSelection(again, all, merged, into), into)).toEqual(merged);
  });
});
