// The Bluetooth device list as the home page's views show it: names remembered across scans, the
// order by naming scheme, and the pictures that failed to load once.
import { computed, reactive, ref, watch } from 'vue';
import { deviceKey, displayName, listSignature, orderDevices, rememberNames, type BluetoothListedDevice } from './bluetoothDevices';

export function useBluetoothList<T extends BluetoothListedDevice>(devices: () => readonly T[]) {
  const names = new Map<string, string>();
  const namesVersion = ref(0);
  const failedPictures = reactive(new Set<string>());

  watch(
    () => listSignature(devices()),
    () => {
      rememberNames(names, devices());
      namesVersion.value++;
    },
    { immediate: true },
  );

  const nameOf = (d: BluetoothListedDevice) => {
    void namesVersion.value;
    return displayName(d, names);
  };
  const ordered = computed(() => {
    void namesVersion.value;
    return orderDevices(devices(), names);
  });

  return {
    ordered,
    nameOf,
    pictureFailed: (d: BluetoothListedDevice) => failedPictures.has(deviceKey(d)),
    markPictureFailed: (d: BluetoothListedDevice) => failedPictures.add(deviceKey(d)),
  };
}
