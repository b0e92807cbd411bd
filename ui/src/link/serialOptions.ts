// The serial line settings a user may choose: the bauds are the ones auto-detect probes.
export const serialOptions = {
  bauds: [1200, 2400, 4800, 9600, 14400, 19200, 38400, 43000, 57600, 76800, 115200, 230400, 460800, 921600],
  dataBits: [5, 6, 7, 8],
  stopBits: [1, 2],
  // 0 none, 1 odd, 2 even, as the connect request codes them
  parityBits: [0, 1, 2],
} as const;
