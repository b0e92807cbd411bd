// The link picture's idle shimmer rests while the window is inactive.
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { mount } from '@vue/test-utils';
import { nextTick } from 'vue';
import { installKit, kitPlugin } from '@/test-support/kit';
import HomeLinkHero from './HomeLinkHero.vue';

beforeAll(() => installKit());

describe('HomeLinkHero', () => {
  it('rests the shimmer while the window has no focus and resumes with it', async () => {
    const hasFocus = vi.spyOn(document, 'hasFocus').mockReturnValue(false);
    const wrapper = mount(HomeLinkHero, { props: { state: 'idle', icon: 'link_off', status: 'Connect a device' }, global: { plugins: [kitPlugin as never] } });
    const resting = () => wrapper.find('.link-hero').classes().includes('link-hero--resting');
    expect(resting()).toBe(true);
    window.dispatchEvent(new Event('focus'));
    await nextTick();
    expect(resting()).toBe(false);
    window.dispatchEvent(new Event('blur'));
    await nextTick();
    expect(resting()).toBe(true);
    wrapper.unmount();
    hasFocus.mockRestore();
  });
});
