// The link tests of one engine. In the LoRaWAN test the device sends an uplink and reports the
// signal of the network's answer; in the script (packet) test a DTU or RTU runs its enabled serial
// scripts once and reports what it sent and received on each. One test runs at a time, any other
// foreground operation cancels it, and after a LoRaWAN test a guard keeps late results out. Both
// end with result frames: the device's acknowledgement of the request alone proves nothing. A DTU
// collecting in combined rounds runs one test round of its committed plan and reports the data.

import { toHexText, utf8Encode } from './bytes';
import type { TimerHandle } from './clock';
import { scriptLinkTestStatus } from './codecs/linkTest';
import type { ScriptLinkTestItemState } from './codecs/linkTest';
import { Command } from './commands';
import { CLEARED_PIPELINE_SETTLE_MS, singleFrame } from './commandQueue';
import { scriptSlotCount, supportsDtuRound, supportsDtuRoundProtocol } from './deviceProfiles';
import { readDtuRoundPlan, runDtuRoundTest } from './dtuRoundSessions';
import { EnginePart } from './engineContext';
import { LinkTest, LorawanLinkTest, ScriptLinkTest, ScriptLinkTestItem, ScriptPort } from './generated/recordTypes';
import type { DtuRoundResult, ProtocolParam } from './generated/recordTypes';
import { lorawanLinkTestRequest, scriptLinkTestRequest } from './operations';
import { PT_STATE_BUSY } from './replyErrors';

export type LinkTestKind = 'lorawan' | 'script';

/** A busy device is asked again after this pause. */
export const LINK_TEST_BUSY_RETRY_DELAY_MS = 700;
/** The whole LoRaWAN test, busy retry included; past it the test fails locally. */
export const LORAWAN_LINK_TEST_TIMEOUT_MS = 12000;
/** One attempt's wait for the result (uplink, the network's answer, the report back); below the whole test's limit. */
const LORAWAN_LINK_TEST_ATTEMPT_TIMEOUT_MS = 9000;
/** After a LoRaWAN test, how long a result still arriving counts as stale rather than as the next test's. */
export const LORAWAN_LINK_TEST_STALE_REPLY_GUARD_MS = 3000;

// The script test's time-out: max(MIN, k × (ATTEMPT_LIMIT × (wait_delay + SEND_GAP) + 500) + GUARD)
// for k enabled scripts: each script is tried up to ATTEMPT_LIMIT times, each try the serial wait of
// the device's port plus the gap between sends; GUARD lets the last report arrive.
export const SCRIPT_LINK_TEST_ATTEMPT_LIMIT = 2;
export const SCRIPT_LINK_TEST_SEND_GAP_MS = 80;
export const SCRIPT_LINK_TEST_GUARD_MS = 3000;
export const SCRIPT_LINK_TEST_MIN_TIMEOUT_MS = 12000;

/** How long a link test waits for the queue run it cut short to end (a heartbeat tick, as for any foreground operation). */
const LINK_TEST_IDLE_WAIT_MS = 2400;

export class LinkTests extends EnginePart<'queue' | 'heartbeat' | 'lifecycle' | 'receive' | 'sessions'> {
  active_link_test: LinkTestKind | null = null;
  lorawan_link_test_timer: TimerHandle | null = null;
  script_link_test_timer: TimerHandle | null = null;
  lorawan_link_test_quarantine_until = 0;

  isAnyLinkTestActive(): boolean {
    return this.active_link_test !== null;
  }

  /**
   * A test is still waiting for its outcome. Between its start and its first report, and between
   * its outcome and the end of its queue run, the pages cannot see it running; a test asked for
   * then waits for it in the operation queue instead of being dropped.
   */
  private activeTestRunning(): boolean {
    const kind = this.active_link_test;
    return kind !== null && this.linkTestRecord()[kind].status === 'testing';
  }

  /** True while a LoRaWAN test runs and the guard of the one before has passed. */
  canAcceptLorawanLinkTestResult(): boolean {
    return this.active_link_test === 'lorawan' && this.ctx.clock.now() >= this.lorawan_link_test_quarantine_until;
  }

