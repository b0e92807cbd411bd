import { describe, expect, it } from 'vitest';
import { Command } from '../../protocol';
import { buildVisibilityContext, evaluateVisibilityRule, isFieldHidden, type VisibilityRule } from './visibility';

const config = { info: { region: 1 }, lorawan: { class: 2 } };
const ctx = buildVisibilityContext(config, 9);
const noRegion = buildVisibilityContext({ info: { region: '1' } }, 9);

describe('visibility context', () => {
  it.each([
    [undefined, 0],
    [0, 0],
    [9, 9],
    ['12', 12],
    ['x', 0],
  ])('device type %j gives %d', (type, expected) => {
    expect(buildVisibilityContext({}, type as number).deviceType).toBe(expected);
  });

  it('takes only a numeric region and has no features', () => {
    expect(ctx.region).toBe(1);
    expect(noRegion.region).toBeUndefined();
    expect(ctx.features).toEqual([]);
  });
});

describe('evaluateVisibilityRule', () => {
  const cases: Array<[string, VisibilityRule, boolean]> = [
    ['no rule', undefined, false],
    ['null', null, false],
    ['true', true, true],
    ['false', false, false],
    ['function on the configuration', (c) => (c.lorawan as { class: number }).class === 2, true],
    ['function with a truthy result', () => 'yes', true],
    ['any, one true', { any: [false, true] }, true],
    ['any, empty', { any: [] }, false],
    ['all, one false', { all: [true, false] }, false],
    ['all, empty', { all: [] }, true],
    ['deviceTypeIn', { deviceTypeIn: [1, 9] }, true],
    ['deviceTypeNotIn', { deviceTypeNotIn: [1, 9] }, false],
    ['regionIn', { regionIn: [1] }, true],
    ['regionNotIn', { regionNotIn: [1] }, false],
    ['featureMissing', { featureMissing: 'gps' }, true],
    ['featureHas', { featureHas: 'gps' }, false],
    ['pathEquals', { pathEquals: { path: 'lorawan.class', value: 2 } }, true],
    ['pathEquals is strict', { pathEquals: { path: 'lorawan.class', value: '2' } }, false],
    ['pathNotEquals', { pathNotEquals: { path: 'lorawan.class', value: 2 } }, false],
    ['first member decides', { deviceTypeIn: [9], regionIn: [7] } as VisibilityRule, true],
    ['no known member', { other: 1 } as unknown as VisibilityRule, false],
    ['nested', { any: [{ all: [{ deviceTypeIn: [9] }, { regionNotIn: [3] }] }] }, true],
  ];
  it.each(cases)('%s', (_name, rule, expected) => {
    expect(evaluateVisibilityRule(rule, ctx)).toBe(expected);
  });

  it.each([
    [{ regionIn: [1] }],
    [{ regionNotIn: [1] }],
  ])('%j is false when the region is not a number', (rule) => {
    expect(evaluateVisibilityRule(rule, noRegion)).toBe(false);
  });
});

describe('isFieldHidden', () => {
  it.each([
    [{}, false],
    [{ hidden: true }, true],
    [{ hidden: { deviceTypeIn: [3] } }, false],
    [{ instruction: Command.NbTrials }, false],
  ])('%j', (field, expected) => {
    expect(isFieldHidden(field, ctx)).toBe(expected);
  });
});
