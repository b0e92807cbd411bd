import { describe, expect, it } from 'vitest';
import {
  averageRssi,
  cellLook,
  clampToChannels,
  fullSelection,
  lastChannelOf,
  mapAxes,
  scanFrequencies,
  scanPosition,
  scanSfList,
  startRange,
} from './channelScanRules';
import { isRoundMode, scriptItemResult, scriptSummary } from './linkTestRules';

describe('band map cells', () => {
  it.each([
    ['idle floor', -125, 5, '#14b8a6'],
    ['below the floor', -140, 5, '#14b8a6'],
    ['just above idle', -124, 6, '#059669'],
    ['low load', -120, 11, '#059669'],
    ['medium load', -110, 22, '#d97706'],
    ['medium threshold', -113.8, 17, '#d97706'],
    ['high load', -102, 30, '#ea580c'],
    ['busy threshold', -91.2, 42, '#dc2626'],
    ['busy', -85, 49, '#dc2626'],
    ['above the ceiling', -40, 49, '#dc2626'],
  ])('%s (%d dBm)', (_name, rssi, height, color) => {
    expect(cellLook(rssi)).toEqual({ height, color, empty: false });
  });

  it('draws an empty cell as a 3 px idle bar', () => {
    expect(cellLook(undefined)).toEqual({ height: 3, color: '#14b8a6', empty: true });
  });

  it('widens the map to a result outside the selection, the selection kept', () => {
    const selection = { channelStart: 0, channelEnd: 1, sfStart: 7, sfEnd: 9 };
    const latest = { '5-12': { channel: 5, sf: 12, rssiAvg: -100 }, '1-8': { channel: 1, sf: 8, rssiAvg: -110 } };
    expect(mapAxes(selection, latest)).toEqual({ channels: [0, 1, 2, 3, 4, 5], sfs: [7, 8, 9, 10, 11, 12] });
    expect(mapAxes(selection, {})).toEqual({ channels: [0, 1], sfs: [7, 8, 9] });
  });

  it('averages the shown cells, rounded, and has no average without them', () => {
    expect(averageRssi([{ channel: 0, sf: 7, rssiAvg: -100 }, undefined, { channel: 1, sf: 7, rssiAvg: -103 }])).toBe(-101);
    expect(averageRssi([undefined])).toBeNull();
  });
});

describe('band scan ranges', () => {
  it.each([
    ['the region plan', { info: { region: 5 } }, ['868.1', '868.3', '868.5']],
    ['a two-channel plan', { info: { region: 0 } }, ['923.2', '923.4']],
    ['the extended list, a zero entry left out', { info: { region: 5 }, extend: { extend_freq: [868100000, 0, 867312500] } }, ['868.1', '867.3125']],
    ['no plan', { info: { region: 18 } }, []],
  ])('channels of %s', (_name, config, expected) => {
    expect(scanFrequencies(config)).toEqual(expected);
  });

  it.each([
    [5, [7, 8, 9, 10, 11, 12]],
    [1, [7, 8, 9, 10, 11, 12]],
    [8, [7, 8, 9, 10]],
  ])('spreading factors of region %i', (region, sfs) => {
    expect(scanSfList(region)).toEqual(sfs);
  });

  it('starts with the whole region and keeps a changed channel count', () => {
    expect(fullSelection(lastChannelOf(['868.1', '868.3', '868.5']), [7, 8, 9, 10, 11, 12])).toEqual({ channelStart: 0, channelEnd: 2, sfStart: 7, sfEnd: 12 });
    expect(lastChannelOf([])).toBe(0);
    expect(clampToChannels({ channelStart: 40, channelEnd: 95, sfStart: 7, sfEnd: 12 }, 1)).toEqual({ channelStart: 1, channelEnd: 1, sfStart: 7, sfEnd: 12 });
  });

  it.each([
    ['pairs in order', { channelStart: 40, channelEnd: 10, sfStart: 12, sfEnd: 7 }, { channelStart: 10, channelEnd: 40, sfStart: 7, sfEnd: 12 }],
    ['values clamped and rounded', { channelStart: -3, channelEnd: 99.6, sfStart: 5, sfEnd: 13 }, { channelStart: 0, channelEnd: 95, sfStart: 7, sfEnd: 12 }],
    ['no number is the lower bound', { channelStart: Number.NaN, channelEnd: 3, sfStart: '' as unknown as number, sfEnd: 9 }, { channelStart: 0, channelEnd: 3, sfStart: 7, sfEnd: 9 }],
  ])('a start sends %s', (_name, selection, expected) => {
    expect(startRange(selection, 95, [7, 8, 9, 10, 11, 12])).toEqual(expected);
  });

  it.each([
    ['the last result', [{ round: 3, channel: 4, sf: 9 }], { round: 1, channel: 0, sf: 7 }, { round: 2 }, { round: 3, channel: 4, sf: 9 }],
    ['the status without results', [], { round: 1, channel: 2, sf: 8 }, { round: 5 }, { round: 1, channel: 2, sf: 8 }],
    ['the round report alone', [], null, { round: 5 }, { round: 5, channel: null, sf: null }],
    ['nothing yet', [], null, null, { round: 0, channel: null, sf: null }],
  ])('the header position from %s', (_name, results, status, roundInfo, expected) => {
    expect(scanPosition(results, status, roundInfo)).toEqual(expected);
  });
});

