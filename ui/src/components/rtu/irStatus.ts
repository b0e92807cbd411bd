// The IR preview's status line and issue count, over the compiler's and the generator's issues.
import type { RtuIssue } from '../../../protocol/rtuFlow';

export interface IrStatus {
  key: 'desktop.rtu.advanced.ir_status_errors' | 'desktop.rtu.advanced.ir_status_warnings' | 'desktop.rtu.advanced.ir_status_ok';
  count: number;
  hasError: boolean;
}

export function irStatus(issues: readonly RtuIssue[]): IrStatus {
  const count = issues.length;
  const hasError = issues.some((i) => i.level === 'error');
  if (hasError) return { key: 'desktop.rtu.advanced.ir_status_errors', count, hasError };
  if (count > 0) return { key: 'desktop.rtu.advanced.ir_status_warnings', count, hasError };
  return { key: 'desktop.rtu.advanced.ir_status_ok', count, hasError };
}
