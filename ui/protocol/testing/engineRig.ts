// One engine for a test: over a fake link, on a manual clock, with its log, notices and fatal
// messages kept.

import { Command } from '../commands';
import type { CommandEntry } from '../commandQueue';
import { build_frame } from '../frame';
import { ProtocolManager } from '../ProtocolManager';
import type { Translate } from '../transport';
import { FakeLink, recordingLogger } from './fakeLink';
import type { Responder } from './fakeLink';
import type { ManualClock } from './manualClock';

export interface EngineRigOptions {
  translate?: Translate;
  devType?: number;
  respond?: Responder;
}

export function engineRig(clock: ManualClock, options: EngineRigOptions = {}) {
  const link = new FakeLink(clock);
  const log = recordingLogger();
  const notices: Array<[string, number | undefined]> = [];
  const fatal: string[] = [];
  const engine = new ProtocolManager(
    link,
    log,
    options.translate ?? ((key) => key),
    { warning: (text, ms) => notices.push([text, ms]) },
    { clock },
  );
  engine.set_fatal_error_handler((m) => fatal.push(m));
  if (options.devType !== undefined) engine.protocol_param.info.dev_type = options.devType;
  if (options.respond) link.respond = options.respond;
  return { link, log, engine, notices, fatal };
}

/** The read request frame of an item. */
export const readOf = (code: number, index = 0) => build_frame(Command.WakeOrGetConfig, [code, index]);

/** Queues one command and starts a run; resolves once its frame is on the link. */
export async function awaiting(engine: ProtocolManager, clock: ManualClock, entry: Partial<CommandEntry> & { sent_command: number[] }) {
  engine.push_command({ buff: readOf(entry.sent_command[0]), timeout_ms: 1000, max_retries: 0, ...entry });
  const run = engine.process_queue({ silent: true });
  await clock.advance(50);
  return { run };
}
