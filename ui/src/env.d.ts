/// <reference types="vite/client" />
declare module '*.vue' {
  import type { DefineComponent } from 'vue';
  const component: DefineComponent<object, object, unknown>;
  export default component;
}

interface ImportMetaEnv {
  // Engineering password of the lifecycle-statistics dialog (an interface guard, see lifecycle.ts).
  readonly VITE_ENGINEERING_PASSWORD?: string;
}

/** Fixed part of the firmware-transfer key, 24 hex digits, from the build setting; empty without it. */
declare const __OVTOOLS_OTA_KEY_PREFIX__: string;
