import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, describe, expect, it } from 'vitest';
import { RtuNodeType as N } from '../generated/recordTypes';
import type { RtuIrOpKind, RtuIrProgram } from '../generated/recordTypes';
import { compileFlow, type RtuCompileResult } from './compile';
import { cFloat, cStringContent, cUnsigned, generateRtuPluginC } from './cGenerator';
import { semanticView } from './semantic';
import { flowBuilder, type FlowBuilder } from './testing/flowBuilder';

const HERE = dirname(fileURLToPath(import.meta.url));
const GOLDEN = join(HERE, 'testing', 'golden');
const work = mkdtempSync(join(tmpdir(), 'rtu-c-'));
copyFileSync(join(HERE, 'testing', 'user_task_stub.h'), join(work, 'user_task.h'));
afterAll(() => rmSync(work, { recursive: true, force: true }));

// -std=c11 turns trigraphs on, so a "??=" that was not escaped would change the text.
function syntaxCheck(name: string, code: string, extra: string[] = []) {
  const file = join(work, `${name}.c`);
  writeFileSync(file, code);
  const run = spawnSync('gcc', ['-std=c11', '-fsyntax-only', '-Wall', '-Werror', ...extra, '-I', work, file], { encoding: 'utf8' });
  return run.status === 0 ? '' : run.stderr;
}

const build = (f: FlowBuilder): RtuCompileResult => compileFlow(f.graph.nodes, f.graph.edges);
const generate = (f: FlowBuilder) => generateRtuPluginC(build(f));

const HEAD_ONLY_C = `#include "user_task.h"

static rtu_api_t* api = NULL;
static task_t g_task_id_trigger = 0U;
typedef struct
{
    float number_value;
    bool bool_value;
} rtu_var_slot_t;

static rtu_var_slot_t g_var_slots[1];
static rtu_chain_runtime_t g_chain_runtime[1];

PLUGIN_ENTRY int Init(uint32_t api_addr)
{
    int rc = TASK_ERR_CTX;
    api = (rtu_api_t*)(uintptr_t)api_addr;
    if (api == NULL)
    {
        return -2;
    }

    api->printf("plugin init\\r\\n");
    return TASK_OK;
}

PLUGIN void funcEnd(void) { return; }
`;

describe('the head-only program', () => {
  const f = flowBuilder();
  const compiled = build(f);

  it('has the empty semantic view and the bare plug-in', () => {
    expect(semanticView(compiled.program)).toBe('{\n  "version": 1,\n  "vars": [],\n  "blobs": [],\n  "chains": []\n}');
    const out = generateRtuPluginC(compiled);
    expect(out).toEqual({ code: HEAD_ONLY_C, issues: [] });
    // Without chains nothing reads rc; that warning is the only one.
    expect(syntaxCheck('head_only', out.code!, ['-Wno-unused-variable'])).toBe('');
  });

  it('is the same when every chain is disabled', () => {
    const g = flowBuilder();
    g.chain([N.src_timer, { chain: { enabled: false } }], [N.act_relay1_ctrl]);
    expect(generate(g).code).toBe(HEAD_ONLY_C);
  });
});

