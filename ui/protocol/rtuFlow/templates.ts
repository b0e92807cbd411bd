// The node kinds of the RTU task-flow editor: one template per `RtuNodeType`, the default parameter
// record of each, and the editor-only codes the parameter records use beside the IR's own.
import { RtuNodeType } from '../generated/recordTypes';

export type RtuNodeRole = 'trigger' | 'action';
export type RtuNodeCategory = 'sources' | 'actions' | 'logic';
export type RtuIconColor = 'primary' | 'success' | 'info' | 'warning';

export interface RtuNodeTemplate {
  type: RtuNodeType;
  category: RtuNodeCategory;
  role: RtuNodeRole;
  icon: string;
  iconColor: RtuIconColor;
  /** Never offered in the node selector. */
  hidden: boolean;
  titleKey: string;
  subTextKey: string;
  /** UART 1 or 2: the node's texts name the device's label of that port. */
  uartPort?: 1 | 2;
}

// Codes of the value record's source and of the LoRaWAN receive FPort mode; the IR has no such field.
export const RtuValueSource = { Const: 1, Var: 2, TriggerValue: 3 } as const;
export const RtuFportMode = { Any: 1, Specific: 2 } as const;

/** Where a template payload field takes its bytes from. */
export const PayloadFieldSource = {
  ConstBytes: 1,
  Ai1: 2, Ai2: 3, Ai3: 4, Ai4: 5,
  Av1: 6, Av2: 7, Av3: 8, Av4: 9,
  RelayStateMask: 10,
  ScriptSlot1: 11,
  ScriptSlot16: 26,
} as const;

export const MAX_TRIGGER_RULES = 32;
export const MAX_ACTION_CHAIN_LENGTH = 8;
export const MAX_SCRIPT_COLLECT_NODES = 16;
export const MAX_TEMPLATE_SLOTS = 6;
export const MAX_EXTRACT_SEGMENTS = 4;
export const MAX_SCRIPT_RECV_BYTES = 230;

export const HEAD_NODE_ID = 'head_node';
export const HEAD_TITLE_KEY = 'desktop.rtuTool.nodeTemplates.head.name';
export const HEAD_SUBTEXT_KEY = 'desktop.rtuTool.nodeTemplates.head.description';

const NODE_KEY = 'desktop.rtuTool.nodeTemplates.nodes';

function template(type: RtuNodeType, category: RtuNodeCategory, icon: string, iconColor: RtuIconColor, hidden = false): RtuNodeTemplate {
  const name = RtuNodeType[type];
  const t: RtuNodeTemplate = {
    type,
    category,
    role: category === 'sources' ? 'trigger' : 'action',
    icon,
    iconColor,
    hidden,
    titleKey: `${NODE_KEY}.${name}.name`,
    subTextKey: `${NODE_KEY}.${name}.description`,
  };
  const port = /^(src|act)_uart([12])_(rx|tx)$/.exec(name);
  if (port) t.uartPort = Number(port[2]) as 1 | 2;
  return t;
}

const N = RtuNodeType;

/** Every template in node-type order. */
export const RTU_NODE_TEMPLATES: readonly RtuNodeTemplate[] = Object.freeze([
  template(N.src_timer, 'sources', 'schedule', 'primary'),
  ...[N.src_ai1, N.src_ai2, N.src_ai3, N.src_ai4].map((t, i) => template(t, 'sources', 'tune', 'primary', i >= 2)),
  ...[N.src_av1, N.src_av2, N.src_av3, N.src_av4].map((t, i) => template(t, 'sources', 'show_chart', 'primary', i >= 2)),
  ...[N.src_di1, N.src_di2, N.src_di3, N.src_di4].map((t) => template(t, 'sources', 'input', 'primary')),
  ...[N.src_uart1_rx, N.src_uart2_rx, N.src_uart3_rx, N.src_uart4_rx].map((t, i) => template(t, 'sources', 'usb', 'primary', i >= 2)),
  template(N.src_lorawan_rx, 'sources', 'settings_input_antenna', 'primary'),
  ...[N.src_relay1_state, N.src_relay2_state, N.src_relay3_state, N.src_relay4_state].map((t) => template(t, 'sources', 'toggle_on', 'primary')),
  template(N.src_key_short, 'sources', 'touch_app', 'primary', true),
  template(N.src_key_long, 'sources', 'touch_app', 'primary', true),
  ...[N.act_relay1_ctrl, N.act_relay2_ctrl, N.act_relay3_ctrl, N.act_relay4_ctrl].map((t) => template(t, 'actions', 'toggle_on', 'success')),
  ...[N.act_uart1_tx, N.act_uart2_tx, N.act_uart3_tx, N.act_uart4_tx].map((t, i) => template(t, 'actions', 'send', 'info', i >= 2)),
  template(N.act_lorawan_tx, 'actions', 'settings_input_antenna', 'info'),
  template(N.act_script_collect, 'actions', 'data_object', 'primary'),
  template(N.delay, 'actions', 'schedule', 'warning'),
  template(N.printf, 'actions', 'chat', 'success'),
  template(N.act_set_var, 'actions', 'tune', 'primary'),
  template(N.if_condition, 'logic', 'call_split', 'info'),
]);

