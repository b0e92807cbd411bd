// C source for the RTU plug-in runtime ("user_task.h"), from a compiled rule program: one task that
// polls every trigger each 10 ms, one suspended task per enabled chain that the poll helpers wake,
// the trigger tables, template payload builders and the entry point. Only a subset of the program is
// supported (timer, analog and state triggers; number and boolean logic; UART 1 and 2); the rest is
// reported as issues, and any error gives no code.
import type { RtuIrBlob, RtuIrChain, RtuIrOp, RtuIrProgram, RtuIrValueRef } from '../generated/recordTypes';
import { RtuIrCompareOp, RtuIrOpKind, RtuIrTriggerEdge, RtuIrTriggerKind } from '../generated/recordTypes';
import type { RtuCompileResult, RtuIssue } from './compile';
import { MAX_SCRIPT_COLLECT_NODES, MAX_SCRIPT_RECV_BYTES } from './templates';

export interface RtuGenerateResult {
  code: string | null;
  issues: RtuIssue[];
}

const PAYLOAD_BUFFER_BYTES = 128;
const SCRIPT_RESULT_BYTES = 230;
const MAX_SCRIPT_SLOTS = 16;
const LORAWAN_MAX_PAYLOAD = 255;
const POLL_PERIOD_MS = 10;
const TASK_STACK = '4U';

// ---- literals ----

/** The value truncated to an integer (negative and non-finite as 0), with the U suffix. */
export function cUnsigned(value: number): string {
  return `${Number.isFinite(value) && value > 0 ? Math.trunc(value) : 0}U`;
}

/** Integral values with one decimal, others in their shortest round-trip form; non-finite as 0. */
export function cFloat(value: number): string {
  if (!Number.isFinite(value)) return '0.0f';
  if (Number.isInteger(value) && Math.abs(value) < 1e21) return `${value.toFixed(1)}f`;
  return `${String(value)}f`;
}

/**
 * A C string literal's contents. Besides the usual escapes, every byte outside printable ASCII
 * becomes a three-digit octal escape (so a digit after it is never taken in) and "?" is escaped so
 * that no trigraph can form: any text compiles as the same bytes.
 */
export function cStringContent(text: string): string {
  let out = '';
  for (const byte of new TextEncoder().encode(text)) {
    if (byte === 0x5c) out += '\\\\';
    else if (byte === 0x22) out += '\\"';
    else if (byte === 0x0d) out += '\\r';
    else if (byte === 0x0a) out += '\\n';
    else if (byte === 0x09) out += '\\t';
    else if (byte === 0x3f) out += '\\?';
    else if (byte >= 0x20 && byte < 0x7f) out += String.fromCharCode(byte);
    else out += `\\${byte.toString(8).padStart(3, '0')}`;
  }
  return out;
}

export function cByteList(bytes: readonly number[]): string {
  if (bytes.length === 0) return '0x00';
  return bytes.map((b) => `0x${b.toString(16).toUpperCase().padStart(2, '0')}`).join(', ');
}

const compareName = (code: number) => (RtuIrCompareOp[code] ? `RTU_IR_COMPARE_OP_${RtuIrCompareOp[code].toUpperCase()}` : cUnsigned(code));
const edgeName = (code: number) => (RtuIrTriggerEdge[code] ? `RTU_TRIGGER_EDGE_${RtuIrTriggerEdge[code].toUpperCase()}` : cUnsigned(code));

/** The pairs of hex digits of a text after every other character is dropped; null for an odd count. */
export function hexBytes(text: string): number[] | null {
  const digits = text.replace(/[^0-9a-fA-F]/g, '');
  if (digits.length % 2 !== 0) return null;
  const out: number[] = [];
  for (let i = 0; i < digits.length; i += 2) out.push(parseInt(digits.slice(i, i + 2), 16));
  return out;
}

const indent = (lines: readonly string[], spaces: number) => lines.map((l) => (l === '' ? '' : ' '.repeat(spaces) + l));
const failBlock = (message: string) => ['{', `    api->printf("${cStringContent(message)}\\r\\n");`, '    break;', '}'];
const falseBlock = ['{', '    return false;', '}'];

// ---- generation context ----

class Failure extends Error {}

class Context {
  readonly issues: RtuIssue[] = [];
  readonly blobs = new Map<number, RtuIrBlob>();
  readonly varSlot = new Map<number, number>();
  readonly resultIndex = new Map<number, number>();

  constructor(readonly program: RtuIrProgram) {
    for (const b of program.blobs) this.blobs.set(b.id, b);
    program.vars.forEach((v, i) => this.varSlot.set(v.id, i));
    const slots = new Set<number>();
    for (const chain of program.chains) for (const op of chain.ops) if (op.kind === RtuIrOpKind.script_collect && op.script_result_slot > 0) slots.add(op.script_result_slot);
    [...slots].sort((a, b) => a - b).forEach((slot, i) => this.resultIndex.set(slot, i));
  }

