// The simulated field device: wire codec, item knowledge, profiles, the device and its pty end.

export * from './wire';
export * from './items';
export * from './profiles';
export * from './dtuRound';
export * from './simulator';
export * from './pty';
export * from './ota';
