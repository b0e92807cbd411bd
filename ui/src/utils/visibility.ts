// Visibility rules of configuration fields.
import { isCommandSupported } from '../../protocol';
import { getByPath } from './data-path';

export interface VisibilityContext {
  config: Record<string, unknown>;
  deviceType: number;
  region: number | undefined;
  features: readonly string[];
}

export type VisibilityRule =
  | boolean
  | ((config: Record<string, unknown>) => unknown)
  | {
      any?: VisibilityRule[];
      all?: VisibilityRule[];
      deviceTypeIn?: number[];
      deviceTypeNotIn?: number[];
      regionIn?: number[];
      regionNotIn?: number[];
      featureMissing?: string;
      featureHas?: string;
      pathEquals?: { path: string; value: unknown };
      pathNotEquals?: { path: string; value: unknown };
    }
  | null
  | undefined;

export interface VisibilityField {
  hidden?: VisibilityRule;
  /** The command that writes the field; a device type without it hides the field. */
  instruction?: number;
}

// No device type defines features; the list exists so that rules can name them.
function deviceTypeFeatures(_deviceType: number): readonly string[] {
  return [];
}

export function buildVisibilityContext(config: object | null | undefined, deviceType?: number | string | null): VisibilityContext {
  const cfg = (config ?? {}) as Record<string, unknown>;
  const type = Number(deviceType) || 0;
  const region = getByPath(cfg, 'info.region');
  return {
    config: cfg,
    deviceType: type,
    region: typeof region === 'number' ? region : undefined,
    features: deviceTypeFeatures(type),
  };
}

const has = (o: object, k: string) => Object.prototype.hasOwnProperty.call(o, k);
const list = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

export function evaluateVisibilityRule(rule: VisibilityRule, ctx: VisibilityContext): boolean {
  if (rule === null || rule === undefined) return false;
  if (typeof rule === 'function') return Boolean(rule(ctx.config));
  if (typeof rule === 'boolean') return rule;
  if (typeof rule !== 'object') return false;
  if (has(rule, 'any')) return list<VisibilityRule>(rule.any).some((r) => evaluateVisibilityRule(r, ctx));
  if (has(rule, 'all')) return list<VisibilityRule>(rule.all).every((r) => evaluateVisibilityRule(r, ctx));
  if (has(rule, 'deviceTypeIn')) return list<number>(rule.deviceTypeIn).includes(ctx.deviceType);
  if (has(rule, 'deviceTypeNotIn')) return !list<number>(rule.deviceTypeNotIn).includes(ctx.deviceType);
  if (has(rule, 'regionIn')) return ctx.region !== undefined && list<number>(rule.regionIn).includes(ctx.region);
  if (has(rule, 'regionNotIn')) return ctx.region !== undefined && !list<number>(rule.regionNotIn).includes(ctx.region);
  if (has(rule, 'featureMissing')) return !ctx.features.includes(rule.featureMissing as string);
  if (has(rule, 'featureHas')) return ctx.features.includes(rule.featureHas as string);
  if (has(rule, 'pathEquals')) return !!rule.pathEquals && getByPath(ctx.config, rule.pathEquals.path) === rule.pathEquals.value;
  if (has(rule, 'pathNotEquals')) return !!rule.pathNotEquals && getByPath(ctx.config, rule.pathNotEquals.path) !== rule.pathNotEquals.value;
  return false;
}

export function isFieldHidden(field: VisibilityField, ctx: VisibilityContext): boolean {
  if (evaluateVisibilityRule(field.hidden, ctx)) return true;
  return field.instruction !== undefined && !isCommandSupported(field.instruction, ctx.deviceType);
}