  /** The script slots taking part in the running script test, fixed when it starts. */
  script_link_test_slots: number[] = [];

  /** A running script test has an answer for every script taking part. */
  isScriptLinkTestFinished(): boolean {
    if (this.active_link_test !== 'script' || this.script_link_test_slots.length === 0) return false;
    const items = this.scriptItems();
    return this.script_link_test_slots.every((slot) => items[slot]?.status === 'success' || items[slot]?.status === 'failed');
  }

  async prepareLinkTestQueue(label: string): Promise<void> {
    const { queue } = this.parts;
    queue.clear_pipeline();
    if (!(await queue.wait_for_idle(LINK_TEST_IDLE_WAIT_MS))) throw new Error(`${label}等待旧队列结束超时`);
    await this.ctx.delay(CLEARED_PIPELINE_SETTLE_MS);
  }

  clearLinkTestTimers(): void {
    const { clock } = this.ctx;
    if (this.lorawan_link_test_timer) clock.clearTimer(this.lorawan_link_test_timer);
    if (this.script_link_test_timer) clock.clearTimer(this.script_link_test_timer);
    this.lorawan_link_test_timer = null;
    this.script_link_test_timer = null;
  }

  /** A foreground operation ends a running link test; late LoRaWAN results stay quarantined. */
  cancelActiveLinkTest(): void {
    const kind = this.active_link_test;
    if (!kind) return;
    this.clearLinkTestTimers();
    this.active_link_test = null;
    const link_test = this.linkTestRecord();
    if (kind === 'lorawan') {
      link_test.lorawan.status = 'canceled';
      this.startStaleReplyGuard();
    } else {
      link_test.script.status = 'canceled';
    }
    this.ctx.notifyParamChange();
    this.parts.queue.clear_pipeline();
  }

  private startStaleReplyGuard(): void {
    this.lorawan_link_test_quarantine_until = this.ctx.clock.now() + LORAWAN_LINK_TEST_STALE_REPLY_GUARD_MS;
  }

  /** The link test record, created where a replaced model lacks it. */
  private linkTestRecord(): LinkTest {
    const param = this.state.protocol_param as ProtocolParam & { link_test?: LinkTest };
    if (!param.link_test) param.link_test = new LinkTest();
    if (!param.link_test.lorawan) param.link_test.lorawan = new LorawanLinkTest({ status: 'idle' });
    if (!param.link_test.script) param.link_test.script = new ScriptLinkTest({ status: 'idle' });
    return param.link_test;
  }

  private scriptItems(): ScriptLinkTestItemState[] {
    const test = this.linkTestRecord().script;
    if (!Array.isArray(test.items)) test.items = [];
    return test.items as ScriptLinkTestItemState[];
  }

  updateLorawanLinkTest(patch: Partial<LorawanLinkTest>): void {
    Object.assign(this.linkTestRecord().lorawan, patch);
    this.ctx.notifyParamChange();
  }

  updateScriptLinkTest(patch: Partial<ScriptLinkTest>): void {
    Object.assign(this.linkTestRecord().script, patch);
    this.ctx.notifyParamChange();
  }

  /** Forgets both tests: timers, the running mark and the results. */
  reset_link_test(): void {
    this.clearLinkTestTimers();
    this.active_link_test = null;
    this.script_link_test_slots = [];
    this.state.protocol_param.link_test = new LinkTest({
      lorawan: new LorawanLinkTest({ status: 'idle' }),
      script: new ScriptLinkTest({ status: 'idle' }),
    });
    this.ctx.notifyParamChange();
  }

  /** Ends a LoRaWAN test as failed; answers that still come are stale for the guard time. */
  private failLorawanLinkTest(): void {
    this.updateLorawanLinkTest({ status: 'failed', updated_at: this.ctx.clock.now() });
    this.startStaleReplyGuard();
  }

