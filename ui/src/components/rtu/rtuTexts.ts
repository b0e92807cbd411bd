// The RTU panel's words: output names, actions and power-on states by output kind (relay texts under
// `rtu_config.options`, 12 V texts under `rtu_config.output12v`, the Chinese text as the fallback
// when a key has none), and the source and condition choices of rules and script triggers.
import { useI18n } from 'vue-i18n';
import type { RtuProfile } from '../../../protocol';
import { ACTION_KEYS, type ControlDecision } from './rtuEventModel';

export interface Choice {
  value: number;
  label: string;
  disabled?: boolean;
}

const RELAY_ACTION_FALLBACKS = ['断开', '闭合', '翻转', '脉冲闭合', '脉冲断开', '脉冲翻转'];
const OUTPUT_ACTION_FALLBACKS = ['关闭输出', '开启输出', '翻转输出', '脉冲开启', '脉冲关闭', '脉冲翻转'];
const RELAY_RESTORE = [
  ['off', '断开 (常开)'],
  ['on', '闭合 (常闭)'],
  ['last', '保持上次状态'],
] as const;
const OUTPUT_RESTORE = [
  ['off', '关'],
  ['on', '开'],
  ['last', '保持上次状态'],
] as const;

/** Source index classes: 0..3 analog, 4..7 discrete inputs, 8..11 outputs. */
export const sourceClass = (source: number): 'analog' | 'input' | 'output' => (source <= 3 ? 'analog' : source <= 7 ? 'input' : 'output');

export function useRtuTexts(profile: () => RtuProfile) {
  const { t, te } = useI18n();
  const text = (key: string, fallback: string, params: Record<string, unknown> = {}) => (te(key) ? t(key, params) : fallback);
  const power12v = () => profile().outputKind === 'power12v';

  const outputName = (slot: number) => (power12v() ? t('rtu_config.output12v.board_channel', { id: slot + 1 }) : `${t('rtu_config.relay.title')} ${slot + 1}`);

  const actionLabel = (action: number) => {
    const key = ACTION_KEYS[action] ?? 'off';
    return power12v()
      ? text(`rtu_config.output12v.action.${key}`, OUTPUT_ACTION_FALLBACKS[action] ?? '')
      : text(`rtu_config.options.action.${key}`, RELAY_ACTION_FALLBACKS[action] ?? '');
  };

  const actionChoices = (): Choice[] => [0, 1, 2, 3, 4, 5].map((a) => ({ value: a, label: actionLabel(a) }));

  const restoreChoices = (): Choice[] =>
    (power12v() ? OUTPUT_RESTORE : RELAY_RESTORE).map(([key, fallback], mode) => ({
      value: mode,
      label: text(power12v() ? `rtu_config.output12v.restore.${key}` : `rtu_config.options.restore.${key}`, fallback),
      // Keeping the last state is shown, but the device does not offer it yet.
      disabled: mode === 2,
    }));

  const alreadyText = (decision: Exclude<ControlDecision, 'send'>, slot: number) =>
    t(power12v() ? `rtu_config.output12v.${decision}` : `rtu_config.relay.${decision}`, { id: outputName(slot) });

  /** The model's AI, AV and DI channels, and with `outputs` its outputs too. */
  function sourceChoices(outputs: boolean): Choice[] {
    const p = profile();
    const list: Choice[] = [
      ...p.aiSlots.map((slot, n) => ({ value: slot, label: `${t('rtu_config.options.source.current')}${n + 1} (AI${n + 1})` })),
      ...p.avSlots.map((slot, n) => ({ value: slot, label: `${t('rtu_config.options.source.voltage')}${n + 1} (AV${n + 1})` })),
      ...p.inputSlots.map((slot) => ({ value: 4 + slot, label: `${t('rtu_config.options.source.input')}${slot + 1} (DI${slot + 1})` })),
    ];
    if (outputs) list.push(...p.outputSlots.map((slot) => ({ value: 8 + slot, label: outputName(slot) })));
    return list;
  }

  /** The change conditions of a source's class. */
  function conditionChoices(source: number): Choice[] {
    const cls = sourceClass(source);
    if (cls === 'analog') {
      return [
        { value: 1, label: t('rtu_config.linkage.analog_change_high') },
        { value: 2, label: t('rtu_config.linkage.analog_change_low') },
        { value: 3, label: t('rtu_config.linkage.analog_change_range') },
      ];
    }
    if (cls === 'output') {
      const base = power12v() ? 'rtu_config.output12v' : 'rtu_config.relay';
      return [
        { value: 1, label: t(power12v() ? `${base}.direction_off_to_on` : `${base}.direction_open_to_closed`) },
        { value: 2, label: t(power12v() ? `${base}.direction_on_to_off` : `${base}.direction_closed_to_open`) },
        { value: 3, label: t(`${base}.direction_both`) },
      ];
    }
    return [
      { value: 1, label: t('rtu_config.input.direction_low_to_high') },
      { value: 2, label: t('rtu_config.input.direction_high_to_low') },
      { value: 3, label: t('rtu_config.input.direction_both') },
    ];
  }

  const reportDirections = (): [string, string] =>
    power12v()
      ? [t('rtu_config.output12v.direction_off_to_on'), t('rtu_config.output12v.direction_on_to_off')]
      : [t('rtu_config.relay.direction_open_to_closed'), t('rtu_config.relay.direction_closed_to_open')];

  return { t, text, power12v, outputName, actionLabel, actionChoices, restoreChoices, alreadyText, sourceChoices, conditionChoices, reportDirections };
}
