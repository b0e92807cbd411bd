// The three-way merge of browser mode: a value the browser has not changed follows the desktop, a
// value the browser has changed keeps the browser's version. What it takes it copies as the value
// would arrive over the wire.
import { mergeThreeWay as mergePlain, type MergeResult } from '../../utils/merge-three-way';
import { wireCopy } from './wire';

export function mergeThreeWay<T>(local: T, base: unknown, remote: T): MergeResult<T> {
  return mergePlain(local, base, remote, wireCopy);
}
