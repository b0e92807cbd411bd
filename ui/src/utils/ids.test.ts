import { describe, expect, it } from 'vitest';
import { FieldRegistry, OverviewFields } from '@/config';
import { describeParameter, parameterAttributes, toFieldAlias, toParameterId } from './ids';

describe('parameter ids', () => {
  it.each([
    ['lorawan.dev_eui', 'lorawan.dev_eui', 'config-field-lorawan-dev_eui'],
    ['script[3].hex', 'script.slot_3.hex', 'config-field-script[3]-hex'],
    ['uart.cfg[1].baud', 'uart.cfg.slot_1.baud', 'config-field-uart-cfg[1]-baud'],
    ['device_config.slots[0]', 'device_config.slots.slot_0', 'config-field-device_config-slots[0]'],
    ['region', 'config.region', 'config-field-region'],
    ['sensor.AirQuality-x', 'sensor.airquality_x', 'config-field-sensor-AirQuality-x'],
  ])('%s', (path, id, alias) => {
    expect(toParameterId(path)).toBe(id);
    expect(toFieldAlias(path)).toBe(alias);
  });

  it.each(['1st.value', '', 'lorawan..x'])('refuses %j', (path) => {
    expect(() => toParameterId(path)).toThrow(`无法从 dataPath 生成稳定 Parameter ID: ${path}`);
  });

  it('makes the two channel bounds one parameter with two parts', () => {
    expect(describeParameter('lorawan.channel.start')).toEqual({
      id: 'lorawan.channel',
      part: 'start',
      kind: 'parameter',
      testId: 'rv-parameter--lorawan.channel--start',
      aliases: ['config-field-lorawan-channel-start'],
    });
    expect(parameterAttributes('lorawan.channel.end')).toMatchObject({ 'data-rv-part': 'end', 'data-testid': 'rv-parameter--lorawan.channel--end' });
    expect(parameterAttributes('lorawan.sf')).not.toHaveProperty('data-rv-part');
  });

  it('gives every data path of the field registry a valid id', () => {
    const paths: string[] = [];
    const walk = (node: unknown) => {
      if (typeof node !== 'object' || node === null) return;
      for (const [key, value] of Object.entries(node)) {
        if (key === 'dataPath' && typeof value === 'string') paths.push(value);
        else walk(value);
      }
    };
    walk(OverviewFields);
    walk(FieldRegistry);
    expect(paths.length).toBeGreaterThan(100);
    for (const path of paths) expect(() => toParameterId(path), path).not.toThrow();
  });
});
