// The parameter dialog's form per node type: sections of fields, each field bound to a path in the
// node's parameter record. Labels, hints and option texts are catalogue keys (or fixed texts where
// the editor shows one); which fields show follows the record's current values.
import { RtuNodeType } from '../../../protocol';
import {
  comparesForValueType,
  isAiNode,
  isAvNode,
  isDiNode,
  isKeyNode,
  isRelayCtrlNode,
  isRelayStateNode,
  isUartRxNode,
  isUartTxNode,
  MAX_SCRIPT_RECV_BYTES,
  RtuFportMode,
  RtuValueSource,
} from '../../../protocol/rtuFlow';

export type ParamFieldKind = 'number' | 'switch' | 'select' | 'text' | 'textarea';

export interface ParamOption {
  value: number;
  /** A catalogue key, or the text itself when `literal` is set. */
  label: string;
  literal?: boolean;
}

export interface ParamField {
  path: string;
  kind: ParamFieldKind;
  label: string;
  labelLiteral?: boolean;
  hint?: string;
  unit?: 'ms' | 'byte' | 'uA' | 'mV';
  min?: number;
  max?: number;
  options?: ParamOption[];
}

export interface ParamSection {
  key: string;
  title: string;
  fields: ParamField[];
}

const P = 'desktop.rtu.params';
const label = (k: string) => `${P}.labels.${k}`;
const hint = (k: string) => `${P}.hints.${k}`;
const section = (k: string) => `${P}.sections.${k}`;
const opt = (group: string, names: string[], first = 1): ParamOption[] => names.map((n, i) => ({ value: first + i, label: `${P}.options.${group}.${n}` }));
const literal = (names: string[]): ParamOption[] => names.map((n, i) => ({ value: i + 1, label: n, literal: true }));

const COMPARE_NAMES = ['gt', 'ge', 'lt', 'le', 'eq', 'ne', 'between', 'outside', 'delta', 'contains', 'prefix', 'suffix'];
const compareOptions = (codes: readonly number[]): ParamOption[] => codes.map((c) => ({ value: c, label: `${P}.options.compare.${COMPARE_NAMES[c - 1]}` }));
const MATCH = opt('match', ['any', 'exact', 'contains', 'prefix', 'suffix']);
const FORMAT = literal(['ASCII', 'HEX']);
const PAYLOAD_MODE = opt('payload_mode', ['fixed', 'template']);

const num = (path: string, name: string, extra: Partial<ParamField> = {}): ParamField => ({ path, kind: 'number', label: label(name), hint: hint(name), ...extra });
const ms = (path: string, name: string, min: number, hintName = name): ParamField => num(path, name, { unit: 'ms', min, hint: hint(hintName) });
const sw = (path: string, name: string): ParamField => ({ path, kind: 'switch', label: label(name), hint: hint(name) });
const select = (path: string, name: string, options: ParamOption[], hintName = name): ParamField => ({ path, kind: 'select', label: label(name), hint: hint(hintName), options });

type Params = Record<string, unknown>;
const at = (params: Params, path: string): unknown => path.split('.').reduce<unknown>((v, k) => (v && typeof v === 'object' ? (v as Params)[k] : undefined), params);
const isRange = (op: unknown) => op === 7 || op === 8;

/** The fields of a value record at `base` (Const, Var or TriggerValue). */
export function valueFields(params: Params, base: string): ParamField[] {
  const fields: ParamField[] = [
    select(`${base}.source`, 'value_source', opt('value_source', ['const', 'var', 'trigger_value'])),
    select(`${base}.value_type`, 'value_type', opt('value_type', ['number', 'boolean', 'string'])),
  ];
  const source = at(params, `${base}.source`);
  const type = at(params, `${base}.value_type`);
  if (source === RtuValueSource.Const) {
    if (type === 2) fields.push(sw(`${base}.const_boolean`, 'const_boolean'));
    else if (type === 3) fields.push({ path: `${base}.const_text`, kind: 'text', label: label('const_text'), hint: hint('const_text') });
    else fields.push(num(`${base}.const_number`, 'const_number'));
  } else if (source === RtuValueSource.Var) {
    fields.push({ path: `${base}.var_name`, kind: 'text', label: label('var_name'), hint: hint('var_name') });
  }
  return fields;
}