  get hasError(): boolean {
    return this.issues.some((i) => i.level === 'error');
  }

  report(level: RtuIssue['level'], message: string, chain?: number): void {
    const issue: RtuIssue = { level, message };
    if (chain !== undefined) issue.chain_index = chain;
    this.issues.push(issue);
  }

  // An error inside an expression or statement: reported, and the statement has no text.
  fail(message: string, chain: number): never {
    this.report('error', message, chain);
    throw new Failure(message);
  }

  varIndex(id: number, chain: number): number {
    const slot = this.varSlot.get(id);
    if (slot === undefined) this.fail(`变量 ${id} 不存在。`, chain);
    return slot;
  }

  // Fixed payload bytes of a send.
  payloadBytes(blobId: number, chain: number): number[] {
    const blob = this.blobs.get(blobId);
    if (!blob) this.fail('发送节点引用的 payload blob 不存在。', chain);
    if (blob.data_format !== 2) return [...new TextEncoder().encode(blob.data)];
    const bytes = hexBytes(blob.data);
    if (!bytes) this.fail('HEX 发送内容非法，必须是偶数字节的十六进制字符串。', chain);
    return bytes;
  }
}

// Which side of a condition or assignment a reference is on: its declared value type. The
// expression builders then refuse a reference whose kind cannot give that type.
const refType = (ref: RtuIrValueRef): number => ref.value_type;

function numberExpr(ctx: Context, ref: RtuIrValueRef, chain: number): string {
  if (ref.kind === 1) {
    if (ref.value_type !== 1) ctx.fail('当前代码生成器只支持 number 类型的 trigger_value 数值引用。', chain);
    return '_ctx.trigger_number';
  }
  if (ref.kind === 2) return `g_var_slots[${ctx.varIndex(ref.var_id, chain)}].number_value`;
  if (ref.kind === 3) return cFloat(ref.number_value);
  return ctx.fail('当前代码生成器只支持 number 类型的条件/赋值表达式。', chain);
}

function boolExpr(ctx: Context, ref: RtuIrValueRef, chain: number): string {
  if (ref.kind === 1) {
    if (ref.value_type !== 2) ctx.fail('当前代码生成器只支持 boolean 类型的 trigger_value 布尔引用。', chain);
    return '(_ctx.trigger_bool != 0U)';
  }
  if (ref.kind === 2) return `g_var_slots[${ctx.varIndex(ref.var_id, chain)}].bool_value`;
  if (ref.kind === 4) return ref.bool_value ? 'true' : 'false';
  return ctx.fail('当前代码生成器只支持 boolean 类型的条件表达式。', chain);
}

// ---- per chain ----

interface ChainParts {
  chain: RtuIrChain;
  runtime: number;
  triggerCfg: string[];
  pulses: string[][];
  buffers: string[][];
  builders: string[][];
  poller: string[];
  task: string[];
}

function triggerConfig(chain: RtuIrChain): { cfg: string[]; helper: string; names: [string, string] } {
  const c = chain.id;
  const t = chain.trigger;
  if (t.kind === RtuIrTriggerKind.timer) {
    return {
      helper: 'rtu_poll_timer_chain',
      names: [`g_chain_timer_cfg_${c}`, `g_chain_timer_state_${c}`],
      cfg: [
        `/* Chain ${c}: timer trigger config. */`,
        `static const rtu_timer_trigger_cfg_t g_chain_timer_cfg_${c} =`,
        '{',
        `    .period_ms = ${cUnsigned(t.period_ms)},`,
        `    .start_delay_ms = ${cUnsigned(t.start_delay_ms)},`,
        `    .run_on_boot = ${t.run_on_boot ? '1U' : '0U'},`,
        '};',
        `static rtu_timer_trigger_state_t g_chain_timer_state_${c} = {0};`,
      ],
    };
  }
  if (t.kind === RtuIrTriggerKind.analog) {
    const voltage = t.source_kind === 2;
    return {
      helper: 'rtu_poll_analog_chain',
      names: [`g_chain_analog_cfg_${c}`, `g_chain_analog_state_${c}`],
      cfg: [
        `/* Chain ${c}: analog trigger config, unit is ${voltage ? 'mV' : 'uA'}. */`,
        `static const rtu_analog_trigger_cfg_t g_chain_analog_cfg_${c} =`,
        '{',
        `    .source = ${voltage ? 'RTU_TRIGGER_SOURCE_AV' : 'RTU_TRIGGER_SOURCE_AI'},`,
        `    .source_index = ${cUnsigned(t.source_index)},`,
        `    .compare = ${compareName(t.compare)},`,
        `    .threshold1 = ${cFloat(t.threshold1)},`,
        `    .threshold2 = ${cFloat(t.threshold2)},`,
        `    .hysteresis = ${cFloat(t.hysteresis)},`,
        `    .debounce_ms = ${cUnsigned(t.debounce_ms)},`,
        '};',
        `static rtu_analog_trigger_state_t g_chain_analog_state_${c} = {0};`,
      ],
    };
  }
  return {
    helper: 'rtu_poll_state_chain',
    names: [`g_chain_state_cfg_${c}`, `g_chain_state_state_${c}`],
    cfg: [
      `/* Chain ${c}: state trigger config. */`,
      `static const rtu_state_trigger_cfg_t g_chain_state_cfg_${c} =`,
      '{',
      `    .source = ${t.source_kind === 4 ? 'RTU_STATE_TRIGGER_SOURCE_RELAY' : 'RTU_STATE_TRIGGER_SOURCE_DI'},`,
      `    .source_index = ${cUnsigned(t.source_index)},`,
      `    .edge = ${edgeName(t.edge)},`,
      `    .debounce_ms = ${cUnsigned(t.debounce_ms)},`,
      `    .hold_ms = ${cUnsigned(t.hold_ms)},`,
      '};',
      `static rtu_state_trigger_state_t g_chain_state_state_${c} = {0};`,
    ],
  };
}