// Programs that cover each trigger the generator supports and every operation it writes. A payload
// builder declares all its scratch variables, so the templates here read an analog and the relays
// for -Wall to stay quiet.
const GOLDEN_CASES: Array<[string, (f: FlowBuilder) => void]> = [
  [
    'timer_chain',
    (f) => {
      f.chain(
        [N.src_timer, { chain: { max_runs: 3 }, trigger: { period_ms: 5000, start_delay_ms: 250, run_on_boot: true } }],
        [N.act_relay1_ctrl, { action: { action: 4, pulse_ms: 300, exec_mode: 2 } }],
        [N.printf, { action: { message: 'tick', newline: true } }],
        [N.act_uart1_tx, { action: { payload_mode: 1, data_format: 1, payload: 'OK' } }],
        [N.act_uart2_tx, { action: { payload_mode: 2, template_slots: [{ source: 1, custom_hex: 'AA 55' }, { source: 2 }, { source: 10 }] } }],
        [N.delay, { action: { delay_ms: 2000, delay_mode: 2 } }],
      );
    },
  ],
  [
    'digital_input',
    (f) => {
      f.chain(
        [N.src_di1, { trigger: { edge: 1, debounce_ms: 20, hold_ms: 100 } }],
        [N.if_condition, { action: { left: { source: 3, value_type: 2 }, op: 5, right: { source: 1, value_type: 2, const_boolean: true } } }],
        [N.act_relay2_ctrl, { action: { action: 1 } }],
        [N.act_relay3_ctrl, { action: { action: 2 } }],
        [N.act_relay4_ctrl, { action: { action: 3 } }],
        [N.act_relay1_ctrl, { action: { action: 4, pulse_ms: 750, exec_mode: 1 } }],
        [N.act_set_var, { action: { var_name: 'door', op: 1, source: { source: 3, value_type: 2 } } }],
      );
      f.chain([N.src_relay2_state, { trigger: { edge: 5 } }], [N.printf, { action: { payload_mode: 2, newline: false, template_slots: [{ source: 10 }, { source: 6 }] } }]);
    },
  ],
  [
    'variables',
    (f) => {
      f.chain(
        [N.src_av1, { trigger: { compare_op: 7, threshold1: 1200.5, threshold2: 9000, hysteresis: 25, debounce_ms: 0 } }],
        [N.act_set_var, { action: { var_name: ' total ', op: 2, source: { source: 3, value_type: 1 } } }],
        [N.act_set_var, { action: { var_name: 'scaled', op: 1, source: { source: 2, var_name: 'total', value_type: 1 } } }],
        [N.act_set_var, { action: { var_name: 'total', op: 3, source: { source: 1, value_type: 1, const_number: 0.25 } } }],
        [N.if_condition, { action: { left: { source: 2, var_name: 'scaled', value_type: 1 }, op: 8, right: { source: 1, const_number: 10 }, right2: { source: 1, const_number: 1e-7 } } }],
        [N.act_lorawan_tx, { action: { fport: 10, confirmed: true, data_format: 2, payload: '01 02 0A' } }],
      );
      f.chain([N.src_ai2, { trigger: { compare_op: 3, threshold1: 4000 } }], [N.act_lorawan_tx, { action: { fport: 11, payload_mode: 2, template_slots: [{ source: 3 }, { source: 7 }, { source: 1, custom_hex: '' }, { source: 10 }] } }]);
    },
  ],
  [
    'script_slots',
    (f) => {
      f.chain([N.src_timer, { trigger: { period_ms: 60000 } }], [N.act_script_collect, { action: { max_recv_bytes: 64, timeout_ms: 3000 } }]);
      f.chain(
        [N.src_di2],
        [N.act_script_collect, { action: { result_mode: 2, extract_segments: [{ offset: 2, length: 4 }], failure_payload_hex: 'FF' } }],
        [N.act_uart1_tx, { action: { payload_mode: 2, template_slots: [{ source: 11 }, { source: 12 }, { source: 2 }, { source: 10 }] } }],
      );
    },
  ],
];

describe('golden plug-in sources', () => {
  it.each(GOLDEN_CASES)('%s', (name, fill) => {
    const f = flowBuilder();
    fill(f);
    const out = generate(f);
    expect(out.issues.filter((i) => i.level === 'error')).toEqual([]);
    const code = out.code!;
    const file = join(GOLDEN, `${name}.c`);
    if (process.env.UPDATE_RTU_GOLDEN) writeFileSync(file, code);
    expect(code).toBe(readFileSync(file, 'utf8'));
    expect(syntaxCheck(name, code)).toBe('');
  });

  it('keeps the text shape: LF only, one LF at the end, no blank runs, blank lines empty', () => {
    for (const [, fill] of GOLDEN_CASES) {
      const f = flowBuilder();
      fill(f);
      const code = generate(f).code!;
      expect(code).not.toMatch(/\r/);
      expect(code.endsWith('\n') && !code.endsWith('\n\n')).toBe(true);
      expect(code).not.toMatch(/\n\n\n/);
      expect(code).not.toMatch(/\n[ \t]+\n/);
    }
  });

  it('keeps exactly one empty line between two operations of a chain', () => {
    const f = flowBuilder();
    f.chain([N.src_timer], [N.delay], [N.delay, { action: { delay_ms: 5 } }]);
    expect(generate(f).code).toContain('            task_sleep(1000U);\n\n            task_sleep(5U);\n        } while (0);');
  });
});