function triggerSections(type: number, params: Params): ParamSection[] {
  const tr = (k: string) => `trigger.${k}`;
  const v = (k: string) => at(params, tr(k));
  if (type === RtuNodeType.src_timer) {
    return [{ key: 'timer', title: section('timer'), fields: [ms(tr('period_ms'), 'period_ms', 1), ms(tr('start_delay_ms'), 'start_delay_ms', 0), sw(tr('run_on_boot'), 'run_on_boot'), ms(tr('jitter_ms'), 'jitter_ms', 0)] }];
  }
  if (isAiNode(type) || isAvNode(type)) {
    const unit = isAiNode(type) ? 'uA' : 'mV';
    const range = isAiNode(type) ? '0~20000uA' : '0~10000mV';
    const fields = [
      select(tr('compare_op'), 'compare_op', compareOptions([1, 2, 3, 4, 5, 6, 7, 8, 9]), 'analog_compare_op'),
      num(tr('threshold1'), 'threshold1', { unit, hint: range }),
    ];
    if (isRange(v('compare_op'))) fields.push(num(tr('threshold2'), 'threshold2', { unit, hint: range }));
    fields.push(num(tr('hysteresis'), 'hysteresis', { min: 0, max: 500 }), ms(tr('debounce_ms'), 'debounce_ms', 0, 'analog_debounce_ms'));
    return [{ key: 'analog', title: section('analog_trigger'), fields }];
  }
  if (isDiNode(type) || isRelayStateNode(type)) {
    return [
      {
        key: 'level',
        title: section('level_trigger'),
        fields: [select(tr('edge'), 'edge', opt('edge', ['rising', 'falling', 'change', 'high', 'low'])), ms(tr('debounce_ms'), 'debounce_ms', 0, 'level_debounce_ms'), ms(tr('hold_ms'), 'hold_ms', 0)],
      },
    ];
  }
  if (isKeyNode(type)) return [{ key: 'key', title: section('key_trigger'), fields: [ms(tr('debounce_ms'), 'debounce_ms', 0, 'key_debounce_ms')] }];
  if (isUartRxNode(type)) {
    const fields = [select(tr('match_mode'), 'match_mode', MATCH, 'uart_match_mode'), select(tr('data_format'), 'data_format', FORMAT)];
    if (v('match_mode') !== 1) fields.push({ path: tr('pattern'), kind: 'textarea', label: label('pattern'), hint: hint('pattern') });
    fields.push(ms(tr('frame_gap_ms'), 'frame_gap_ms', 0), num(tr('min_bytes'), 'min_bytes', { unit: 'byte', min: 1 }), sw(tr('clear_buffer_after_match'), 'clear_buffer_after_match'));
    return [{ key: 'uart_rx', title: section('uart_rx_trigger'), fields }];
  }
  if (type === RtuNodeType.src_lorawan_rx) {
    const fields = [select(tr('fport_mode'), 'fport_mode', opt('fport', ['any', 'specific']))];
    if (v('fport_mode') === RtuFportMode.Specific) fields.push({ ...num(tr('fport'), 'fport', { min: 1, max: 255, hint: hint('fport') }), label: 'FPort', labelLiteral: true });
    fields.push(select(tr('match_mode'), 'match_mode', MATCH, 'lorawan_match_mode'), select(tr('data_format'), 'data_format', FORMAT));
    if (v('match_mode') !== 1) fields.push({ path: tr('pattern'), kind: 'textarea', label: label('pattern'), hint: hint('lorawan_pattern') });
    return [{ key: 'lorawan_rx', title: section('lorawan_rx_trigger'), fields }];
  }
  return [];
}

