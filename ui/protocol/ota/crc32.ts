// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, initial value and final XOR 0xFFFFFFFF):
// the check of ZIP entries, XZ headers and blocks, and the firmware images themselves. It is the
// front end's one CRC-32, shared with the checksum calculator.
export { crc32 } from '../codecAlgorithms';
