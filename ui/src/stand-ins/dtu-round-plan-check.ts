// Stand-in for the DTU collection plan check of the DTU round module (`validateDtuRoundPlan` of
// ui/protocol), which replaces this file. Until it is in, no plan can be checked, so every plan is
// reported invalid: an import never carries a plan this program cannot verify.

export interface DtuRoundIssue {
  path: string;
  key: string;
}

export function validateDtuRoundPlan(_plan: unknown, _caps: unknown, _clamp = true): DtuRoundIssue[] {
  return [{ path: '', key: 'dtuRound.unsupported' }];
}