  /**
   * The device sends an uplink and reports the signal of the network's answer. A busy device is
   * tried once more (`busyRetries` 1); the result lands in `link_test.lorawan`.
   */
  lorawan_link_test(busyRetries = 1, fromStartupSequence = false): Promise<boolean> {
    const { ctx, state, parts } = this;
    const { logger, clock } = ctx;
    if (this.activeTestRunning()) {
      logger.warn('已有链路测试正在执行，忽略本次 LoRaWAN 链路测试');
      return Promise.resolve(false);
    }
    return parts.lifecycle.runProtocolOperation(
      async () => {
        if (this.active_link_test) return false;
        this.active_link_test = 'lorawan';
        const heartbeatRan = parts.heartbeat.heart_timer_handler !== null;
        parts.heartbeat.stop_heartbeat();
        const label = 'LoRaWAN链路测试';
        const cancelled = () => this.active_link_test !== 'lorawan';
        try {
          await this.prepareLinkTestQueue(label);
          if (cancelled() || state.protocol_terminated) return false;
          this.updateLorawanLinkTest({ status: 'testing', rssi: 0, snr: 0, sf: 0, updated_at: clock.now() });
          const guard = this.lorawan_link_test_quarantine_until - clock.now();
          if (guard > 0) {
            logger.info(`LoRaWAN链路测试等待旧回包隔离窗: ${guard}ms`);
            await ctx.delay(guard);
            if (cancelled()) return false;
          }
          this.lorawan_link_test_quarantine_until = 0;
          const limit = LORAWAN_LINK_TEST_TIMEOUT_MS;
          this.lorawan_link_test_timer = clock.setTimer(() => {
            this.lorawan_link_test_timer = null;
            if (this.active_link_test !== 'lorawan') return;
            logger.warn(`LoRaWAN链路测试本地超时: ${limit}ms`);
            this.failLorawanLinkTest();
            parts.queue.clear_pipeline();
          }, limit);

          const retries = Math.min(1, Math.max(0, Math.trunc(Number(busyRetries)) || 0));
          for (let attempt = 0; attempt <= retries; attempt++) {
            state.last_reply_error = null;
            const frame = singleFrame(lorawanLinkTestRequest());
            parts.queue.push_command({
              buff: frame.buff,
              sent_command: [Command.Test],
              description: [label],
              timeout_ms: LORAWAN_LINK_TEST_ATTEMPT_TIMEOUT_MS,
              max_retries: 0,
              reply_matcher: { kind: 'lorawan-link-test', cmd: Command.Test },
            });
            const ok = await parts.queue.process_queue({ silent: true });
            if (cancelled()) {
              logger.info('LoRaWAN链路测试已被前台操作取消');
              return false;
            }
            // Only a stored result is a success; the matcher lets nothing else end the wait.
            if (ok && state.protocol_param.link_test.lorawan.status === 'success') {
              this.startStaleReplyGuard();
              return true;
            }
            if (!parts.receive.is_reply_error(Command.Test, PT_STATE_BUSY) || attempt === retries) break;
            const pause = LINK_TEST_BUSY_RETRY_DELAY_MS;
            logger.warn(`LoRaWAN链路测试忙，${pause}ms 后重试 (${attempt + 1}/${retries})`);
            await ctx.delay(pause);
          }
          this.failLorawanLinkTest();
          return false;
        } finally {
          if (this.lorawan_link_test_timer) clock.clearTimer(this.lorawan_link_test_timer);
          this.lorawan_link_test_timer = null;
          if (this.active_link_test === 'lorawan') this.active_link_test = null;
          if (heartbeatRan) parts.heartbeat.start_heartbeat();
        }
      },
      fromStartupSequence,
      true,
    );
  }

  /** The script slots a script test runs: from slot 1 (slot 0 is the heartbeat), open and not sent over LoRa. */
  enabledScriptSlots(): number[] {
    const param = this.state.protocol_param;
    const scripts = Array.isArray(param.script) ? param.script : [];
    const count = scriptSlotCount(param.info.dev_type);
    const slots: number[] = [];
    for (let slot = 1; slot < count; slot++) {
      const script = scripts[slot];
      if (script?.is_open === true && Number(script.port ?? ScriptPort.RS485) !== ScriptPort.LORA) slots.push(slot);
    }
    return slots;
  }