const POLLER_COMMENT: Record<number, string> = {
  [RtuIrTriggerKind.timer]: 'timer trigger polling.',
  [RtuIrTriggerKind.analog]: 'analog trigger polling, actual trigger decision is handled by the device helper.',
  [RtuIrTriggerKind.state]: 'state trigger polling.',
};

function payloadBuilder(ctx: Context, op: RtuIrOp, c: number, k: number): string[] {
  const blob = ctx.blobs.get(op.template_blob_id);
  if (!blob) ctx.fail(`链路 ${c} 的模板构包配置不存在。`, c);
  let fields: unknown;
  try {
    fields = JSON.parse(blob.data);
  } catch {
    fields = undefined;
  }
  if (!Array.isArray(fields)) ctx.fail('模板构包配置解析失败，当前模板 JSON 非法。', c);
  const body: string[] = [];
  fields.forEach((field, i) => {
    const n = i + 1;
    const entry = (typeof field === 'object' && field !== null ? field : {}) as { source?: unknown; custom_hex?: unknown };
    const source = typeof entry.source === 'number' ? entry.source : -1;
    const lines: string[] = [];
    if (source === 1) {
      const bytes = hexBytes(typeof entry.custom_hex === 'string' ? entry.custom_hex : '');
      if (!bytes) ctx.fail(`链路 ${c} 的模板字段 ${n} 固定字节不是合法 HEX。`, c);
      if (bytes.length === 0) return;
      lines.push(`/* field ${n}: 固定字节段。 */`, `if (!rtu_payload_append_bytes(out, cap, &len, (const uint8_t[]){ ${cByteList(bytes)} }, ${cUnsigned(bytes.length)}))`, ...falseBlock);
    } else if (source >= 2 && source <= 9) {
      const voltage = source >= 6;
      const m = voltage ? source - 5 : source - 1;
      lines.push(
        voltage ? `/* field ${n}: 电压 ${m}，固定编码为 4 字节 u32，单位 mV。 */` : `/* field ${n}: 电流 ${m}，固定编码为 4 字节 u32，单位 uA。 */`,
        `if (!api->${voltage ? 'av_get_mv' : 'ai_get_ua'}(${m}U, &sample))`,
        ...falseBlock,
        'if (!rtu_payload_append_u32_be(out, cap, &len, rtu_payload_round_to_u32(sample)))',
        ...falseBlock,
      );
    } else if (source === 10) {
      lines.push('/* field ' + n + ': 4 路继电器状态位图，固定 1 字节，bit0~bit3 对应继电器 1~4。 */', 'relay_mask = 0U;');
      for (let m = 1; m <= 4; m++) {
        lines.push(`if (!api->relay_get(${m}U, &relay_state)) { return false; }`, `relay_mask |= relay_state ? 0x0${1 << (m - 1)}U : 0x00U;`);
      }
      lines.push('if (!rtu_payload_append_u8(out, cap, &len, relay_mask))', ...falseBlock);
    } else if (source >= 11 && source <= 26) {
      const m = source - 10;
      const index = ctx.resultIndex.get(m);
      if (index === undefined) ctx.fail(`链路 ${c} 的模板字段 ${n} 引用了脚本槽 ${m}，但当前没有脚本节点写入这个槽。`, c);
      lines.push(
        `/* field ${n}: 追加脚本槽 ${m} 的有效字节。 */`,
        `if (g_script_result_valid[${index}] != 0U && g_script_result_len[${index}] > 0U)`,
        '{',
        `    if (!rtu_payload_append_bytes(out, cap, &len, g_script_result_data[${index}], g_script_result_len[${index}]))`,
        '    {',
        '        return false;',
        '    }',
        '}',
      );
    } else {
      ctx.fail(`链路 ${c} 的模板字段 ${n} 来源暂不支持。`, c);
    }
    body.push('', ...indent(lines, 4));
  });
  return [
    `static bool rtu_build_payload_chain_${c}_${k}(uint8_t* out, uint16_t cap, uint16_t* out_len, float trigger_number, uint8_t trigger_bool)`,
    '{',
    '    uint16_t len = 0U;',
    '    float sample = 0.0f;',
    '    bool relay_state = false;',
    '    uint8_t relay_mask = 0U;',
    '',
    '    if (out == NULL || out_len == NULL)',
    '    {',
    '        return false;',
    '    }',
    '',
    '    *out_len = 0U;',
    ...body,
    '',
    '    *out_len = len;',
    '    return true;',
    '}',
  ];
}

