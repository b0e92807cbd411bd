// Device reply error codes and the user message of a failed write.

import { getCommandMeta } from './commands';

/** Error code of a `Reply` that lacks its second byte. */
export const REPLY_CODE_MISSING = 255;
/** The device is busy; link tests and the channel scan retry on it. */
export const PT_STATE_BUSY = 20;

export const REPLY_ERROR_KEYS: Readonly<Record<number, string>> = {
  8: 'config.save_error_partial',
  9: 'config.save_error_unsupported',
  10: 'config.save_error_unsupported',
  11: 'config.save_error_protocol_version',
  12: 'config.save_error_checksum',
  13: 'config.save_error_response_format',
  14: 'config.save_error_invalid_parameter',
  15: 'config.save_error_read',
  16: 'config.save_error_execute',
  17: 'config.save_error_storage',
  18: 'config.save_error_not_awake',
  19: 'config.save_error_unsupported',
  20: 'config.save_error_busy',
  21: 'config.save_error_device_type',
  22: 'config.save_error_ota',
  23: 'config.save_error_busy',
};

/** Codes that mean "not supported by this device". */
export const UNSUPPORTED_REPLY_CODES: readonly number[] = [9, 10, 19];

export const SAVE_ERROR_UNSUPPORTED_FIELDS = 'config.save_error_unsupported_fields';
export const SAVE_ERROR_FIELD_DETAIL = 'config.save_error_field_detail';
export const SAVE_ERROR_MULTIPLE_FIELDS = 'config.save_error_multiple_fields';

export function replyErrorKey(code: number): string | undefined {
  return REPLY_ERROR_KEYS[code];
}

/** The code carried by a `Reply` payload [referenced command, error code]. */
export function replyErrorCode(data: ArrayLike<number>): number {
  return data.length >= 2 ? data[1] & 0xff : REPLY_CODE_MISSING;
}

export type Translate = (key: string, params?: Record<string, unknown>) => string;

export interface RecordedReplyError {
  command: number;
  code: number;
  label?: string | null;
}

export const LIST_SEPARATOR = '、';

/**
 * The message of the last write from the reply errors recorded for it. An error's label is its own,
 * else the one the save remembered for the command, else the command's catalogue name. A translation
 * that comes back as the key itself (or empty) counts as no text.
 */
export function describeReplyErrors(
  errors: readonly RecordedReplyError[],
  translate: Translate,
  savedLabel: (command: number) => string | undefined = () => undefined,
): string | null {
  if (errors.length === 0) return null;
  const labelOf = (e: RecordedReplyError): string =>
    e.label?.trim() || savedLabel(e.command)?.trim() || getCommandMeta(e.command)?.name || '';
  const textOf = (key: string, params?: Record<string, unknown>): string | null => {
    const text = translate(key, params);
    return text && text !== key ? text : null;
  };

  const labels = errors.map(labelOf);
  if (errors.every((e) => UNSUPPORTED_REPLY_CODES.includes(e.code)) && labels.some((l) => l)) {
    return textOf(SAVE_ERROR_UNSUPPORTED_FIELDS, { fields: labels.filter((l) => l).join(LIST_SEPARATOR) });
  }

  const details: string[] = [];
  errors.forEach((e, i) => {
    const key = replyErrorKey(e.code);
    const reason = key ? textOf(key) : null;
    if (!reason) return;
    const detail = labels[i] ? textOf(SAVE_ERROR_FIELD_DETAIL, { field: labels[i], reason }) : reason;
    if (detail) details.push(detail);
  });
  if (details.length === 0) return null;
  if (details.length === 1) return details[0];
  return textOf(SAVE_ERROR_MULTIPLE_FIELDS, { items: details.join(LIST_SEPARATOR) });
}
