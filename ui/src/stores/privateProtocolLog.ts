// The session's bounded log of lines sent, received and diagnosed, and the parse that logs what it cannot read.
import type { ShallowRef } from 'vue';
import { AtProtocolError, parseAtLine, type AtEvent, type AtParseContext } from '../../protocol/atLineCodec';
import { clockText, LOG_LIMIT, messageOf, type LogDirection, type LogEntry } from './privateProtocolModel';

export interface SessionLog {
  log(direction: LogDirection, line: string): void;
  diagnostic(message: string): void;
  /** The line's event, or null after logging why it breaks the dialect. */
  parseOrLog(line: string, context?: AtParseContext): AtEvent | null;
  clearLogs(): void;
}

export function createSessionLog(logs: ShallowRef<LogEntry[]>): SessionLog {
  let logSeq = 0;

  function log(direction: LogDirection, line: string): void {
    const kept = logs.value.length >= LOG_LIMIT ? logs.value.slice(logs.value.length - LOG_LIMIT + 1) : logs.value.slice();
    kept.push({ id: ++logSeq, time: clockText(), direction, line });
    logs.value = kept;
  }

  const diagnostic = (message: string) => log('diagnostic', message);

  function parseOrLog(line: string, context?: AtParseContext): AtEvent | null {
    try {
      return parseAtLine(line, context);
    } catch (e) {
      diagnostic(`${e instanceof AtProtocolError ? e.code : 'PARSE'}: ${messageOf(e)}`);
      return null;
    }
  }

  function clearLogs(): void {
    logs.value = [];
  }

  return { log, diagnostic, parseOrLog, clearLogs };
}
