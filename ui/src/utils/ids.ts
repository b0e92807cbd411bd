// Stable identifiers the outside test harness finds controls by, whatever the language or layout:
// semantic ids ("lorawan.dev_eui"), test ids ("rv-parameter--lorawan.dev_eui") and the field aliases
// of configuration rows ("config-field-lorawan-dev_eui").

const SEMANTIC_ID = /^[a-z][a-z0-9_]*(\.[a-z][a-z0-9_]*)+$/;

export type IdKind = 'page' | 'section' | 'action' | 'parameter' | 'state' | 'observation';

export function assertSemanticId(text: string): string {
  if (!SEMANTIC_ID.test(text)) throw new Error(`无效的 Rovaline 语义 ID: ${text}`);
  return text;
}

/** "script[3].hex" -> "script.slot_3.hex"; a path without a dot goes under "config.". */
export function toParameterId(dataPath: string): string {
  let id = dataPath
    .replace(/\[(\d+)\]/g, '.slot_$1')
    .replace(/[^A-Za-z0-9_.]+/g, '_')
    .toLowerCase();
  if (!id.includes('.')) id = `config.${id}`;
  try {
    return assertSemanticId(id);
  } catch {
    throw new Error(`无法从 dataPath 生成稳定 Parameter ID: ${dataPath}`);
  }
}

export function toTestId(kind: IdKind, id: string, part?: string): string {
  return `rv-${kind}--${id}${part ? `--${part}` : ''}`;
}

/** "uart.cfg[1].baud" -> "config-field-uart-cfg[1]-baud": dots become hyphens, brackets stay. */
export function toFieldAlias(dataPath: string): string {
  return `config-field-${dataPath.replace(/\./g, '-')}`;
}

export interface ParameterDescriptor {
  id: string;
  part?: 'start' | 'end';
  kind: 'parameter';
  testId: string;
  aliases: string[];
}

/** The two channel bounds are one parameter with two parts. */
const OVERRIDES: Readonly<Record<string, { id: string; part: 'start' | 'end' }>> = {
  'lorawan.channel.start': { id: 'lorawan.channel', part: 'start' },
  'lorawan.channel.end': { id: 'lorawan.channel', part: 'end' },
};

export function describeParameter(dataPath: string): ParameterDescriptor {
  const override = OVERRIDES[dataPath];
  const id = override?.id ?? toParameterId(dataPath);
  const part = override?.part;
  return { id, ...(part ? { part } : {}), kind: 'parameter', testId: toTestId('parameter', id, part), aliases: [toFieldAlias(dataPath)] };
}

/** The attributes a parameter control carries. */
export function parameterAttributes(dataPath: string): Record<string, string> {
  const d = describeParameter(dataPath);
  return {
    'data-rv-kind': d.kind,
    'data-rv-id': d.id,
    ...(d.part ? { 'data-rv-part': d.part } : {}),
    'data-testid': d.testId,
    'data-rv-aliases': d.aliases.join(','),
  };
}