function actionSections(type: number, params: Params): ParamSection[] {
  const a = (k: string) => `action.${k}`;
  const v = (k: string) => at(params, a(k));
  const fixed = v('payload_mode') !== 2;
  if (isRelayCtrlNode(type)) {
    const fields = [select(a('action'), 'relay_action', opt('relay_action', ['on', 'off', 'toggle', 'pulse']))];
    if (v('action') === 4) fields.push(ms(a('pulse_ms'), 'pulse_ms', 1), select(a('exec_mode'), 'exec_mode', opt('exec', ['sync', 'async'])));
    return [{ key: 'relay', title: section('relay_action'), fields }];
  }
  if (isUartTxNode(type)) {
    const fields = [select(a('payload_mode'), 'payload_mode', PAYLOAD_MODE, 'uart_payload_mode')];
    if (fixed) fields.push(select(a('data_format'), 'data_format', FORMAT, 'tx_data_format'), { path: a('payload'), kind: 'textarea', label: label('payload'), hint: hint('uart_payload') });
    return [{ key: 'uart_tx', title: section('uart_tx_action'), fields }];
  }
  if (type === RtuNodeType.act_lorawan_tx) {
    const fields: ParamField[] = [
      { ...num(a('fport'), 'fport', { min: 1, max: 255, hint: hint('lorawan_tx_fport') }), label: 'FPort', labelLiteral: true },
      sw(a('confirmed'), 'confirmed'),
      select(a('payload_mode'), 'payload_mode', PAYLOAD_MODE, 'lorawan_payload_mode'),
    ];
    if (fixed) fields.push(select(a('data_format'), 'data_format', FORMAT, 'lorawan_tx_data_format'), { path: a('payload'), kind: 'textarea', label: label('payload'), hint: hint('lorawan_payload') });
    return [{ key: 'lorawan_tx', title: section('lorawan_tx_action'), fields }];
  }
  if (type === RtuNodeType.act_script_collect) {
    return [
      {
        key: 'script',
        title: section('script_collect_action'),
        fields: [
          select(a('result_mode'), 'result_mode', opt('script_result', ['raw', 'segments'])),
          num(a('max_recv_bytes'), 'max_recv_bytes', { unit: 'byte', min: 1, max: MAX_SCRIPT_RECV_BYTES }),
          ms(a('timeout_ms'), 'timeout_ms', 0),
          { path: a('failure_payload_hex'), kind: 'textarea', label: label('failure_payload_hex'), hint: hint('failure_payload_hex') },
        ],
      },
    ];
  }
  if (type === RtuNodeType.delay) {
    return [{ key: 'delay', title: section('delay_action'), fields: [ms(a('delay_ms'), 'delay_ms', 0), select(a('delay_mode'), 'delay_mode', literal(['sleep', 'sleep_until']))] }];
  }
  if (type === RtuNodeType.printf) {
    const fields = [select(a('payload_mode'), 'output_mode', PAYLOAD_MODE, 'printf_payload_mode')];
    if (fixed) fields.push({ path: a('message'), kind: 'textarea', label: label('message'), hint: hint('message') });
    fields.push(sw(a('newline'), 'newline'), select(a('level'), 'log_level', literal(['Info', 'Warn', 'Error'])));
    return [{ key: 'printf', title: section('printf_action'), fields }];
  }
  if (type === RtuNodeType.act_set_var) {
    return [
      {
        key: 'set_var',
        title: section('set_var_action'),
        fields: [{ path: a('var_name'), kind: 'text', label: label('target_var_name'), hint: hint('target_var_name') }, select(a('op'), 'operation', opt('set_var', ['set', 'add', 'sub']))],
      },
      { key: 'source', title: section('write_value'), fields: valueFields(params, a('source')) },
    ];
  }
  if (type === RtuNodeType.if_condition) {
    const out: ParamSection[] = [
      { key: 'if', title: section('if_condition'), fields: [select(a('op'), 'compare_op', compareOptions(comparesForValueType(v('left.value_type'))), 'if_compare_op')] },
      { key: 'left', title: section('left_value'), fields: valueFields(params, a('left')) },
      { key: 'right', title: section('right_value'), fields: valueFields(params, a('right')) },
    ];
    if (isRange(v('op'))) out.push({ key: 'right2', title: section('second_right_value'), fields: valueFields(params, a('right2')) });
    return out;
  }
  return [];
}

/** Every section of the node type's dialog for the current params. */
export function paramSections(type: number, params: Params): ParamSection[] {
  const triggers = triggerSections(type, params);
  if (triggers.length) return [{ key: 'chain', title: section('chain'), fields: [num('chain.max_runs', 'max_runs', { min: 0 })] }, ...triggers];
  return actionSections(type, params);
}

/** Whether the node type takes a template field list (in template mode) or a segment list (segments mode). */
export const usesTemplateSlots = (type: number, params: Params) =>
  (isUartTxNode(type) || type === RtuNodeType.act_lorawan_tx || type === RtuNodeType.printf) && at(params, 'action.payload_mode') === 2;
export const usesSegments = (type: number, params: Params) => type === RtuNodeType.act_script_collect && at(params, 'action.result_mode') === 2;

/** Writes a value at a dotted path of the record, creating records on the way. */
export function setAtPath(params: Params, path: string, value: unknown): void {
  const keys = path.split('.');
  let target = params;
  for (const key of keys.slice(0, -1)) {
    if (!target[key] || typeof target[key] !== 'object') target[key] = {};
    target = target[key] as Params;
  }
  target[keys[keys.length - 1]] = value;
}

export { at as valueAtPath };
