// Handing the serial port to another owner: an exclusive session (a page that talks to the port
// itself) and the firmware upgrade, which suspends the engine and sends raw frames.
import { DataSource, DeviceLinkApi } from '@/link';
import type { OtaBridge } from './model';
import type { SerialAutoDetect } from './autoDetect';
import type { SerialDeviceTasks } from './deviceTasks';
import type { SerialLink } from './link';
import type { SerialPorts } from './ports';
import type { SerialSessionOwner } from './session';
import type { SerialState } from './state';

export interface ExclusiveParts {
  owner: SerialSessionOwner;
  stopPortWatcher: SerialPorts['stopPortWatcher'];
  stopAutoDetect: SerialAutoDetect['stopAutoDetect'];
  disconnectSerial: SerialLink['disconnectSerial'];
  unbindTransportListeners: SerialLink['unbindTransportListeners'];
  wakeDevice: SerialDeviceTasks['wakeDevice'];
}

export function createExclusive(state: SerialState, parts: ExclusiveParts) {
  const { connected, connecting, exclusiveSessionActive, recomputeFlowState, dropSnapshots } = state;
  const { ensureSession } = parts.owner;

  async function acquireExclusiveSerialSession(): Promise<void> {
    if (exclusiveSessionActive.value) return;
    exclusiveSessionActive.value = true;
    parts.stopPortWatcher();
    await parts.stopAutoDetect();
    try {
      await parts.disconnectSerial(null);
    } catch {
      // the back end is asked directly below
    }
    try {
      if (await DeviceLinkApi.getTransportStatus(DataSource.Serial)) await DeviceLinkApi.disconnectTransport(DataSource.Serial);
    } catch {
      // nothing more can be closed from here
    }
    parts.unbindTransportListeners();
    connected.value = false;
    connecting.value = false;
    dropSnapshots();
    recomputeFlowState();
  }

  function releaseExclusiveSerialSession(): void {
    exclusiveSessionActive.value = false;
    connected.value = false;
    connecting.value = false;
    dropSnapshots();
    recomputeFlowState();
  }

  function getOtaBridge(): OtaBridge {
    return {
      kind: 'serial',
      wake: () => parts.wakeDevice(),
      prepareExclusive: () => ensureSession().prepareProtocolExclusive(),
      suspendProtocol: () => {
        const s = ensureSession();
        s.suspendProtocol();
        s.protocolManager?.terminate();
      },
      resumeProtocol: () => ensureSession().resumeProtocol(),
      sendRaw: (bytes) => ensureSession().sendRaw(bytes),
      onData: (listener) => ensureSession().onTransportData(listener),
    };
  }

  return { acquireExclusiveSerialSession, releaseExclusiveSerialSession, getOtaBridge };
}
