// The serial line settings offered wherever a port is set up by hand; the bauds are also the ones
// the baud auto-detect tries.
export const SERIAL_BAUDS = [1200, 2400, 4800, 9600, 14400, 19200, 38400, 43000, 57600, 76800, 115200, 230400, 460800, 921600] as const;
export const SERIAL_DATA_BITS = [5, 6, 7, 8] as const;
export const SERIAL_STOP_BITS = [1, 2] as const;
// 0 none, 1 odd, 2 even
export const SERIAL_PARITIES = [0, 1, 2] as const;