describe('what the generator refuses or warns about', () => {
  const program = (chains: RtuIrProgram['chains'], blobs: RtuIrProgram['blobs'] = []): RtuCompileResult => ({
    program: { version: 1, vars: [], blobs, chains },
    issues: [],
  });

  it.each<[string, (f: FlowBuilder) => void, string, 'error' | 'warn']>([
    ['a UART receive trigger', (f) => f.chain([N.src_uart1_rx]), '当前代码生成器暂不支持触发源 uart_rx。', 'error'],
    ['a LoRaWAN receive trigger', (f) => f.chain([N.src_lorawan_rx]), '当前代码生成器暂不支持触发源 lorawan_rx。', 'error'],
    ['a key trigger', (f) => f.chain([N.src_key_long]), '当前代码生成器暂不支持触发源 key。', 'error'],
    ['timer jitter', (f) => f.chain([N.src_timer, { trigger: { jitter_ms: 50 } }]), '当前代码生成器暂未实现 timer jitter，生成代码时会忽略该参数。', 'warn'],
    ['a UART 3 send', (f) => f.chain([N.src_timer], [N.act_uart3_tx, { action: { payload: 'x' } }]), '当前终端 API 仅支持 UART1/UART2 发送，UART3 暂不支持。', 'error'],
    ['an empty fixed UART payload', (f) => f.chain([N.src_timer], [N.act_uart1_tx]), '发送节点引用的 payload blob 不存在。', 'error'],
    ['odd HEX in a fixed send', (f) => f.chain([N.src_timer], [N.act_uart1_tx, { action: { data_format: 2, payload: 'ABC' } }]), 'HEX 发送内容非法，必须是偶数字节的十六进制字符串。', 'error'],
    ['an empty fixed message', (f) => f.chain([N.src_timer], [N.printf]), '日志 blob 0 不存在。', 'error'],
    ['odd HEX in a template field', (f) => f.chain([N.src_timer], [N.act_uart1_tx, { action: { payload_mode: 2, template_slots: [{ source: 1, custom_hex: 'ABC' }] } }]), '链路 1 的模板字段 1 固定字节不是合法 HEX。', 'error'],
    ['a template field of an unwritten script slot', (f) => f.chain([N.src_timer], [N.act_uart1_tx, { action: { payload_mode: 2, template_slots: [{ source: 13 }] } }]), '链路 1 的模板字段 1 引用了脚本槽 3，但当前没有脚本节点写入这个槽。', 'error'],
    ['a script collect node', (f) => f.chain([N.src_timer], [N.act_script_collect]), '脚本采集节点当前仅预留脚本槽与发送模板联动，终端脚本执行 API 尚未接入。', 'warn'],
    ['a delta condition', (f) => f.chain([N.src_ai1], [N.if_condition, { action: { op: 9, left: { source: 3 } } }]), 'if_condition 当前不支持 delta 比较，请改用普通数值比较。', 'error'],
    ['a boolean condition other than eq / ne', (f) => f.chain([N.src_timer], [N.if_condition, { action: { left: { source: 1, value_type: 2 }, op: 5, right: { source: 1, value_type: 2 } } }], [N.if_condition, { action: { left: { source: 1, value_type: 2 }, op: 6, right: { source: 1, value_type: 1 } } }]), '当前代码生成器仅支持 number/bool 条件判断。', 'error'],
    ['a text condition', (f) => f.chain([N.src_timer], [N.if_condition, { action: { left: { source: 1, value_type: 3, const_text: 'a' }, op: 5, right: { source: 1, value_type: 3, const_text: 'a' } } }]), '当前代码生成器仅支持 number/bool 条件判断。', 'error'],
    ['a boolean trigger value as the far end of a range', (f) => f.chain([N.src_di1], [N.if_condition, { action: { left: { source: 1 }, op: 7, right: { source: 1 }, right2: { source: 3 } } }]), '当前代码生成器只支持 number 类型的 trigger_value 数值引用。', 'error'],
    ['a text variable', (f) => f.chain([N.src_timer], [N.act_set_var, { action: { var_name: 't', source: { source: 1, value_type: 3, const_text: 'x' } } }]), '当前代码生成器仅支持 number/bool 变量。', 'error'],
  ])('%s', (_name, fill, message, level) => {
    const f = flowBuilder();
    fill(f);
    const compiled = build(f);
    expect(compiled.issues).toEqual([]);
    const out = generateRtuPluginC(compiled);
    expect(out.issues).toContainEqual({ level, message, chain_index: 1 });
    expect(out.code === null).toBe(level === 'error');
  });

  it('refuses a fixed LoRaWAN payload above 255 bytes and checks a template one on the device', () => {
    const f = flowBuilder();
    f.chain([N.src_timer], [N.act_lorawan_tx, { action: { data_format: 2, payload: 'AB'.repeat(256) } }]);
    expect(generate(f).issues).toContainEqual({ level: 'error', message: '链路 1 的固定 LoRaWAN 载荷超过 255 字节。', chain_index: 1 });
    const g = flowBuilder();
    g.chain([N.src_timer], [N.act_lorawan_tx, { action: { payload_mode: 2, template_slots: [{ source: 1, custom_hex: 'AB'.repeat(200) }] } }]);
    expect(generate(g).code).toContain('chain 1: lorawan payload too long');
  });

  it('refuses a script slot claimed by two chains, and names unknown variables', () => {
    const f = flowBuilder();
    f.chain([N.src_timer], [N.act_script_collect]);
    f.chain([N.src_timer], [N.act_script_collect]);
    const base = build(f);
    const chains = base.program!.chains;
    chains[1].ops[0].script_slot = chains[1].ops[0].script_result_slot = 1;
    expect(generateRtuPluginC(program(chains)).issues).toContainEqual({
      level: 'error',
      message: '脚本槽 1 已被其他脚本节点占用。一个脚本节点固定对应一个唯一脚本槽。',
      chain_index: 2,
    });
    chains[1].ops[0].kind = 8;
    chains[1].ops[0].var_id = 7;
    expect(generateRtuPluginC(program(chains)).issues).toContainEqual({ level: 'error', message: '变量 7 不存在。', chain_index: 2 });
  });

  // What the compiler never produces, but a program can hold: each check on its own.
  it.each<[string, (p: RtuIrProgram) => void, string]>([
    ['17 script collect operations', (p) => (p.chains[0].ops = Array.from({ length: 17 }, (_, i) => ({ ...p.chains[0].ops[0], kind: 5, script_slot: 1, script_result_slot: (i % 16) + 1, script_max_recv_bytes: 10 }))), '脚本采集节点最多允许 16 个，当前已超出限制。'],
    ['17 result slots', (p) => (p.chains[0].ops = Array.from({ length: 17 }, (_, i) => ({ ...p.chains[0].ops[0], kind: 5, script_result_slot: i + 1, script_max_recv_bytes: 10 }))), '脚本槽最多允许 16 个，当前超出限制。'],
    ['an operation kind outside the eight', (p) => (p.chains[0].ops[0].kind = 9 as RtuIrOpKind), '当前代码生成器暂不支持动作 9。'],
    ['max receive bytes of 0', (p) => Object.assign(p.chains[0].ops[0], { kind: 5, script_result_slot: 1, script_max_recv_bytes: 0 }), '脚本节点最大接收长度必须在 1~230 字节之间。'],
    ['result slot 17', (p) => Object.assign(p.chains[0].ops[0], { kind: 5, script_result_slot: 17, script_max_recv_bytes: 10 }), '脚本槽编号必须在 1~16 之间。'],
    ['a hex log message', (p) => (Object.assign(p.chains[0].ops[0], { kind: 7, payload_mode: 1, message_blob_id: 1 }), (p.blobs = [{ id: 1, data_format: 2, data: 'AA' }])), '当前代码生成器仅支持 ASCII 文本日志。'],
    ['a boolean greater-than', (p) => Object.assign(p.chains[0].ops[0], { kind: 1, compare: 1, left: { ...p.chains[0].ops[0].left, kind: 4, value_type: 2 }, right: { ...p.chains[0].ops[0].left, kind: 4, value_type: 2 } }), '布尔条件目前只支持 eq / ne。'],
    ['a text compared as a number', (p) => Object.assign(p.chains[0].ops[0], { kind: 1, compare: 1, left: { ...p.chains[0].ops[0].left, kind: 2, value_type: 1, var_id: 1 }, right: { ...p.chains[0].ops[0].left, kind: 5, value_type: 1 } }), '当前代码生成器只支持 number 类型的条件/赋值表达式。'],
    ['a text in a boolean condition', (p) => Object.assign(p.chains[0].ops[0], { kind: 1, compare: 5, left: { ...p.chains[0].ops[0].left, kind: 4, value_type: 2 }, right: { ...p.chains[0].ops[0].left, kind: 5, value_type: 2 } }), '当前代码生成器只支持 boolean 类型的条件表达式。'],
    ['a boolean add', (p) => Object.assign(p.chains[0].ops[0], { kind: 8, var_id: 1, set_var_op: 2, source: { ...p.chains[0].ops[0].left, kind: 4, value_type: 2 } }), '布尔变量目前只支持 set。'],
    ['a template without its blob', (p) => Object.assign(p.chains[0].ops[0], { kind: 3, port: 1, payload_mode: 2, template_blob_id: 0 }), '链路 1 的模板构包配置不存在。'],
    ['a template that is no JSON list', (p) => (Object.assign(p.chains[0].ops[0], { kind: 3, port: 1, payload_mode: 2, template_blob_id: 1 }), (p.blobs = [{ id: 1, data_format: 1, data: '{"source":1}' }])), '模板构包配置解析失败，当前模板 JSON 非法。'],
    ['a template field of an unknown source', (p) => (Object.assign(p.chains[0].ops[0], { kind: 3, port: 1, payload_mode: 2, template_blob_id: 1 }), (p.blobs = [{ id: 1, data_format: 1, data: '[{"source":27,"custom_hex":""}]' }])), '链路 1 的模板字段 1 来源暂不支持。'],
  ])('refuses %s', (_name, damage, message) => {
    const f = flowBuilder();
    f.chain([N.src_timer], [N.delay]);
    const program = build(f).program!;
    program.vars = [{ id: 1, name: 'v', value_type: 1 }];
    damage(program);
    const out = generateRtuPluginC({ program, issues: [] });
    expect(out.code).toBeNull();
    expect(out.issues.map((i) => i.message)).toContain(message);
  });

  it('gives no code and only the compile issues when compilation failed', () => {
    const f = flowBuilder();
    f.chain([N.src_timer], [N.if_condition]);
    const compiled = build(f);
    expect(compiled.program).toBeNull();
    expect(generateRtuPluginC(compiled)).toEqual({ code: null, issues: compiled.issues });
  });
});

