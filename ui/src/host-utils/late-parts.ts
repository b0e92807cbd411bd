// Parts of the window that its first frame does not show (the upgrade task's dialog, the menu's
// dialogs and the updater): their modules load once that frame is drawn, so that the boot module
// the engine parses and runs before it carries none of their code. The main window's boot holds
// them back until then; anywhere else (browser mode, a mounted component) they come at once.
import { defineAsyncComponent, readonly, ref, type Component } from 'vue';

const ready = ref(true);

export const latePartsReady = readonly(ready);

export function holdLateParts(): void {
  ready.value = false;
}

export function releaseLateParts(): void {
  ready.value = true;
}

// A component whose module loads on its first render; render it under `latePartsReady`.
export function latePart<T extends Component>(load: () => Promise<{ default: T }>): T {
  return defineAsyncComponent(load) as T;
}
