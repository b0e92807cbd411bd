'''BlueZ mock with Bluetooth LE devices that carry a GATT link, for the end-to-end tests.

Loaded by python3-dbusmock as a template file (python3 -m dbusmock --system --template <this
file>). It is the bluez5 template plus, on org.bluez.Mock at "/":

  AddLeDevice(adapter s, address s, name s, rssi n, options a{sv}) -> o
      A device that advertises: its object appears when discovery starts on the adapter (or at
      once with options["cached"] = true). Options: "resolve" (b, default true; false: Connect
      succeeds but the services never resolve), "mtu" (q, default 23), "tx_flags" and "rx_flags"
      (as, the GATT flags of FFE1 and FFE2), "fail_writes" (b: every write to FFE1 fails with
      org.bluez.Error.Failed "write refused").
      On Connect it gets service FFE0 with FFE1 (TX, written by the program) and FFE2 (RX,
      notifying).
  Notify(address s, value ay)       FFE2 notifies the value (a PropertiesChanged of "Value").
  Writes(address s) -> as           every write to FFE1 so far, "<type>:<HEX>" (type command or
                                    request), one entry per WriteValue call.
  AddReply(address s, request s, reply s)
                                    hex texts: once the bytes written since the last answer end
                                    with `request`, FFE2 notifies `reply` (in MTU - 3 chunks).
  DropDevice(address s)             the device drops the link (Connected false).
'''

import dbus

from dbusmock import mockobject
from dbusmock.templates.bluez5 import *  # noqa: F401,F403  (the bluez5 methods and constants)
from dbusmock.templates import bluez5 as _base

GATT_SERVICE_IFACE = 'org.bluez.GattService1'
GATT_CHRC_IFACE = 'org.bluez.GattCharacteristic1'

UUID_SERVICE = '0000ffe0-0000-1000-8000-00805f9b34fb'
UUID_TX = '0000ffe1-0000-1000-8000-00805f9b34fb'
UUID_RX = '0000ffe2-0000-1000-8000-00805f9b34fb'

# address -> advertiser record
ADVERTISERS = {}


def load(mock, parameters):
    _base.load(mock, parameters)


def _manager():
    return mockobject.objects['/']


def _emit_changed(obj, iface, changes):
    for k, v in changes.items():
        obj.props[iface][k] = v
    obj.EmitSignal(dbus.PROPERTIES_IFACE, 'PropertiesChanged', 'sa{sv}as', [
        iface, {k: _variant(v) for k, v in changes.items()}, []])


def _variant(v):
    if isinstance(v, dbus.Array):
        return dbus.Array(v, signature=v.signature, variant_level=1)
    return type(v)(v, variant_level=1)


def _add_object(path, iface, props, methods):
    _manager().AddObject(path, iface, props, methods)
    _manager().EmitSignal(mockobject.OBJECT_MANAGER_IFACE, 'InterfacesAdded', 'oa{sa{sv}}', [
        dbus.ObjectPath(path), {iface: props}])
    return mockobject.objects[path]


def _device_path(adapter, address):
    return f'/org/bluez/{adapter}/dev_' + address.replace(':', '_').upper()


def _record(address):
    rec = ADVERTISERS.get(address)
    if rec is None:
        raise dbus.exceptions.DBusException(f'No LE device {address}', name='org.bluez.Mock.NoSuchDevice')
    return rec


def _notify_value(rec, data):
    chrc = mockobject.objects.get(rec['rx_path'])
    if chrc is None:
        return
    _emit_changed(chrc, GATT_CHRC_IFACE, {'Value': dbus.Array([dbus.Byte(b) for b in data], signature='y')})


# ---- GATT objects ----

def _read_value(chrc, _options):
    return chrc.props[GATT_CHRC_IFACE]['Value']


def _write_value(chrc, value, options):
    rec = chrc.le_record
    if rec['fail_writes']:
        raise dbus.exceptions.DBusException('write refused', name='org.bluez.Error.Failed')
    kind = str(options.get('type', 'request'))
    data = bytes(value)
    rec['writes'].append(f'{kind}:{data.hex().upper()}')
    rec['pending'] += data
    for request, reply in rec['replies']:
        if request and rec['pending'].endswith(request):
            rec['pending'] = b''
            step = max(rec['mtu'] - 3, 1)
            for at in range(0, len(reply), step):
                _notify_value(rec, reply[at:at + step])
            break


def _start_notify(chrc):
    _emit_changed(chrc, GATT_CHRC_IFACE, {'Notifying': dbus.Boolean(True)})


def _stop_notify(chrc):
    _emit_changed(chrc, GATT_CHRC_IFACE, {'Notifying': dbus.Boolean(False)})


def _add_characteristic(rec, service_path, suffix, uuid, flags):
    path = f'{service_path}/{suffix}'
    if path in mockobject.objects:
        return path
    props = {
        'UUID': dbus.String(uuid, variant_level=1),
        'Service': dbus.ObjectPath(service_path, variant_level=1),
        'Value': dbus.Array([], signature='y', variant_level=1),
        'Notifying': dbus.Boolean(False, variant_level=1),
        'Flags': dbus.Array(flags, signature='s', variant_level=1),
        'MTU': dbus.UInt16(rec['mtu'], variant_level=1),
    }
    chrc = _add_object(path, GATT_CHRC_IFACE, props, [
        ('ReadValue', 'a{sv}', 'ay', _read_value),
        ('WriteValue', 'aya{sv}', '', _write_value),
        ('StartNotify', '', '', _start_notify),
        ('StopNotify', '', '', _stop_notify),
    ])
    chrc.le_record = rec
    return path


