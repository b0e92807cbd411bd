// The link tests of one engine. In the LoRaWAN test the device sends an uplink and reports the
// signal of the network's answer; one test runs at a time, any other foreground operation cancels
// it, and after it ends a guard keeps late results out. A DTU collecting in combined rounds runs one
// test round of its committed plan and reports the collected data. The script (packet) test is not
// run by this engine yet; its timing constants are kept here for it.

import type { TimerHandle } from './clock';
import { Command } from './commands';
import { CLEARED_PIPELINE_SETTLE_MS, singleFrame } from './commandQueue';
import { supportsDtuRound } from './deviceProfiles';
import { readDtuRoundPlan, runDtuRoundTest } from './dtuRoundSessions';
import { EnginePart } from './engineContext';
import type { DtuRoundResult, LorawanLinkTest } from './generated/recordTypes';
import { lorawanLinkTestRequest } from './operations';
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

  /** True while a LoRaWAN test runs and the guard of the one before has passed. */
  canAcceptLorawanLinkTestResult(): boolean {
    return this.active_link_test === 'lorawan' && this.ctx.clock.now() >= this.lorawan_link_test_quarantine_until;
  }

  /** Whether a script link test has its final answers; no test runs in this engine's own sessions. */
  isScriptLinkTestFinished(): boolean {
    return false;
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
    const { link_test } = this.state.protocol_param;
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

  private updateLorawanLinkTest(patch: Partial<LorawanLinkTest>): void {
    Object.assign(this.state.protocol_param.link_test.lorawan, patch);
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
    if (this.active_link_test) {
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
            if (ok) {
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
