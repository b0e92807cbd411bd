// The simulated point-to-point DTU master (AT lines) and its pty end.

export * from './simulator';
export * from './pty';
