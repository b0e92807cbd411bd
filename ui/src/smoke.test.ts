import { describe, expect, it } from 'vitest';
import { mountWithFrame } from '@/test-support/frame';
import App from './App.vue';

describe('root component', () => {
  it('mounts with the harness identifier', async () => {
    const { wrapper } = await mountWithFrame(App, { path: '/home' });
    expect(wrapper.find('[data-rv-id="terminal.desktop"]').exists()).toBe(true);
    wrapper.unmount();
  });
});
