// What every part of one engine is handed: the shared state, the collaborators (link adaptor, log,
// clock, texts, notices, codec registry) and the publishing of state, parameters and progress. The
// parts themselves reach each other through `EngineParts`, filled in once by `ProtocolManager`;
// each is an `EnginePart` that names the others it uses.

import { sleep } from './clock';
import type { EngineClock } from './clock';
import type { CommandHandlerRegistry } from './codecs';
import type { CommandQueue } from './commandQueue';
import type { DeviceOperations } from './deviceOperations';
import type { DeviceSessions } from './deviceSession';
import { EngineState } from './engineState';
import type { BuiltFrame } from './frame';
import type { DeviceState } from './generated/recordTypes';
import type { Heartbeat } from './heartbeat';
import type { Lifecycle } from './lifecycle';
import type { LinkTests } from './linkTests';
import type { OperationQueue } from './operationQueue';
import type { ReceivePath } from './receivePath';
import { getCommonTimeoutMs, getSensorRealtimeTimeoutMs } from './timeouts';
import type { TimeoutProfileName } from './timeouts';
import type { ProgressCallback, ProtocolLogger, ProtocolNotify, ProtocolTransport, Translate } from './transport';

export const errorText = (e: unknown): string => (e instanceof Error ? e.message : String(e));

/** The parts of one engine. Each part names the ones it uses and reaches them only when it runs. */
export interface EngineParts {
  readonly operations: OperationQueue;
  readonly queue: CommandQueue;
  readonly heartbeat: Heartbeat;
  readonly lifecycle: Lifecycle;
  readonly receive: ReceivePath;
  readonly linkTests: LinkTests;
  readonly sessions: DeviceSessions;
  readonly deviceOperations: DeviceOperations;
}

/** A part of one engine: the shared context and state, and the other parts it names in `K`. */
export abstract class EnginePart<K extends keyof EngineParts> {
  protected readonly state: EngineState;

  constructor(
    protected readonly ctx: EngineContext,
    protected readonly parts: Pick<EngineParts, K>,
  ) {
    this.state = ctx.state;
  }
}

export class EngineContext {
  readonly state = new EngineState();
  progress_callback: ProgressCallback | null = null;

  constructor(
    readonly transport: ProtocolTransport,
    readonly logger: ProtocolLogger,
    readonly clock: EngineClock,
    readonly registry: CommandHandlerRegistry,
    readonly translate?: Translate,
    readonly notify?: ProtocolNotify,
  ) {}

  delay(ms: number): Promise<void> {
    return sleep(this.clock, ms);
  }

  emit_progress(completed: number, total: number, description = ''): void {
    if (!this.progress_callback) return;
    try {
      this.progress_callback({ completed, total, description });
    } catch (e) {
      this.logger.warn(`progress callback error: ${errorText(e)}`);
    }
  }

  notifyStateChange(patch: Partial<DeviceState>): void {
    Object.assign(this.state.device_state, patch);
    this.guarded(() => this.transport.updata_state(this.state.device_state));
  }

  notifyParamChange(): void {
    this.guarded(() => this.transport.updata_param(this.state.protocol_param));
  }

  /** Errors of listeners and adaptors never reach the receive path or the queue. */
  guarded(action: () => void): void {
    try {
      action();
    } catch (e) {
      this.logger.warn(`protocol listener error: ${errorText(e)}`);
    }
  }

  /** The text of `key`, or null when the catalogue has none (it gives the key back). */
  translated(key: string, params?: Record<string, unknown>): string | null {
    const text = this.translate?.(key, params);
    return text && text !== key ? text : null;
  }

  timeoutMs(frame: BuiltFrame, profile: TimeoutProfileName): number {
    return getCommonTimeoutMs(frame, profile, this.transport);
  }

  sensorRealtimeTimeoutMs(): number {
    return getSensorRealtimeTimeoutMs(this.state.protocol_param);
  }
}