function buildCall(c: number, k: number, failure: string): string[] {
  return [
    `uint16_t payload_len_${k} = 0U;`,
    `if (!rtu_build_payload_chain_${c}_${k}(g_payload_buffer_${c}_${k}, sizeof(g_payload_buffer_${c}_${k}), &payload_len_${k}, _ctx.trigger_number, _ctx.trigger_bool))`,
    ...failBlock(failure),
  ];
}

function opStatements(ctx: Context, op: RtuIrOp, parts: ChainParts, k: number): string[] {
  const c = parts.chain.id;
  const r = parts.runtime;
  switch (op.kind) {
    case RtuIrOpKind.if_condition: {
      if (op.compare === RtuIrCompareOp.delta) ctx.fail('if_condition 当前不支持 delta 比较，请改用普通数值比较。', c);
      const lt = refType(op.left);
      const rt = refType(op.right);
      if (lt === 1 && rt === 1) {
        const right2 = op.compare === RtuIrCompareOp.between || op.compare === RtuIrCompareOp.outside ? numberExpr(ctx, op.right2, c) : '0.0f';
        return [
          `if (!api->rtu_compare_number(${compareName(op.compare)}, ${numberExpr(ctx, op.left, c)}, ${numberExpr(ctx, op.right, c)}, ${right2}))`,
          '{',
          '    break;',
          '}',
        ];
      }
      if (lt === 2 && rt === 2) {
        if (op.compare !== RtuIrCompareOp.eq && op.compare !== RtuIrCompareOp.ne) ctx.fail('布尔条件目前只支持 eq / ne。', c);
        const sign = op.compare === RtuIrCompareOp.eq ? '==' : '!=';
        return [`if (!(${boolExpr(ctx, op.left, c)} ${sign} ${boolExpr(ctx, op.right, c)}))`, '{', '    break;', '}'];
      }
      return ctx.fail('当前代码生成器仅支持 number/bool 条件判断。', c);
    }
    case RtuIrOpKind.set_var: {
      const i = ctx.varIndex(op.var_id, c);
      const slot = `g_var_slots[${i}]`;
      const st = refType(op.source);
      if (st === 1) {
        const x = numberExpr(ctx, op.source, c);
        if (op.set_var_op === 2 || op.set_var_op === 3) {
          return [`${slot}.number_value ${op.set_var_op === 2 ? '+=' : '-='} ${x};`, `${slot}.bool_value = ${slot}.number_value != 0.0f;`];
        }
        return [`${slot}.number_value = ${x};`, `${slot}.bool_value = (${x}) != 0.0f;`];
      }
      if (st === 2) {
        const b = boolExpr(ctx, op.source, c);
        if (op.set_var_op !== 1) ctx.fail('布尔变量目前只支持 set。', c);
        return [`${slot}.bool_value = ${b};`, `${slot}.number_value = ${b} ? 1.0f : 0.0f;`];
      }
      return ctx.fail('当前代码生成器仅支持 number/bool 变量。', c);
    }
    case RtuIrOpKind.relay_ctrl: {
      const m = op.relay_index;
      const fail = (what: string) => failBlock(`chain ${c}: relay ${m} ${what} failed`);
      if (op.relay_action === 1) return [`if (!api->relay_set(${m}U, true))`, ...fail('on')];
      if (op.relay_action === 2) return [`if (!api->relay_set(${m}U, false))`, ...fail('off')];
      if (op.relay_action === 3) return [`if (!api->relay_toggle(${m}U))`, ...fail('toggle')];
      if (op.relay_action === 4 && op.exec_mode === 2) {
        return [
          `if (!api->rtu_relay_pulse_async_start(&g_chain_async_relay_pulse_${c}_${k}, &g_chain_runtime[${r}], ${m}U, ${cUnsigned(op.pulse_ms)}))`,
          ...fail('async pulse start'),
        ];
      }
      return [
        `if (!api->relay_set(${m}U, true))`,
        ...fail('pulse start'),
        `task_sleep(${cUnsigned(op.pulse_ms)});`,
        `if (!api->relay_set(${m}U, false))`,
        ...fail('pulse end'),
      ];
    }
    case RtuIrOpKind.uart_tx: {
      if (op.port !== 1 && op.port !== 2) ctx.fail(`当前终端 API 仅支持 UART1/UART2 发送，UART${op.port} 暂不支持。`, c);
      const send = `uart${op.port}_send`;
      if (op.payload_mode === 2) {
        return [...buildCall(c, k, `chain ${c}: uart${op.port} payload build failed`), `api->${send}(g_payload_buffer_${c}_${k}, payload_len_${k});`];
      }
      const bytes = ctx.payloadBytes(op.payload_blob_id, c);
      return [
        `static const uint8_t payload_${c}_${k}[] = { ${cByteList(bytes)} };`,
        `api->${send}((uint8_t*)payload_${c}_${k}, ${cUnsigned(bytes.length)});`,
      ];
    }
    case RtuIrOpKind.lorawan_tx: {
      const confirmed = op.confirmed ? 'true' : 'false';
      if (op.payload_mode === 2) {
        return [
          ...buildCall(c, k, `chain ${c}: lorawan payload build failed`),
          `if (payload_len_${k} > ${LORAWAN_MAX_PAYLOAD}U)`,
          ...failBlock(`chain ${c}: lorawan payload too long`),
          `if (!api->lorawan_send(g_payload_buffer_${c}_${k}, (uint8_t)payload_len_${k}, ${cUnsigned(op.fport)}, ${confirmed}))`,
          ...failBlock(`chain ${c}: lorawan send failed`),
        ];
      }
      const bytes = ctx.payloadBytes(op.payload_blob_id, c);
      if (bytes.length > LORAWAN_MAX_PAYLOAD) ctx.fail(`链路 ${c} 的固定 LoRaWAN 载荷超过 255 字节。`, c);
      return [
        `static const uint8_t payload_${c}_${k}[] = { ${cByteList(bytes)} };`,
        `if (!api->lorawan_send((uint8_t*)payload_${c}_${k}, ${cUnsigned(bytes.length)}, ${cUnsigned(op.fport)}, ${confirmed}))`,
        ...failBlock(`chain ${c}: lorawan send failed`),
      ];
    }
    case RtuIrOpKind.script_collect: {
      const i = ctx.resultIndex.get(op.script_result_slot);
      if (i === undefined) ctx.fail(`链路 ${c} 的脚本采集节点引用了无效脚本槽 ${op.script_result_slot}。`, c);
      return [
        `/* 脚本采集预留位：未来终端接入脚本执行 API 后，把脚本 ${op.script_slot} 的结果写入脚本槽 ${op.script_result_slot}，最大接收长度 ${op.script_max_recv_bytes} 字节。 */`,
        `g_script_result_valid[${i}] = 0U;`,
        `g_script_result_len[${i}] = 0U;`,
      ];
    }
    case RtuIrOpKind.delay:
      return [op.delay_mode === 2 ? `task_sleep_until(${cUnsigned(op.delay_ms)});` : `task_sleep(${cUnsigned(op.delay_ms)});`];
    case RtuIrOpKind.log: {
      if (op.payload_mode === 2) {
        return [
          ...buildCall(c, k, `chain ${c}: print payload build failed`),
          `for (uint16_t print_index_${k} = 0U; print_index_${k} < payload_len_${k}; ++print_index_${k})`,
          '{',
          `    api->printf("%02X", g_payload_buffer_${c}_${k}[print_index_${k}]);`,
          '}',
          op.newline ? 'api->printf("%s", "\\r\\n");' : 'api->printf("%s", "");',
        ];
      }
      const blob = ctx.blobs.get(op.message_blob_id);
      if (!blob) ctx.fail(`日志 blob ${op.message_blob_id} 不存在。`, c);
      if (blob.data_format !== 1) ctx.fail('当前代码生成器仅支持 ASCII 文本日志。', c);
      return [`api->printf("%s", "${cStringContent(op.newline ? `${blob.data}\r\n` : blob.data)}");`];
    }
    default:
      return ctx.fail(`当前代码生成器暂不支持动作 ${op.kind}。`, c);
  }
}