  /** The whole test's limit: each script tried up to twice at the port's wait plus the send gap, then a guard for the last report. */
  scriptLinkTestTimeoutMs(enabled: number): number {
    const wait = Math.max(0, Number(this.state.protocol_param.uart?.wait_delay) || 0);
    const perScript = SCRIPT_LINK_TEST_ATTEMPT_LIMIT * (wait + SCRIPT_LINK_TEST_SEND_GAP_MS) + 500;
    return Math.max(SCRIPT_LINK_TEST_MIN_TIMEOUT_MS, Math.ceil(Math.max(1, enabled) * perScript + SCRIPT_LINK_TEST_GUARD_MS));
  }

  /** What a script item shows as sent before the device reports: its hex text, else its text as UTF-8. */
  private scriptSendText(slot: number): string {
    const script = this.state.protocol_param.script?.[slot];
    const hex = String(script?.hex ?? '').replace(/\s+/g, '').toLowerCase();
    return hex || toHexText(utf8Encode(String(script?.script ?? '')));
  }

  /**
   * Ends the items still open: each script taking part (or, with none, every item from slot 1)
   * that has not succeeded fails with `reason`; one already failed keeps its own unless forced.
   */
  finishScriptLinkTestTimeout(reason = 'no_response', forced = false): void {
    const now = this.ctx.clock.now();
    const items = this.scriptItems();
    const slots = this.script_link_test_slots.length > 0 ? this.script_link_test_slots : items.map((_, i) => i).filter((i) => i > 0);
    for (const slot of slots) {
      const item = items[slot];
      if (!item || item.status === 'success') continue;
      if (item.status === 'failed' && !forced) continue;
      Object.assign(item, { status: 'failed', reason, visible: true, updated_at: now });
    }
    const considered = items.filter((i) => i && (i.visible || !!i.send || !!i.recv));
    const allSucceeded = considered.length > 0 && considered.every((i) => i.status === 'success');
    this.updateScriptLinkTest({ status: allSucceeded ? 'success' : 'failed', updated_at: now });
  }

  /** After each script result: once every script taking part has answered, the test ends. */
  completeScriptLinkTestIfFinished(): void {
    if (!this.isScriptLinkTestFinished()) return;
    const { clock } = this.ctx;
    if (this.script_link_test_timer) clock.clearTimer(this.script_link_test_timer);
    this.script_link_test_timer = null;
    const items = this.scriptItems();
    const failed = this.script_link_test_slots.some((slot) => items[slot]?.status === 'failed');
    this.updateScriptLinkTest({ status: failed ? 'failed' : 'success' });
  }

