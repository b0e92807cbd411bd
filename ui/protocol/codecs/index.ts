// The registry of every command codec, filled once when the module loads.

import { Command } from '../commands';
import { registerConfigCodecs } from './config';
import { registerDataPushCodecs } from './dataPush';
import { registerLinkTestCodecs } from './linkTest';
import { CommandHandlerRegistry } from './registry';
import { registerRtuCodecs } from './rtu';
import { registerScriptCodecs } from './script';
import { registerSensorCodecs } from './sensor';

export * from './registry';
export { applyDeviceTypeDefaults, ensureScriptSlot, scriptSlotsOf } from './structure';
export { MAX_SCRIPT_BYTES, scriptContent } from './script';
export { copyTimeoutOrderMemo, timeoutOrderForm, timeoutOrderMemo } from './config';
export type { TimeoutOrderForm, TimeoutOrderMemo } from './config';
export { analogMonitorMode, changeFlagsForSource, discreteChangeFlags, discreteMonitorMode, ensureRtuDefaults } from './rtu';
export { scriptLinkTestStatus } from './linkTest';
export { findEventSensorState, findRtuStatusPacket } from './dataPush';

export function createCommandHandlerRegistry(): CommandHandlerRegistry {
  const registry = new CommandHandlerRegistry();
  registerConfigCodecs(registry);
  registerScriptCodecs(registry);
  registerSensorCodecs(registry);
  registerRtuCodecs(registry);
  registerLinkTestCodecs(registry);
  registerDataPushCodecs(registry);
  // Frames of these codes carry nothing for the model but must not be reported as unknown.
  for (const code of [Command.Reset, Command.Ota, Command.OtaState]) registry.register(code, () => {});
  return registry;
}

export const commandHandlerRegistry = createCommandHandlerRegistry();