function chainParts(ctx: Context, chain: RtuIrChain, runtime: number): ChainParts {
  const c = chain.id;
  const r = runtime;
  const cfg = triggerConfig(chain);
  const parts: ChainParts = { chain, runtime, triggerCfg: cfg.cfg, pulses: [], buffers: [], builders: [], poller: [], task: [] };
  const statements: string[] = [];
  chain.ops.forEach((op, k) => {
    if (op.kind === RtuIrOpKind.relay_ctrl && op.relay_action === 4 && op.exec_mode === 2) {
      parts.pulses.push([`/* Chain ${c}: async relay pulse runtime for op ${k}. */`, `static rtu_async_relay_pulse_t g_chain_async_relay_pulse_${c}_${k} = {0};`]);
    }
    const templated = op.payload_mode === 2 && (op.kind === RtuIrOpKind.uart_tx || op.kind === RtuIrOpKind.lorawan_tx || op.kind === RtuIrOpKind.log);
    try {
      if (templated) {
        parts.builders.push(payloadBuilder(ctx, op, c, k));
        parts.buffers.push([`/* Chain ${c}: template payload buffer for op ${k}. */`, `static uint8_t g_payload_buffer_${c}_${k}[${PAYLOAD_BUFFER_BYTES}];`]);
      }
      const lines = opStatements(ctx, op, parts, k);
      if (statements.length > 0) statements.push('');
      statements.push(...lines);
    } catch (e) {
      if (!(e instanceof Failure)) throw e;
    }
  });
  parts.poller = [
    `/* Chain ${c}: ${POLLER_COMMENT[chain.trigger.kind]} */`,
    `PLUGIN static void poll_trigger_chain_${c}(uint32_t now_ms)`,
    '{',
    `    rtu_trigger_poll_result_t poll = api->${cfg.helper}(&g_chain_runtime[${r}], now_ms, ${cUnsigned(chain.max_runs)}, &g_task_id_chain_${c}, &${cfg.names[0]}, &${cfg.names[1]});`,
    '',
    '    if (poll == RTU_TRIGGER_POLL_ERROR)',
    '    {',
    '        return;',
    '    }',
    '}',
  ];
  const runLimit =
    chain.max_runs > 0
      ? [`        if (g_chain_runtime[${r}].run_count >= ${cUnsigned(chain.max_runs)})`, '        {', `            g_chain_runtime[${r}].disabled = 1U;`, '        }']
      : [];
  parts.task = [
    `/* Chain ${c}: execution task, only runs after the trigger task wakes it. */`,
    `PLUGIN static void task_loop_chain_${c}(void)`,
    '{',
    '    task_start(',
    '        float trigger_number;',
    '        uint8_t trigger_bool;',
    '    );',
    '',
    '    for(;;)',
    '    {',
    `        _ctx.trigger_number = g_chain_runtime[${r}].trigger_number;`,
    `        _ctx.trigger_bool = g_chain_runtime[${r}].trigger_bool;`,
    '',
    '        do',
    '        {',
    ...indent(statements, 12),
    '        } while (0);',
    '',
    `        while (g_chain_runtime[${r}].async_pending > 0U)`,
    '        {',
    `            task_sleep(${POLL_PERIOD_MS}U);`,
    '        }',
    '',
    `        g_chain_runtime[${r}].run_count++;`,
    ...runLimit,
    `        g_chain_runtime[${r}].busy = 0U;`,
    '        task_suspend(NULL);',
    '    }',
    '',
    '    task_end();',
    '}',
  ];
  return parts;
}