describe('script link test summary', () => {
  const item = (status: string, reason = '', visible = true, send = '') => ({ status, reason, visible, send, recv: '' });

  it.each([
    ['no item yet, running', [], true, 'testing', { key: 'config.link_test_script_waiting' }],
    ['no item after the test', [], false, 'neutral', { key: 'config.link_test_script_waiting' }],
    ['every item busy', [item('failed', 'busy'), item('failed', 'busy')], false, 'warning', { key: 'config.link_test_result_busy' }],
    ['all succeeded', [item('success'), item('success')], false, 'success', { success: 2, total: 2, failed: 0, pending: 0 }],
    ['all failed', [item('failed', 'no_response'), item('failed', 'busy')], false, 'failed', { success: 0, total: 2, failed: 2, pending: 0 }],
    [
      'one pending, one still hidden',
      [item('success'), item('testing'), item('idle', '', false, '0103')],
      false,
      'testing',
      { success: 1, total: 3, failed: 0, pending: 2 },
    ],
    ['mixed results', [item('success'), item('failed', 'no_response')], false, 'warning', { success: 1, total: 2, failed: 1, pending: 0 }],
  ])('%s', (_name, items, running, state, text) => {
    const summary = scriptSummary(items, running);
    expect([summary.state, summary.text]).toEqual([state, text]);
  });

  it('gives the busy case the hourglass in the warning colour', () => {
    expect(scriptSummary([item('failed', 'busy')], false)).toMatchObject({ icon: 'hourglass_empty', color: 'warning' });
  });

  it.each([
    [item('success'), 'config.link_test_result_success', 'positive'],
    [item('failed', 'not_executed'), 'config.link_test_result_not_executed', 'negative'],
    [item('failed', 'busy'), 'config.link_test_result_busy', 'warning'],
    [item('failed', 'no_response'), 'config.link_test_result_failed', 'negative'],
    [item('testing'), 'config.link_test_result_testing', 'primary'],
  ])('item result of %j', (it_, key, tone) => {
    expect(scriptItemResult(it_)).toMatchObject({ key, tone });
  });
});

describe('combined collection round mode', () => {
  const saved = { dtu_round: { mode: 1 } };

  it('is the script test of a DTU whose plan is combined in either copy', () => {
    expect(isRoundMode('script', { dtu_round: { mode: 0 } }, saved)).toBe(true);
    expect(isRoundMode('lorawan', saved, saved)).toBe(false);
    expect(isRoundMode('script', {}, {})).toBe(false);
  });
});