  /**
   * The device runs each enabled script once and reports what it sent and received on each; the
   * items land in `link_test.script`. True when every script got an answer.
   */
  script_link_test(): Promise<boolean> {
    const { ctx, state, parts } = this;
    const { logger, clock } = ctx;
    const param = state.protocol_param;
    // A combined collection plan uses the test command for its own rounds.
    if (Number(param.dtu_round?.mode) === 1) return Promise.resolve(false);
    if (supportsDtuRoundProtocol(param) && !supportsDtuRound(param)) return Promise.resolve(false);
    if (this.activeTestRunning()) {
      logger.warn('已有链路测试正在执行，忽略本次脚本/报文链路测试');
      return Promise.resolve(false);
    }
    return parts.lifecycle.runProtocolOperation(
      async () => {
        if (this.active_link_test) return false;
        this.active_link_test = 'script';
        const heartbeatRan = parts.heartbeat.heart_timer_handler !== null;
        parts.heartbeat.stop_heartbeat();
        const label = '脚本/报文链路测试';
        const cancelled = () => this.active_link_test !== 'script';
        try {
          await this.prepareLinkTestQueue(label);
          if (cancelled() || state.protocol_terminated) return false;
          const slots = this.enabledScriptSlots();
          this.script_link_test_slots = slots;
          const limit = this.scriptLinkTestTimeoutMs(slots.length);
          const now = clock.now();
          const items: ScriptLinkTestItemState[] = [];
          const last = slots.length > 0 ? slots[slots.length - 1] : -1;
          for (let i = 0; i <= last; i++) {
            const base = { recv: '', send: '', port: ScriptPort.RS485, status: 'idle', visible: false, updated_at: 0 };
            const item = new ScriptLinkTestItem(base) as ScriptLinkTestItemState;
            if (slots.includes(i)) {
              const script = state.protocol_param.script[i];
              Object.assign(item, { send: this.scriptSendText(i), port: Number(script?.port ?? ScriptPort.RS485), updated_at: now });
            }
            item.reason = '';
            items.push(item);
          }
          this.updateScriptLinkTest({ status: 'testing', items, updated_at: now });
          this.script_link_test_timer = clock.setTimer(() => {
            this.script_link_test_timer = null;
            if (this.active_link_test !== 'script') return;
            this.finishScriptLinkTestTimeout('no_response');
            parts.queue.clear_pipeline();
          }, limit);

          state.last_reply_error = null;
          const frame = singleFrame(scriptLinkTestRequest());
          parts.queue.push_command({
            buff: frame.buff,
            sent_command: [Command.Test],
            description: [label],
            timeout_ms: limit,
            max_retries: 0,
            reply_matcher: { kind: 'script-link-test', cmd: Command.Test },
          });
          const ok = await parts.queue.process_queue({ silent: true });
          if (cancelled()) {
            logger.info('脚本/报文链路测试已被前台操作取消');
            return false;
          }
          if (ok) return state.protocol_param.link_test.script.status === 'success';
          if (this.script_link_test_timer) clock.clearTimer(this.script_link_test_timer);
          this.script_link_test_timer = null;
          if (parts.receive.is_reply_error(Command.Test, PT_STATE_BUSY)) {
            logger.warn('脚本/报文链路测试终端忙，当前测试命令未执行');
            this.finishScriptLinkTestTimeout('busy', true);
            return false;
          }
          // Set by the receive path while the request was awaited.
          const refusal = state.last_reply_error as { command: number; code: number } | null;
          const refused = refusal?.command === Command.Test;
          this.finishScriptLinkTestTimeout(refused ? 'not_executed' : 'no_response', refused);
          return false;
        } finally {
          if (this.script_link_test_timer) clock.clearTimer(this.script_link_test_timer);
          this.script_link_test_timer = null;
          if (this.active_link_test === 'script') this.active_link_test = null;
          if (heartbeatRan) parts.heartbeat.start_heartbeat();
        }
      },
      false,
      true,
    );
  }

  /**
   * One test round of the committed collection plan, read afresh first; the executor's status is
   * published as it polls, the result at the end. It leaves a running link test alone.
   */
  dtu_round_test(kind = 0): Promise<DtuRoundResult> {
    const { ctx, state, parts } = this;
    return parts.lifecycle.runProtocolOperation(
      async () => {
        const param = state.protocol_param;
        if (!supportsDtuRound(param)) throw new Error('DTU round is unsupported');
        const heartbeatRan = await parts.heartbeat.suspendHeartbeatForForegroundOp();
        try {
          parts.queue.clear_pipeline();
          const request = parts.sessions.dtuRoundRequest;
          const caps = param.dtu_round_capabilities;
          param.dtu_round = await readDtuRoundPlan(request, caps);
          param.dtu_round_result.data = [];
          ctx.notifyParamChange();
          const result = await runDtuRoundTest(request, param.dtu_round, caps, kind, {
            now: () => ctx.clock.now(),
            delay: async (ms) => {
              await ctx.delay(ms);
              if (state.protocol_terminated) throw new Error('DTU test canceled');
            },
            onStatus: (status) => {
              param.dtu_round_status = status;
              ctx.notifyParamChange();
            },
          });
          param.dtu_round_result = result;
          ctx.notifyParamChange();
          return result;
        } finally {
          if (heartbeatRan) parts.heartbeat.start_heartbeat();
        }
      },
      false,
      true,
    );
  }
}
