import { describe, expect, it } from 'vitest';
import { mount } from '@vue/test-utils';
import App from './App.vue';

describe('root component', () => {
  it('mounts with the harness identifier', () => {
    const w = mount(App);
    expect(w.find('[data-rv-id="terminal.desktop"]').exists()).toBe(true);
  });
});
