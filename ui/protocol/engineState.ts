// The state every part of one engine shares: the published records, the engine's mode flags, the
// version counters that make overtaken work end without effect, and the reply errors of the
// running operation. The parts own everything else they keep.

import { DeviceState, ProtocolParam } from './generated/recordTypes';
import type { RecordedReplyError } from './replyErrors';

export interface ReplyErrorRecord {
  command: number;
  code: number;
}

export class EngineState {
  /** Replaced by a fresh record at the start of an identity read and of a full read. */
  protocol_param: ProtocolParam = new ProtocolParam();
  /** The engine writes only `is_busy`. */
  readonly device_state: DeviceState = new DeviceState();

  /** Moves on every clear of the pipeline; a queue run that sees it move stops and drops its result. */
  pipeline_version = 0;
  /** Moves on terminate, hand-over and suspension; an operation queued before fails at its turn. */
  heartbeat_lifecycle_version = 0;
  /** Moves whenever a foreground operation is requested; the post-read start-up sequence then stops. */
  post_read_startup_version = 0;
  /** The version of the start-up sequence now running, if one is. */
  post_read_startup_active_version: number | null = null;
  /** A foreground operation superseded the start-up sequence and restarts the heartbeat when it ends. */
  heartbeat_resume_pending = false;

  protocol_terminated = false;
  exclusive_transfer_pending = false;
  /** Received bytes are dropped unread while set. */
  incomingSuspended = false;

  /** The reply error of the attempt now running; a non-zero code for an awaited command ends its attempts. */
  last_reply_error: ReplyErrorRecord | null = null;
  /** Every non-zero reply error of the operation, once each, for the save error message. */
  last_reply_errors: RecordedReplyError[] = [];
  /** The label of each code the last save wrote, to name the fields it could not write. */
  last_save_command_labels = new Map<number, string>();
}
