// The kit's dialog plug-in as a module of its own, loaded by installLateKitPlugins.
export { Dialog } from 'quasar';
