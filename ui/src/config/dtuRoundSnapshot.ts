// The form in which two DTU collection plans are compared lives with the plan codec; the rules of
// this folder reach it under these names.

export { dtuRoundPlanSnapshot, dtuRoundPlansDiffer } from '../../protocol/dtuRound';
export type { DtuRoundPlanSnapshot } from '../../protocol/dtuRound';
