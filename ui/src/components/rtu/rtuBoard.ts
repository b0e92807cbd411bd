// The RTU's terminal strip as the panel draws it: pins placed left to right in groups, one group per
// settings dialog (outputs one by one, the supply, the serial ports, the analog inputs by kind, the
// discrete inputs), on a canvas of 1240 x 400 units that the view scales to its width.
import type { RtuProfile } from '../../../protocol';

export const BOARD_WIDTH = 1240;
export const BOARD_HEIGHT = 400;
export const PIN_START_X = 64;
export const PIN_STEP = 52;
/** Extra room between neighbouring pins of different groups. */
export const GROUP_GAP = 16;
export const TOP_ROW_Y = 28;
export const MAIN_ROW_Y = 280;
export const HOVER_PAD = 26;
export const HOVER_HEIGHT = 90;

export type GroupKind = 'output' | 'power' | 'serial' | 'analog-v' | 'analog-i' | 'input';

/** What a pin shows live: an analog channel, a discrete input, or an output's contact. */
export type PinRole = { kind: 'analog'; slot: number } | { kind: 'input'; slot: number } | { kind: 'contact'; slot: number; contact: 'NO' | 'NC' | 'COM' | 'DO' } | { kind: 'plain' };

export interface BoardPin {
  label: string;
  x: number;
  y: number;
  group: string;
  role: PinRole;
}

export interface BoardGroup {
  key: string;
  kind: GroupKind;
  /** The output slot, for an output group. */
  slot?: number;
  x: number;
  y: number;
  width: number;
  height: number;
  pins: BoardPin[];
}

export interface BoardLayout {
  pins: BoardPin[];
  groups: BoardGroup[];
  kind: RtuProfile['outputKind'];
}

type PinSpec = [label: string, role: PinRole];
type GroupSpec = { key: string; kind: GroupKind; slot?: number; pins: PinSpec[] };

const plain: PinRole = { kind: 'plain' };

function place(specs: GroupSpec[], y: number): { pins: BoardPin[]; groups: BoardGroup[] } {
  const pins: BoardPin[] = [];
  const groups: BoardGroup[] = [];
  let x = PIN_START_X;
  specs.forEach((spec, i) => {
    if (spec.pins.length === 0) return;
    if (i > 0 && pins.length > 0) x += GROUP_GAP;
    const own: BoardPin[] = spec.pins.map(([label, role], j) => ({ label, x: x + j * PIN_STEP, y, group: spec.key, role }));
    x += spec.pins.length * PIN_STEP;
    pins.push(...own);
    const first = own[0].x;
    const last = own[own.length - 1].x;
    groups.push({ key: spec.key, kind: spec.kind, slot: spec.slot, x: first - HOVER_PAD, y: y - HOVER_HEIGHT / 2, width: last - first + 2 * HOVER_PAD, height: HOVER_HEIGHT, pins: own });
  });
  return { pins, groups };
}

const analogPins = (slots: readonly number[], prefix: 'AV' | 'AI'): PinSpec[] => slots.map((slot, n) => [`${prefix}${n + 1}`, { kind: 'analog', slot }]);

function relayBoard(profile: RtuProfile): BoardLayout {
  const top = place(
    profile.outputSlots.map((slot) => ({
      key: `output-${slot}`,
      kind: 'output' as const,
      slot,
      pins: (['NC', 'COM', 'NO'] as const).map((contact): PinSpec => [contact, { kind: 'contact', slot, contact }]),
    })),
    TOP_ROW_Y,
  );
  const di = profile.inputSlots;
  const input = (n: number): PinSpec[] => (di.length > n ? [[`D${di[n] + 1}`, { kind: 'input', slot: di[n] }]] : []);
  const inputPins: PinSpec[] = [...input(0), ...input(1), ...(di.length > 0 ? [['COM1', plain] as PinSpec] : []), ...(di.length > 2 ? [['COM2', plain] as PinSpec] : []), ...input(2), ...input(3)];
  const main = place(
    [
      { key: 'power', kind: 'power', pins: [['-', plain], ['+', plain]] },
      { key: 'serial', kind: 'serial', pins: ['GND', 'RX', 'TX', 'GND', 'B-', 'A+'].map((l): PinSpec => [l, plain]) },
      { key: 'analog-v', kind: 'analog-v', pins: [...analogPins(profile.avSlots, 'AV'), ['GND', plain]] },
      { key: 'analog-i', kind: 'analog-i', pins: analogPins(profile.aiSlots, 'AI') },
      { key: 'input', kind: 'input', pins: inputPins },
    ],
    MAIN_ROW_Y,
  );
  return { pins: [...top.pins, ...main.pins], groups: [...top.groups, ...main.groups], kind: 'relay' };
}

function power12vBoard(profile: RtuProfile): BoardLayout {
  const outputs = [...profile.outputSlots].reverse();
  const main = place(
    [
      { key: 'analog-v', kind: 'analog-v', pins: [...analogPins(profile.avSlots, 'AV'), ['GND', plain]] },
      { key: 'analog-i', kind: 'analog-i', pins: [...analogPins(profile.aiSlots, 'AI'), ['GND', plain]] },
      ...outputs.map((slot, i) => ({
        key: `output-${slot}`,
        kind: 'output' as const,
        slot,
        pins: [[`DO${slot + 1}`, { kind: 'contact', slot, contact: 'DO' }] as PinSpec, ...(i === outputs.length - 1 ? [['GND', plain] as PinSpec] : [])],
      })),
      { key: 'input', kind: 'input', pins: [...[...profile.inputSlots].reverse().map((slot): PinSpec => [`DI${slot + 1}`, { kind: 'input', slot }]), ['COM', plain]] },
      { key: 'serial', kind: 'serial', pins: [['A', plain], ['B', plain]] },
      { key: 'power', kind: 'power', pins: [['-', plain], ['+', plain]] },
    ],
    MAIN_ROW_Y,
  );
  return { ...main, kind: 'power12v' };
}

export function boardLayout(profile: RtuProfile): BoardLayout {
  return profile.outputKind === 'power12v' ? power12vBoard(profile) : relayBoard(profile);
}

/** The board's scale for a panel width, and the label scale that keeps labels readable when small. */
export function boardScale(width: number): { scale: number; labelScale: number } {
  const scale = Math.max(0.1, width / BOARD_WIDTH);
  return { scale, labelScale: Math.min(2.5, 1 / scale) };
}
