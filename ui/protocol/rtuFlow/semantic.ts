// The semantic view of a rule program: JSON with two-space indentation, enum values by member name,
// and per kind only the fields that kind uses. Null (the text) when compilation failed.
import {
  RtuIrCompareOp,
  RtuIrDataFormat,
  RtuIrDelayMode,
  RtuIrExecMode,
  RtuIrKeyKind,
  RtuIrLogLevel,
  RtuIrMatchMode,
  RtuIrOpKind,
  RtuIrPayloadMode,
  RtuIrRelayAction,
  RtuIrScriptResultMode,
  RtuIrSetVarOp,
  RtuIrTriggerEdge,
  RtuIrTriggerKind,
  RtuIrTriggerSourceKind,
  RtuIrValueRefKind,
  RtuIrValueType,
} from '../generated/recordTypes';
import type { RtuIrChain, RtuIrOp, RtuIrProgram, RtuIrTrigger, RtuIrValueRef } from '../generated/recordTypes';

type EnumTable = Record<number, string>;

/** The member name of a value, or the value in decimal as text when it names no member. */
export function enumName(table: EnumTable, value: number): string {
  const name = table[value];
  return typeof name === 'string' ? name : String(value);
}

const isRange = (compare: number) => compare === RtuIrCompareOp.between || compare === RtuIrCompareOp.outside;
const orDefault = (value: number, fallback: number) => (value === 0 ? fallback : value);
type Json = Record<string, unknown>;

function valueView(ref: RtuIrValueRef): Json {
  const kind = enumName(RtuIrValueRefKind, ref.kind);
  switch (ref.kind) {
    case RtuIrValueRefKind.trigger_value:
      return { kind, value_type: enumName(RtuIrValueType, ref.value_type) };
    case RtuIrValueRefKind.variable:
      return { kind, value_type: enumName(RtuIrValueType, ref.value_type), var_id: ref.var_id };
    case RtuIrValueRefKind.const_boolean:
      return { kind, value: ref.bool_value };
    case RtuIrValueRefKind.const_text:
      return { kind, blob_id: ref.blob_id };
    default:
      return { kind, value: ref.number_value };
  }
}

function triggerView(t: RtuIrTrigger): Json {
  const kind = enumName(RtuIrTriggerKind, t.kind);
  switch (t.kind) {
    case RtuIrTriggerKind.timer:
      return { kind, period_ms: t.period_ms, start_delay_ms: t.start_delay_ms, run_on_boot: t.run_on_boot, jitter_ms: t.jitter_ms };
    case RtuIrTriggerKind.analog: {
      const out: Json = {
        kind,
        source_kind: enumName(RtuIrTriggerSourceKind, t.source_kind),
        source_index: t.source_index,
        compare: enumName(RtuIrCompareOp, t.compare),
        threshold1: t.threshold1,
      };
      if (isRange(t.compare)) out.threshold2 = t.threshold2;
      return { ...out, hysteresis: t.hysteresis, debounce_ms: t.debounce_ms };
    }
    case RtuIrTriggerKind.state:
      return {
        kind,
        source_kind: enumName(RtuIrTriggerSourceKind, t.source_kind),
        source_index: t.source_index,
        edge: enumName(RtuIrTriggerEdge, t.edge),
        debounce_ms: t.debounce_ms,
        hold_ms: t.hold_ms,
      };
    case RtuIrTriggerKind.key:
      return { kind, key_kind: enumName(RtuIrKeyKind, t.key_kind), debounce_ms: t.debounce_ms };
    case RtuIrTriggerKind.uart_rx: {
      const out: Json = { kind, port: t.source_index, match_mode: enumName(RtuIrMatchMode, t.match_mode), data_format: enumName(RtuIrDataFormat, t.data_format) };
      if (t.pattern_blob_id > 0) out.pattern_blob_id = t.pattern_blob_id;
      return { ...out, frame_gap_ms: t.frame_gap_ms, min_bytes: t.min_bytes, clear_buffer_after_match: t.clear_buffer_after_match };
    }
    default: {
      const out: Json = { kind };
      if (t.fport_filter > 0) out.fport_filter = t.fport_filter;
      out.match_mode = enumName(RtuIrMatchMode, t.match_mode);
      out.data_format = enumName(RtuIrDataFormat, t.data_format);
      if (t.pattern_blob_id > 0) out.pattern_blob_id = t.pattern_blob_id;
      return out;
    }
  }
}