// ---- checks and layout ----

function check(ctx: Context, chains: readonly RtuIrChain[]): void {
  const all = ctx.program.chains.flatMap((ch) => ch.ops.filter((op) => op.kind === RtuIrOpKind.script_collect));
  if (all.length > MAX_SCRIPT_COLLECT_NODES) ctx.report('error', `脚本采集节点最多允许 ${MAX_SCRIPT_COLLECT_NODES} 个，当前已超出限制。`);
  if (ctx.resultIndex.size > MAX_SCRIPT_SLOTS) ctx.report('error', `脚本槽最多允许 ${MAX_SCRIPT_SLOTS} 个，当前超出限制。`);
  const claimed = new Map<number, number>();
  for (const chain of chains) {
    const c = chain.id;
    const kind = chain.trigger.kind;
    if (kind !== RtuIrTriggerKind.timer && kind !== RtuIrTriggerKind.analog && kind !== RtuIrTriggerKind.state) {
      ctx.report('error', `当前代码生成器暂不支持触发源 ${RtuIrTriggerKind[kind] ?? kind}。`, c);
    }
    if (kind === RtuIrTriggerKind.timer && chain.trigger.jitter_ms > 0) {
      ctx.report('warn', '当前代码生成器暂未实现 timer jitter，生成代码时会忽略该参数。', c);
    }
    for (const op of chain.ops) {
      if (!RtuIrOpKind[op.kind]) ctx.report('error', `当前代码生成器暂不支持动作 ${op.kind}。`, c);
      if (op.kind === RtuIrOpKind.script_collect) {
        if (op.script_max_recv_bytes < 1 || op.script_max_recv_bytes > MAX_SCRIPT_RECV_BYTES) {
          ctx.report('error', `脚本节点最大接收长度必须在 1~${MAX_SCRIPT_RECV_BYTES} 字节之间。`, c);
        }
        if (op.script_result_slot < 1 || op.script_result_slot > MAX_SCRIPT_SLOTS) {
          ctx.report('error', `脚本槽编号必须在 1~${MAX_SCRIPT_SLOTS} 之间。`, c);
        } else if ((claimed.get(op.script_result_slot) ?? c) !== c) {
          ctx.report('error', `脚本槽 ${op.script_result_slot} 已被其他脚本节点占用。一个脚本节点固定对应一个唯一脚本槽。`, c);
        } else {
          claimed.set(op.script_result_slot, c);
        }
        ctx.report('warn', '脚本采集节点当前仅预留脚本槽与发送模板联动，终端脚本执行 API 尚未接入。', c);
      }
      if (op.kind === RtuIrOpKind.log && op.payload_mode !== 2 && ctx.blobs.get(op.message_blob_id)?.data_format === 2) {
        ctx.report('error', '当前代码生成器仅支持 ASCII 文本日志。', c);
      }
    }
  }
}

