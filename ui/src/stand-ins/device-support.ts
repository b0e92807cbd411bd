// Stand-in for the device store's instruction-support test. No device type is listed as lacking an
// instruction, so the answer is always yes; the device model replaces this module.
export function isInstructionSupported(_instruction: string, _deviceType: number): boolean {
  return true;
}
