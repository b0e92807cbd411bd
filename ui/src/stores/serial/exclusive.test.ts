import { describe, expect, it, vi } from 'vitest';
import { ProtocolManager } from '../../../protocol/ProtocolManager';
import { serialStoreBench, t } from '@/test-support/serial-store';

const toasts = vi.hoisted(() => ({ success: vi.fn(), warning: vi.fn(), error: vi.fn(), info: vi.fn() }));
vi.mock('@/host-utils/notify', () => ({ notify: toasts, default: toasts }));

const bench = serialStoreBench(toasts);
const { connectedStore } = bench;

describe('exclusive session', () => {
  it('closes the link, releases the listeners and refuses connects until released', async () => {
    bench.shell.on('transport_status', () => true);
    const store = await connectedStore();
    await store.acquireExclusiveSerialSession();
    expect(bench.shell.calls.filter((c) => c.name === 'transport_disconnect').length).toBe(2);
    expect([store.connected, store.exclusiveSessionActive, bench.shell.listeners('transport_data'), bench.shell.listeners('transport_status')]).toEqual([false, true, 0, 0]);
    expect(await store.connectSerial(t)).toBe(false);
    expect(bench.shell.calls.filter((c) => c.name === 'transport_connect').length).toBe(1);
    store.releaseExclusiveSerialSession();
    expect(await store.connectSerial(t)).toBe(true);
  });
});

describe('firmware upgrade bridge', () => {
  it('carries raw frames both ways over the serial link and stops the engine on suspend', async () => {
    const terminate = vi.spyOn(ProtocolManager.prototype, 'terminate');
    const store = await connectedStore();
    const bridge = store.getOtaBridge();
    const got: number[][] = [];
    const off = bridge.onData((chunk) => got.push(Array.from(chunk)));
    await bridge.sendRaw(Uint8Array.from([0xce, 0x01]));
    bench.shell.emit('transport_data', { source: 0, direction: 'rx', hex: 'CE02' });
    off();
    bench.shell.emit('transport_data', { source: 0, direction: 'rx', hex: 'CE03' });
    expect([bridge.kind, bench.sent(), got]).toEqual(['serial', [{ data: 'ce01', sendHex: true, source: 0 }], [[0xce, 0x02]]]);
    bridge.suspendProtocol();
    expect(terminate).toHaveBeenCalled();
  });

});
