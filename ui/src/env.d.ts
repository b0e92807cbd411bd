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