describe('literals', () => {
  it.each([
    [5, '5.0f'],
    [-2, '-2.0f'],
    [0.1, '0.1f'],
    [1e-7, '1e-7f'],
    [Number.NaN, '0.0f'],
    [Number.POSITIVE_INFINITY, '0.0f'],
  ])('float %s is %s', (value, text) => expect(cFloat(value)).toBe(text));

  it.each([
    [3.9, '3U'],
    [-4, '0U'],
    [Number.NaN, '0U'],
  ])('unsigned %s is %s', (value, text) => expect(cUnsigned(value)).toBe(text));
});

describe('log texts in C strings', () => {
  const TEXT = '温度 "high" ??= \\ 100%\t\r\n€9';

  it('escapes every byte outside printable ASCII as octal and every question mark', () => {
    expect(cStringContent('a?"\\')).toBe('a\\?\\"\\\\');
    expect(cStringContent('é1')).toBe('\\303\\2511');
  });

  it('compiles to exactly the bytes of the text, trigraphs on', () => {
    const file = join(work, 'escape.c');
    writeFileSync(
      file,
      `#include <stdio.h>\nstatic const char text[] = "${cStringContent(TEXT)}";\n` +
        'int main(void) { for (size_t i = 0; i + 1 < sizeof text; ++i) printf("%02x", (unsigned char)text[i]); return 0; }\n',
    );
    const exe = join(work, 'escape');
    execFileSync('gcc', ['-std=c11', '-Wall', '-Werror', '-o', exe, file]);
    expect(execFileSync(exe, { encoding: 'utf8' })).toBe(Buffer.from(TEXT, 'utf8').toString('hex'));
  });

  it('puts a fixed log text with UTF-8, "??=" and a quote into the plug-in unchanged', () => {
    const f = flowBuilder();
    f.chain([N.src_timer], [N.printf, { action: { message: '报警 "??=" ok', newline: false } }]);
    const code = generate(f).code!;
    expect(code).toContain('api->printf("%s", "\\346\\212\\245\\350\\255\\246 \\"\\?\\?=\\" ok");');
    expect(syntaxCheck('log_text', code)).toBe('');
  });
});

describe('the entry point', () => {
  it('returns the spawn error when a task cannot be spawned', () => {
    const f = flowBuilder();
    f.chain([N.src_timer], [N.delay]);
    const code = generate(f).code!;
    const blocks = code.split('rc = api->task_spawn(').slice(1);
    expect(blocks).toHaveLength(2);
    for (const block of blocks) expect(block).toMatch(/^[^\n]*\n    if \(rc != TASK_OK\)\n    \{\n        api->printf\("task spawn err %d\\r\\n", rc\);\n        return rc;\n    \}/);
  });
});
