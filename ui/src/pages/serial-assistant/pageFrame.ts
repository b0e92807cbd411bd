// Small rules of the terminal page's frame: the status lamp's text and the side panel's width range.
import type { SerialConfig } from '@/stores/serialStore';

type Lookup = (key: string) => string;

const PARITY_LETTERS = ['N', 'O', 'E'];

// "115200 / 8N1"; unset values read as the usual 115200, 8 data bits and 1 stop bit.
export function lineSettingsText(cfg: Partial<SerialConfig>): string {
  const baud = cfg.baud || 115200;
  const data = cfg.data_bits || 8;
  const stop = cfg.stop_bits || 1;
  const parity = PARITY_LETTERS[cfg.parity_bits ?? 0] ?? 'N';
  return `${baud} / ${data}${parity}${stop}`;
}

export function statusTooltip(connected: boolean, cfg: Partial<SerialConfig>, t: Lookup): string {
  const state = connected ? t('common.connected') : t('bluetooth.disconnected');
  return cfg.port ? `${state} · ${cfg.port} · ${lineSettingsText(cfg)}` : state;
}

export const SIDE_PANEL_DEFAULT_WIDTH = 280;

// The panel may take up to 30 % of the page, and at least 280 px when that fits.
export function sidePanelBounds(pageWidth: number): { min: number; max: number } {
  const max = Math.floor(pageWidth * 0.3);
  return { min: Math.min(SIDE_PANEL_DEFAULT_WIDTH, max), max };
}