const PAYLOAD_HELPERS: readonly string[] = [
  '/* 模板构包公共 helper：把多个字段按顺序拼成原始二进制 payload。 */',
  'static uint32_t rtu_payload_round_to_u32(float value)',
  '{',
  '    if (value <= 0.0f)',
  '    {',
  '        return 0U;',
  '    }',
  '    return (uint32_t)(value + 0.5f);',
  '}',
  '',
  'static bool rtu_payload_append_u8(uint8_t* out, uint16_t cap, uint16_t* len, uint8_t value)',
  '{',
  '    if (out == NULL || len == NULL || *len + 1U > cap)',
  '    {',
  '        return false;',
  '    }',
  '    out[*len] = value;',
  '    *len += 1U;',
  '    return true;',
  '}',
  '',
  'static bool rtu_payload_append_bytes(uint8_t* out, uint16_t cap, uint16_t* len, const uint8_t* data, uint16_t size)',
  '{',
  '    if (out == NULL || len == NULL || data == NULL || *len + size > cap)',
  '    {',
  '        return false;',
  '    }',
  '    for (uint16_t i = 0U; i < size; ++i)',
  '    {',
  '        out[*len + i] = data[i];',
  '    }',
  '    *len += size;',
  '    return true;',
  '}',
  '',
  ...([
    ['u16', 'be', 2],
    ['u16', 'le', 2],
    ['u32', 'be', 4],
    ['u32', 'le', 4],
  ] as const).flatMap(([width, order, count]) => {
    const shifts = Array.from({ length: count }, (_, i) => 8 * (count - 1 - i));
    const byteLines = (order === 'be' ? shifts : [...shifts].reverse()).map(
      (shift, i) => `    bytes[${i}] = (uint8_t)(${shift === 0 ? 'value' : `(value >> ${shift})`} & 0xFFU);`,
    );
    return [
      `static bool rtu_payload_append_${width}_${order}(uint8_t* out, uint16_t cap, uint16_t* len, ${width === 'u16' ? 'uint16_t' : 'uint32_t'} value)`,
      '{',
      `    uint8_t bytes[${count}];`,
      ...byteLines,
      `    return rtu_payload_append_bytes(out, cap, len, bytes, ${count}U);`,
      '}',
      '',
    ];
  }),
];

function spawnBlock(call: string): string[] {
  return [
    `    rc = ${call};`,
    '    if (rc != TASK_OK)',
    '    {',
    '        api->printf("task spawn err %d\\r\\n", rc);',
    // The runtime must learn that the plug-in did not start: its tasks are not all there.
    '        return rc;',
    '    }',
    '',
  ];
}

