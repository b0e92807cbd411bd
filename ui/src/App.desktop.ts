// The desktop root component as a module of its own, so that the browser-mode entry loads the very
// same root as the main window.
export { default } from './App.vue';