def _add_gatt(rec):
    service_path = rec['path'] + '/service000a'
    if service_path not in mockobject.objects:
        _add_object(service_path, GATT_SERVICE_IFACE, {
            'UUID': dbus.String(UUID_SERVICE, variant_level=1),
            'Device': dbus.ObjectPath(rec['path'], variant_level=1),
            'Primary': dbus.Boolean(True, variant_level=1),
        }, [])
    _add_characteristic(rec, service_path, 'char000b', UUID_TX, rec['tx_flags'])
    rec['rx_path'] = _add_characteristic(rec, service_path, 'char000d', UUID_RX, rec['rx_flags'])


# ---- devices ----

def _connect(device):
    rec = device.le_record
    if not device.props[DEVICE_IFACE]['Connected']:
        _emit_changed(device, DEVICE_IFACE, {'Connected': dbus.Boolean(True)})
    if rec['resolve']:
        _add_gatt(rec)
        _emit_changed(device, DEVICE_IFACE, {'ServicesResolved': dbus.Boolean(True)})


def _disconnect(device):
    if device.props[DEVICE_IFACE]['Connected']:
        _emit_changed(device, DEVICE_IFACE, {'Connected': dbus.Boolean(False), 'ServicesResolved': dbus.Boolean(False)})


def _create_device(rec):
    if rec['path'] in mockobject.objects:
        return False
    props = {
        'Address': dbus.String(rec['address'], variant_level=1),
        'AddressType': dbus.String('random', variant_level=1),
        'Name': dbus.String(rec['name'], variant_level=1),
        'Alias': dbus.String(rec['name'] or rec['address'], variant_level=1),
        'Adapter': dbus.ObjectPath(rec['adapter_path'], variant_level=1),
        'Paired': dbus.Boolean(False, variant_level=1),
        'Connected': dbus.Boolean(False, variant_level=1),
        'ServicesResolved': dbus.Boolean(False, variant_level=1),
        'RSSI': dbus.Int16(rec['rssi'], variant_level=1),
        'UUIDs': dbus.Array([UUID_SERVICE], signature='s', variant_level=1),
    }
    device = _add_object(rec['path'], DEVICE_IFACE, props, [
        ('Connect', '', '', _connect),
        ('Disconnect', '', '', _disconnect),
    ])
    device.le_record = rec
    return True


def _start_discovery(adapter):
    adapter.props[ADAPTER_IFACE]['Discovering'] = True
    adapter.EmitSignal(dbus.PROPERTIES_IFACE, 'PropertiesChanged', 'sa{sv}as', [
        ADAPTER_IFACE, {'Discovering': dbus.Boolean(True, variant_level=1)}, []])
    for rec in ADVERTISERS.values():
        if rec['adapter_path'] != adapter.path:
            continue
        if not _create_device(rec):
            # Seen again: BlueZ reports the fresh signal strength.
            _emit_changed(mockobject.objects[rec['path']], DEVICE_IFACE, {'RSSI': dbus.Int16(rec['rssi'])})


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='ss', out_signature='s')
def AddAdapter(self, device_name, system_name):
    path = _base.AddAdapter(self, device_name, system_name)
    mockobject.objects[path].AddMethod(ADAPTER_IFACE, 'StartDiscovery', '', '', _start_discovery)
    return path


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='sssna{sv}', out_signature='o')
def AddLeDevice(_self, adapter, address, name, rssi, options):
    adapter_path = f'/org/bluez/{adapter}'
    rec = {
        'adapter_path': adapter_path,
        'address': str(address),
        'name': str(name),
        'rssi': int(rssi),
        'path': _device_path(adapter, address),
        'resolve': bool(options.get('resolve', True)),
        'mtu': int(options.get('mtu', 23)),
        'tx_flags': [str(f) for f in options.get('tx_flags', ['read', 'write-without-response', 'write'])],
        'rx_flags': [str(f) for f in options.get('rx_flags', ['read', 'notify'])],
        'fail_writes': bool(options.get('fail_writes', False)),
        'writes': [],
        'pending': b'',
        'replies': [],
        'rx_path': None,
    }
    ADVERTISERS[rec['address']] = rec
    if bool(options.get('cached', False)):
        _create_device(rec)
    return dbus.ObjectPath(rec['path'])


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='say', out_signature='')
def Notify(_self, address, value):
    _notify_value(_record(str(address)), bytes(value))


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='s', out_signature='as')
def Writes(_self, address):
    return dbus.Array(_record(str(address))['writes'], signature='s')


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='sss', out_signature='')
def AddReply(_self, address, request, reply):
    _record(str(address))['replies'].append((bytes.fromhex(str(request)), bytes.fromhex(str(reply))))


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='s', out_signature='')
def DropDevice(_self, address):
    rec = _record(str(address))
    device = mockobject.objects.get(rec['path'])
    if device is not None:
        _disconnect(device)
