// What a link session needs only once it talks to a device: the protocol engine and the
// configuration's change rules. Loaded on demand through engineLoader, so that the start-up's
// modules do not carry it.
export { collectChanges } from '@/config/collectChanges';
export { describeChangeProblems, validateChanges } from '@/config/validateChanges';
export { ProtocolManager } from '../../protocol/ProtocolManager';
