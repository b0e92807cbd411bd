// The choice between the classic and the modern configuration view. Only "1" means classic.
import { ref } from 'vue';

export const CLASSIC_CONFIG_UI_KEY = 'desktop_classic_config_ui';

export const classicConfigUi = ref(localStorage.getItem(CLASSIC_CONFIG_UI_KEY) === '1');

export function setClassicConfigUi(flag: boolean): void {
  classicConfigUi.value = flag;
  localStorage.setItem(CLASSIC_CONFIG_UI_KEY, flag ? '1' : '0');
}

export function toggleClassicConfigUi(): void {
  setClassicConfigUi(!classicConfigUi.value);
}

// Storage read afresh, for the router's guard: another page may have changed it meanwhile.
export function readClassicConfigUi(): boolean {
  return localStorage.getItem(CLASSIC_CONFIG_UI_KEY) === '1';
}