function layout(ctx: Context, parts: readonly ChainParts[]): string {
  const lines: string[] = ['#include "user_task.h"', '', 'static rtu_api_t* api = NULL;', 'static task_t g_task_id_trigger = 0U;'];
  for (const p of parts) lines.push(`static task_t g_task_id_chain_${p.chain.id} = 0U;`);
  if (parts.length) lines.push('');
  lines.push('typedef struct', '{', '    float number_value;', '    bool bool_value;', '} rtu_var_slot_t;');
  const slots = ctx.resultIndex.size;
  if (slots > 0) {
    lines.push(
      '',
      '/* 脚本采集结果槽：一个脚本节点对应一个脚本槽，槽内记录有效长度。 */',
      `static uint8_t g_script_result_valid[${slots}];`,
      `static uint16_t g_script_result_len[${slots}];`,
      `static uint8_t g_script_result_data[${slots}][${SCRIPT_RESULT_BYTES}];`,
    );
  }
  lines.push('');
  if (parts.some((p) => p.builders.length > 0)) lines.push(...PAYLOAD_HELPERS, '');
  lines.push(
    '',
    `static rtu_var_slot_t g_var_slots[${Math.max(1, ctx.program.vars.length)}];`,
    `static rtu_chain_runtime_t g_chain_runtime[${Math.max(1, parts.length)}];`,
    '',
  );
  // Each list in order; an empty line after every item keeps items and lists apart alike.
  const lists: string[][][] = [
    parts.filter((p) => p.chain.trigger.kind === RtuIrTriggerKind.timer).map((p) => p.triggerCfg),
    parts.filter((p) => p.chain.trigger.kind === RtuIrTriggerKind.analog).map((p) => p.triggerCfg),
    parts.filter((p) => p.chain.trigger.kind === RtuIrTriggerKind.state).map((p) => p.triggerCfg),
    parts.flatMap((p) => p.pulses),
    parts.flatMap((p) => p.buffers),
    parts.flatMap((p) => p.builders),
    parts.map((p) => p.poller),
  ];
  for (const list of lists) for (const item of list) lines.push(...item, '');
  if (parts.length) {
    lines.push(
      `/* Unified trigger task: processes timer callbacks and polls trigger sources every ${POLL_PERIOD_MS}ms. */`,
      'PLUGIN static void task_loop_triggers(void)',
      '{',
      '    task_start();',
      '',
      '    for(;;)',
      '    {',
      '        api->rtu_timer_process();',
      '',
      '        uint32_t now_ms = api->now_ms();',
      '',
      ...parts.map((p) => `        poll_trigger_chain_${p.chain.id}(now_ms);`),
      '',
      `        task_sleep(${POLL_PERIOD_MS}U);`,
      '    }',
      '',
      '    task_end();',
      '}',
      '',
    );
  }
  lines.push('');
  for (const p of parts) lines.push(...p.task, '');
  lines.push(
    'PLUGIN_ENTRY int Init(uint32_t api_addr)',
    '{',
    '    int rc = TASK_ERR_CTX;',
    '    api = (rtu_api_t*)(uintptr_t)api_addr;',
    '    if (api == NULL)',
    '    {',
    '        return -2;',
    '    }',
    '',
    '    api->printf("plugin init\\r\\n");',
  );
  for (const p of parts) lines.push(...spawnBlock(`api->task_spawn(&g_task_id_chain_${p.chain.id}, task_loop_chain_${p.chain.id}, ${TASK_STACK}, TASK_STATE_SUSPENDED)`));
  if (parts.length) lines.push(...spawnBlock(`api->task_spawn(&g_task_id_trigger, task_loop_triggers, ${TASK_STACK}, TASK_STATE_READY)`));
  lines.push('    return TASK_OK;', '}', '', 'PLUGIN void funcEnd(void) { return; }');
  const collapsed = lines.filter((line, i) => line !== '' || lines[i - 1] !== '');
  return `${collapsed.join('\n').trim()}\n`;
}

/** The C source of a compiled program, or no code (with the reasons) when it cannot be generated. */
export function generateRtuPluginC(compiled: RtuCompileResult): RtuGenerateResult {
  const program = compiled.program;
  if (!program || compiled.issues.some((i) => i.level === 'error')) return { code: null, issues: [...compiled.issues] };
  const ctx = new Context(program);
  const enabled = program.chains.filter((ch) => ch.enabled);
  check(ctx, enabled);
  if (ctx.hasError) return { code: null, issues: [...compiled.issues, ...ctx.issues] };
  const parts = enabled.map((chain, runtime) => chainParts(ctx, chain, runtime));
  if (ctx.hasError) return { code: null, issues: [...compiled.issues, ...ctx.issues] };
  return { code: layout(ctx, parts), issues: [...compiled.issues, ...ctx.issues] };
}
