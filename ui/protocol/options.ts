// Option tables of the configuration forms (value, label; labels that are message keys are
// translated when shown).

export interface FieldOption {
  value: number | boolean;
  /** A message key or a literal text. */
  label: string;
  /** A message key. */
  description?: string;
  /** Shown but cannot be chosen. */
  disabled?: boolean;
  /** Shown but cannot be chosen. */
  inactive?: boolean;
}

const SF_BASE: readonly FieldOption[] = [
  { value: 12, label: 'SF12(DR0)' },
  { value: 11, label: 'SF11(DR1)' },
  { value: 10, label: 'SF10(DR2)' },
  { value: 9, label: 'SF9(DR3)' },
  { value: 8, label: 'SF8(DR4)' },
  { value: 7, label: 'SF7(DR5)' },
];
/** SF12 at DR8 (code 0x8C) exists in the AU915 and US915 plans but cannot be chosen. */
const SF12_DR8: FieldOption = { value: 140, label: 'SF12(DR8)', inactive: true };

export function sfOptionsForRegion(region: unknown): FieldOption[] {
  const r = Number(region);
  if (r === 1) return [...SF_BASE, SF12_DR8].map((o) => ({ ...o }));
  if (r === 8) return [...SF_BASE.filter((o) => (o.value as number) <= 10), SF12_DR8].map((o) => ({ ...o }));
  return SF_BASE.map((o) => ({ ...o }));
}
export const getSfOptions = sfOptionsForRegion;

const range = (from: number, to: number): number[] => Array.from({ length: to - from + 1 }, (_, i) => from + i);

export const txPowerOptions: readonly FieldOption[] = range(0, 11).map((i) => ({ value: i * 2, label: `${i * 2} dBm` }));
export const joinCountOptions: readonly FieldOption[] = range(0, 7).map((i) => ({ value: i, label: String(i) }));
export const sendCountOptions: readonly FieldOption[] = joinCountOptions;
export const bandwidthOptions: readonly FieldOption[] = [125, 250, 500].map((v) => ({ value: v, label: `${v}kHz` }));
export const classOptions: readonly FieldOption[] = [
  { value: 0, label: 'A', description: 'options.class_a_desc' },
  { value: 1, label: 'C', description: 'options.class_c_desc' },
];
export const activationOptions: readonly FieldOption[] = [
  { value: false, label: 'ABP', description: 'options.activate_abp' },
  { value: true, label: 'OTAA', description: 'options.activate_otaa' },
];
export const castModeOptions: readonly FieldOption[] = [
  { value: 0, label: 'fields.lorawan.unicast', description: 'fields.lorawan.unicast_desc' },
  { value: 1, label: 'fields.lorawan.multicast', description: 'fields.lorawan.multicast_desc' },
];
export const REGION_CODES: readonly number[] = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 18, 32, 34, 48];
export const regionOptions: readonly FieldOption[] = REGION_CODES.map((c) => ({ value: c, label: `options.region_${c}` }));
export const baudOptions: readonly FieldOption[] = [
  [16, '110'],
  [17, '300'],
  [18, '600'],
  [1, '1200'],
  [2, '2400'],
  [3, '4800'],
  [4, '9600'],
  [5, '14400'],
  [6, '19200'],
  [7, '38400'],
  [8, '43000'],
  [9, '57600'],
  [10, '76800'],
  [11, '115200'],
].map(([value, label]) => ({ value: value as number, label: label as string }));
export const dataBitsOptions: readonly FieldOption[] = [{ value: 1, label: '8' }];
export const stopBitsOptions: readonly FieldOption[] = [
  { value: 0, label: '1' },
  { value: 1, label: '2' },
];
export const parityOptions: readonly FieldOption[] = [
  { value: 0, label: 'fields.uart.none' },
  { value: 1, label: 'fields.uart.odd' },
  { value: 2, label: 'fields.uart.even' },
];
export const bluetoothIntervalOptions: readonly FieldOption[] = [200, 500, 1000, 1500, 2000, 2500, 3000, 4000, 5000].map(
  (v) => ({ value: v, label: `${v}ms` }),
);
export const bluetoothPowerOptions: readonly FieldOption[] = [-17, -14, -11, -9, -6, -4, 0, 1, 3, 5, 8].map((v) => ({
  value: v,
  label: `${v}dBm`,
}));
export const debugSwitchOptions: readonly FieldOption[] = [
  { value: false, label: 'OFF' },
  { value: true, label: 'ON' },
];
export const eventModeOptions: readonly FieldOption[] = range(0, 3).map((i) => ({
  value: i,
  label: `device.event.mode${i + 1}`,
  description: `device.event.mode${i + 1}_desc`,
}));
