// Shared UI state: the dialog lock. Every shown floating panel holds one lock id; the title bar
// keeps its home and menu buttons disabled while any is held.
import { defineStore } from 'pinia';

export const useAppStore = defineStore('appStore', {
  state: () => ({ dialogLocks: new Set<string>() }),
  getters: {
    dialogLockCount: (s) => s.dialogLocks.size,
    isDialogLocked: (s) => s.dialogLocks.size > 0,
  },
  actions: {
    acquireDialogLock(id: string) {
      if (id) this.dialogLocks.add(id);
    },
    releaseDialogLock(id: string) {
      if (id) this.dialogLocks.delete(id);
    },
  },
});
