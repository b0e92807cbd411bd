// The script table's input: one row per slot, each with its payload, period (or trigger), port and
// switch fields, and the row index each row stands for.

export interface ScriptTableOption {
  value: unknown;
  label: string;
  disabled?: boolean;
}

export interface ScriptTableField {
  key: string;
  type: string;
  label?: string;
  cardType?: string;
  value: unknown;
  oldValue?: unknown;
  isChanged: boolean;
  readonly: boolean;
  path: string;
  bindPath?: string;
  size?: number;
  min?: number;
  max?: number;
  unit?: string;
  options?: ScriptTableOption[];
}

export interface ScriptTableRow {
  key: string;
  label: string;
  fields: ScriptTableField[];
}

export interface ScriptTableSection {
  key: string;
  label: string;
  subgroups: ScriptTableRow[];
}

export type ScriptColumn = 'script' | 'period' | 'port' | 'is_open';
export const SCRIPT_COLUMNS: readonly ScriptColumn[] = ['script', 'period', 'port', 'is_open'];

/** The first run of digits in the row key, else the row's position. */
export function rowIndexOf(row: ScriptTableRow, position: number): number {
  const m = /\d+/.exec(row.key);
  return m ? Number(m[0]) : position;
}

export const fieldOf = (row: ScriptTableRow, key: ScriptColumn): ScriptTableField | undefined => row.fields.find((f) => f.key === key);

export const isRowChanged = (row: ScriptTableRow): boolean => row.fields.some((f) => f.isChanged);
