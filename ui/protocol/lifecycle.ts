// The lifecycle of one engine: the serialised run of every device operation, the stop on link
// loss or request, and the hand-over of the link to an exclusive transfer (firmware upgrade) and
// back. Each stop moves the version counters, so that work started before it ends without effect.

import { EnginePart } from './engineContext';
import { LORAWAN_LINK_TEST_STALE_REPLY_GUARD_MS } from './linkTests';
import { OPERATION_CANCELLED } from './operationQueue';

/** Disconnect notices of all engines of the page are at least this far apart, so links dropping together give one. */
const LINK_LOST_NOTICE_SPACING_MS = 1500;
const LINK_LOST_NOTICE_MS = 2000;
const DISCONNECT_KEY = 'common.disconnect';
/** At its turn an operation waits this long for a queue run still going (a heartbeat tick, or one a cancelled operation left). */
const OPERATION_IDLE_WAIT_MS = 15000;
const EXCLUSIVE_TRANSFER_IDLE_WAIT_MS = 15000;

/** Shared by every engine of the page, so that links dropping together give one notice. */
let lastLinkLostNoticeAt = 0;

export class Lifecycle extends EnginePart<'operations' | 'queue' | 'heartbeat' | 'linkTests'> {

  /**
   * Runs a device operation behind the ones before it. A foreground operation cancels the post-read
   * start-up sequence and a running link test; work queued before a terminate or hand-over fails.
   */
  runProtocolOperation<T>(operation: () => Promise<T>, fromStartupSequence = false, keepLinkTest = false): Promise<T> {
    const { state, parts } = this;
    const lifecycle = state.heartbeat_lifecycle_version;
    const startup = state.post_read_startup_version;
    if (!fromStartupSequence) {
      if (state.post_read_startup_active_version !== null) state.heartbeat_resume_pending = true;
      state.post_read_startup_version += 1;
      if (!keepLinkTest) parts.linkTests.cancelActiveLinkTest();
    }
    const checkCancelled = () => {
      if (
        lifecycle !== state.heartbeat_lifecycle_version ||
        state.exclusive_transfer_pending ||
        state.incomingSuspended ||
        (fromStartupSequence && startup !== state.post_read_startup_version)
      ) {
        throw new Error(OPERATION_CANCELLED);
      }
    };
    return parts.operations.run(async () => {
      try {
        checkCancelled();
        if (!(await parts.queue.wait_for_idle(OPERATION_IDLE_WAIT_MS))) throw new Error('protocol queue busy');
        checkCancelled();
        if (keepLinkTest && state.protocol_terminated) throw new Error('protocol terminated');
        return await operation();
      } finally {
        if (state.heartbeat_resume_pending) {
          state.heartbeat_resume_pending = false;
          parts.heartbeat.start_heartbeat();
        }
      }
    });
  }

  onLinkLost(): void {
    const { ctx } = this;
    const text = ctx.translated(DISCONNECT_KEY) ?? '当前设备未连接';
    const now = ctx.clock.now();
    if (now - lastLinkLostNoticeAt > LINK_LOST_NOTICE_SPACING_MS) {
      lastLinkLostNoticeAt = now;
      ctx.notify?.warning(text, LINK_LOST_NOTICE_MS);
    }
    ctx.logger.warn(text);
    this.terminate();
  }

  /** Ends the lifecycle the queued operations and the start-up sequence belong to. */
  private supersedeQueuedWork(): void {
    const { state } = this;
    state.heartbeat_lifecycle_version += 1;
    state.post_read_startup_version += 1;
    state.post_read_startup_active_version = null;
  }

  /** Stops everything: on link loss, before a disconnect, after heartbeat loss and for a hand-over. */
  terminate(): void {
    const { state, parts } = this;
    state.protocol_terminated = true;
    this.supersedeQueuedWork();
    parts.linkTests.clearLinkTestTimers();
    parts.linkTests.active_link_test = null;
    parts.heartbeat.stop_heartbeat();
    parts.heartbeat.heartbeat_miss_count = 0;
    parts.queue.clear_pipeline();
    parts.operations.cancelPending();
    state.heartbeat_resume_pending = false;
    this.ctx.notifyStateChange({ is_busy: false });
  }

  /** Takes the link from the engine for a transfer that owns every byte until the resume. */
  async prepareExclusiveTransfer(timeout_ms = EXCLUSIVE_TRANSFER_IDLE_WAIT_MS): Promise<void> {
    const { parts } = this;
    const lorawanTestActive = parts.linkTests.active_link_test === 'lorawan';
    this.state.exclusive_transfer_pending = true;
    parts.operations.cancelPending();
    this.supersedeQueuedWork();
    parts.heartbeat.stop_heartbeat();
    parts.linkTests.clearLinkTestTimers();
    if (!(await parts.queue.wait_for_idle(timeout_ms))) throw new Error(`等待当前协议任务结束超时: ${timeout_ms}ms`);
    if (lorawanTestActive) {
      // The device may still answer the test; let that answer pass before the transfer starts.
      const guard = LORAWAN_LINK_TEST_STALE_REPLY_GUARD_MS;
      this.ctx.logger.info(`等待终端 LoRaWAN 测试结束: ${guard}ms`);
      await this.ctx.delay(guard);
    }
    parts.linkTests.active_link_test = null;
  }

  suspendIncomingFrames(): void {
    const { parts } = this;
    this.state.incomingSuspended = true;
    parts.operations.cancelPending();
    this.supersedeQueuedWork();
    parts.heartbeat.stop_heartbeat();
    parts.queue.clear_pipeline();
  }

  resumeIncomingFrames(): void {
    const { state } = this;
    state.protocol_terminated = false;
    state.exclusive_transfer_pending = false;
    state.incomingSuspended = false;
    this.parts.heartbeat.start_heartbeat();
  }
}