function payloadView(op: RtuIrOp): Json {
  return op.payload_mode === RtuIrPayloadMode.template
    ? { template_blob_id: op.template_blob_id }
    : { data_format: enumName(RtuIrDataFormat, op.data_format), payload_blob_id: op.payload_blob_id };
}

function opView(op: RtuIrOp): Json {
  const kind = enumName(RtuIrOpKind, op.kind);
  const payloadMode = enumName(RtuIrPayloadMode, orDefault(op.payload_mode, RtuIrPayloadMode.fixed));
  switch (op.kind) {
    case RtuIrOpKind.if_condition: {
      const out: Json = { kind, compare: enumName(RtuIrCompareOp, op.compare), left: valueView(op.left), right: valueView(op.right) };
      if (isRange(op.compare)) out.right2 = valueView(op.right2);
      return out;
    }
    case RtuIrOpKind.relay_ctrl: {
      const out: Json = { kind, relay_index: op.relay_index, relay_action: enumName(RtuIrRelayAction, op.relay_action) };
      if (op.relay_action === RtuIrRelayAction.pulse) {
        out.pulse_ms = op.pulse_ms;
        out.exec_mode = enumName(RtuIrExecMode, orDefault(op.exec_mode, RtuIrExecMode.Sync));
      }
      return out;
    }
    case RtuIrOpKind.uart_tx:
      return { kind, port: op.port, payload_mode: payloadMode, ...payloadView(op) };
    case RtuIrOpKind.lorawan_tx:
      return { kind, fport: op.fport, confirmed: op.confirmed, payload_mode: payloadMode, ...payloadView(op) };
    case RtuIrOpKind.script_collect: {
      const out: Json = {
        kind,
        script_slot: op.script_slot,
        script_result_mode: enumName(RtuIrScriptResultMode, orDefault(op.script_result_mode, RtuIrScriptResultMode.raw)),
        script_max_recv_bytes: op.script_max_recv_bytes,
      };
      if (op.script_extract_blob_id > 0) out.script_extract_blob_id = op.script_extract_blob_id;
      if (op.script_failure_blob_id > 0) out.script_failure_blob_id = op.script_failure_blob_id;
      return { ...out, timeout_ms: op.timeout_ms };
    }
    case RtuIrOpKind.delay:
      return { kind, delay_ms: op.delay_ms, delay_mode: enumName(RtuIrDelayMode, orDefault(op.delay_mode, RtuIrDelayMode.sleep)) };
    case RtuIrOpKind.log: {
      const out: Json = { kind, payload_mode: enumName(RtuIrPayloadMode, op.payload_mode), log_level: enumName(RtuIrLogLevel, op.log_level) };
      if (op.payload_mode === RtuIrPayloadMode.template) out.template_blob_id = op.template_blob_id;
      else out.message_blob_id = op.message_blob_id;
      return { ...out, newline: op.newline };
    }
    default:
      return { kind, var_id: op.var_id, set_var_op: enumName(RtuIrSetVarOp, op.set_var_op), source: valueView(op.source) };
  }
}

function chainView(chain: RtuIrChain): Json {
  return { id: chain.id, enabled: chain.enabled, max_runs: chain.max_runs, trigger: triggerView(chain.trigger), ops: chain.ops.map(opView) };
}

export function semanticView(program: RtuIrProgram | null): string {
  if (!program) return 'null';
  return JSON.stringify(
    {
      version: program.version,
      vars: program.vars.map((v) => ({ id: v.id, name: v.name, value_type: enumName(RtuIrValueType, v.value_type) })),
      blobs: program.blobs.map((b) => ({ id: b.id, data_format: enumName(RtuIrDataFormat, b.data_format), data: b.data })),
      chains: program.chains.map(chainView),
    },
    null,
    2,
  );
}
