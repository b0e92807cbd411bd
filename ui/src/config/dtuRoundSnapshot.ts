// The form in which two DTU collection plans are compared, and where each field of a plan lands in
// the data of a collection round, live with the plan codec; the rules of this folder reach them
// under these names.

export { dtuRoundFieldLayout, dtuRoundPlanSnapshot, dtuRoundPlansDiffer } from '../../protocol/dtuRound';
export type { DtuRoundFieldLayoutEntry as DtuRoundFieldPlace, DtuRoundPlanSnapshot } from '../../protocol/dtuRound';
