// The frame every decoder script shares: input readers, value helpers, the start-up record layer in
// front of the device's own decoder, and the entry points network servers and gateways call. It is
// written in ES5 with explicit semicolons: the scripts run on old script engines, and the build
// joins the lines. DEVICE (the type's table) and business(bytes, port) come before it.

var TYPE = DEVICE.code;

function isHexDigit(c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

function isByteList(list) {
  for (var i = 0; i < list.length; i++) {
    var v = list[i];
    if (typeof v !== 'number' || v % 1 !== 0 || v < 0 || v > 255) return false;
  }
  return true;
}

// Arrays of byte values, JSON array texts and hex texts ("0x" prefix and , ; : - allowed).
function parseBytes(value) {
  if (Object.prototype.toString.call(value) === '[object Array]') return isByteList(value) ? value.slice(0) : [];
  if (typeof value !== 'string') return [];
  var text = value.trim();
  if (text.charAt(0) === '[') {
    var list;
    try {
      list = JSON.parse(text);
    } catch (e) {
      return [];
    }
    return Object.prototype.toString.call(list) === '[object Array]' && isByteList(list) ? list : [];
  }
  if (text.charAt(0) === '0' && (text.charAt(1) === 'x' || text.charAt(1) === 'X')) text = text.substring(2);
  var digits = '';
  for (var i = 0; i < text.length; i++) {
    var c = text.charAt(i);
    if (/\s/.test(c) || c === ',' || c === ';' || c === ':' || c === '-') continue;
    if (!isHexDigit(c)) return [];
    digits += c;
  }
  if (digits.length === 0 || digits.length % 2 !== 0) return [];
  var out = [];
  for (var j = 0; j < digits.length; j += 2) out.push(parseInt(digits.substring(j, j + 2), 16));
  return out;
}

// Big-endian; two's complement when signed.
function readInt(bytes, offset, size, signed) {
  var v = 0;
  for (var i = 0; i < size; i++) v = v * 256 + bytes[offset + i];
  var range = Math.pow(2, 8 * size);
  if (signed && v >= range / 2) v -= range;
  return v;
}

function toHex(bytes) {
  var parts = [];
  for (var i = 0; i < bytes.length; i++) parts.push((bytes[i] < 16 ? '0' : '') + bytes[i].toString(16).toUpperCase());
  return parts.join(' ');
}

// A report may come with its length in front: [count of the bytes after it, type, ...].
function stripLength(bytes) {
  if (bytes.length >= 2 && bytes[0] === bytes.length - 1 && bytes[1] === TYPE) return bytes.slice(1);
  return bytes;
}

function scaledValue(value, divisor, unit) {
  var n = Math.round((value / divisor) * 10000) / 10000;
  if (unit === null || unit === undefined) return n;
  var text = n.toFixed(4).replace(/0+$/, '').replace(/\.$/, '');
  if (text === '-0') text = '0';
  return unit === '°C' || unit === '%' ? text + unit : text + ' ' + unit;
}

function batteryLevel(x) {
  var level = Math.min(4, Math.max(0, Math.round(x)));
  return { '电量': level * 25 + '%' };
}

function resetReason(x) {
  if (x === 0) return '正常启动';
  if (x & 4) return '看门狗重启';
  if (x & 2) return '软件重启';
  if (x & 1) return '硬件重启';
  return '未知重启';
}

function isGiven(v) {
  return v !== undefined && v !== null && v !== '';
}

var PORT_KEYS = ['fPort', 'FPort', 'fport', 'f_port', 'port'];

function getPort(meta) {
  if (!meta || typeof meta !== 'object') return undefined;
  var places = [meta, meta.variables, meta.tags, meta.config];
  for (var p = 0; p < places.length; p++) {
    var place = places[p];
    if (!place || typeof place !== 'object') continue;
    for (var k = 0; k < PORT_KEYS.length; k++) {
      if (isGiven(place[PORT_KEYS[k]])) return Number(place[PORT_KEYS[k]]);
    }
  }
  return undefined;
}

function assign(target, source) {
  for (var key in source) {
    if (Object.prototype.hasOwnProperty.call(source, key)) target[key] = source[key];
  }
  return target;
}

function isEmptyObject(o) {
  for (var key in o) {
    if (Object.prototype.hasOwnProperty.call(o, key)) return false;
  }
  return true;
}

function putField(out, bytes, field) {
  out[field[0]] = scaledValue(readInt(bytes, field[1], field[2], field[3]), field[4], field[5]);
}

function isDtuOrRtu() {
  return TYPE >= 0x10 && TYPE <= 0x1a;
}

// Every device decoder: nothing for no bytes, the reset reason for a one-byte report on port 214.
function deviceDecode(bytes, port) {
  if (bytes.length === 0) return {};
  if (port === 214 && bytes.length === 1) return { '状态': resetReason(bytes[0]) };
  return business(bytes, port);
}

// The record a device sends on port 215 when it starts: its configuration at power-up.
function startupRecord(bytes) {
  var variant = null;
  for (var i = 0; i < DEVICE.startup.length; i++) {
    var v = DEVICE.startup[i];
    if (v.length === bytes.length && v.version === bytes[1]) variant = v;
  }
  if (variant === null) return null;
  var out = { '设备': DEVICE.startupName, '状态': '上电', '配置协议版本': bytes[1], '固件版本': bytes[2] + '.' + bytes[3] };
  for (var f = 0; f < variant.fields.length; f++) putField(out, bytes, variant.fields[f]);
  return assign(out, batteryLevel(bytes[bytes.length - 1]));
}

function decode(input, fPort) {
  var given = isGiven(fPort);
  var port = given ? Number(fPort) : undefined;
  // DTUs and RTUs say nothing without knowing the port.
  if (!given && isDtuOrRtu()) return {};
  var bytes = parseBytes(input);
  if (given && port !== 215) return deviceDecode(bytes, port);
  var record = stripLength(bytes);
  if (record[0] === TYPE) {
    var startup = startupRecord(record);
    if (startup !== null) return startup;
  }
  return given ? {} : deviceDecode(bytes, port);
}

function decodeUplink(input) {
  return { data: decode(input.bytes, input.fPort) };
}

// No device command has a defined encoding: a downlink is the bytes given.
function encodeDownlink(input) {
  var bytes = input && input.data ? input.data.bytes : undefined;
  if (Object.prototype.toString.call(bytes) !== '[object Array]' || bytes.length < 1 || bytes.length > 255) {
    return { errors: ['Provide data.bytes as a non-empty byte array; command encoding is not defined'] };
  }
  if (!isByteList(bytes)) return { errors: ['data.bytes must contain integers from 0 to 255'] };
  return { bytes: bytes.slice(0) };
}

// The gateway's entry point: bytes and meta may come as texts, and the answer is a JSON text.
function H9x_Decode(input, meta) {
  var info = meta;
  if (typeof meta === 'string') {
    try {
      info = JSON.parse(meta);
    } catch (e) {
      info = {};
    }
  }
  var bytes = parseBytes(input);
  if (bytes.length === 0) return JSON.stringify({ '错误': '数据为空' });
  var port = getPort(info);
  var result = decode(bytes, port);
  if (!isEmptyObject(result)) return JSON.stringify(result);
  // Device frames of the private protocol and the join and configuration ports carry no report.
  if (isDtuOrRtu() || TYPE === 0x32 || port === 51 || port === 52 || (bytes[0] === 0xce && bytes[1] === 0xde)) return '{}';
  return JSON.stringify({ '数据': toHex(bytes) });
}