export function getNodeTemplate(type: unknown): RtuNodeTemplate | undefined {
  return typeof type === 'number' ? RTU_NODE_TEMPLATES.find((t) => t.type === type) : undefined;
}

// ---- node type families ----

const between = (type: number, first: RtuNodeType, last: RtuNodeType) => type >= first && type <= last;
export const isAiNode = (t: number) => between(t, N.src_ai1, N.src_ai4);
export const isAvNode = (t: number) => between(t, N.src_av1, N.src_av4);
export const isDiNode = (t: number) => between(t, N.src_di1, N.src_di4);
export const isUartRxNode = (t: number) => between(t, N.src_uart1_rx, N.src_uart4_rx);
export const isRelayStateNode = (t: number) => between(t, N.src_relay1_state, N.src_relay4_state);
export const isKeyNode = (t: number) => t === N.src_key_short || t === N.src_key_long;
export const isRelayCtrlNode = (t: number) => between(t, N.act_relay1_ctrl, N.act_relay4_ctrl);
export const isUartTxNode = (t: number) => between(t, N.act_uart1_tx, N.act_uart4_tx);

/** Channel, port or relay number (1-4) of a numbered node type, else 0. */
export function nodeChannel(t: number): number {
  const firsts = [N.src_ai1, N.src_av1, N.src_di1, N.src_uart1_rx, N.src_relay1_state, N.act_relay1_ctrl, N.act_uart1_tx];
  for (const first of firsts) if (t >= first && t < first + 4) return t - first + 1;
  return 0;
}

// ---- parameter records ----

export interface RtuValueRecord {
  source: number;
  value_type: number;
  const_number: number;
  const_boolean: boolean;
  const_text: string;
  var_name: string;
}

export interface RtuTemplateSlot {
  source: number;
  custom_hex: string;
}

export interface RtuExtractSegment {
  offset: number;
  length: number;
}

export type RtuNodeParams = Record<string, unknown>;

export const newValueRecord = (source: number): RtuValueRecord => ({
  source,
  value_type: 1,
  const_number: 0,
  const_boolean: false,
  const_text: '',
  var_name: '',
});
export const newTemplateSlot = (): RtuTemplateSlot => ({ source: PayloadFieldSource.ConstBytes, custom_hex: '' });
export const newExtractSegment = (): RtuExtractSegment => ({ offset: 0, length: 1 });

const chainPart = () => ({ enabled: true, max_runs: 0 });

function triggerDefaults(t: number): Record<string, unknown> | undefined {
  if (t === N.src_timer) return { period_ms: 60000, start_delay_ms: 0, run_on_boot: false, jitter_ms: 0 };
  if (isAiNode(t) || isAvNode(t)) return { compare_op: 1, threshold1: 0, threshold2: 0, hysteresis: 0, debounce_ms: 100 };
  if (isDiNode(t) || isRelayStateNode(t)) return { edge: 3, debounce_ms: 50, hold_ms: 0 };
  if (isKeyNode(t)) return { debounce_ms: 50 };
  if (isUartRxNode(t)) {
    return { match_mode: 1, data_format: 1, pattern: '', frame_gap_ms: 30, min_bytes: 1, clear_buffer_after_match: false };
  }
  if (t === N.src_lorawan_rx) return { fport_mode: RtuFportMode.Any, fport: 1, match_mode: 1, data_format: 2, pattern: '' };
  return undefined;
}

function actionDefaults(t: number): Record<string, unknown> | undefined {
  if (isRelayCtrlNode(t)) return { action: 1, pulse_ms: 500, exec_mode: 1 };
  if (isUartTxNode(t)) return { payload_mode: 1, data_format: 1, payload: '', template_slots: [] };
  if (t === N.act_lorawan_tx) {
    return { payload_mode: 1, fport: 1, confirmed: false, data_format: 2, payload: '', template_slots: [] };
  }
  if (t === N.act_script_collect) {
    return { result_mode: 1, max_recv_bytes: MAX_SCRIPT_RECV_BYTES, timeout_ms: 10000, failure_payload_hex: '', extract_segments: [] };
  }
  if (t === N.delay) return { delay_ms: 1000, delay_mode: 1 };
  if (t === N.printf) return { payload_mode: 1, message: '', newline: true, level: 1, template_slots: [] };
  if (t === N.act_set_var) return { var_name: '', op: 1, source: newValueRecord(RtuValueSource.Const) };
  if (t === N.if_condition) {
    return {
      left: newValueRecord(RtuValueSource.TriggerValue),
      op: 1,
      right: newValueRecord(RtuValueSource.Const),
      right2: newValueRecord(RtuValueSource.Const),
    };
  }
  return undefined;
}

/** A new default parameter record of the node type (empty for an unknown type). */
export function defaultNodeParams(type: unknown): RtuNodeParams {
  if (typeof type !== 'number') return {};
  const trigger = triggerDefaults(type);
  if (trigger) return { chain: chainPart(), trigger };
  const action = actionDefaults(type);
  return action ? { action } : {};
}
