// The fan controller forwards its own serial frames: 0x47, length, command, data, ..., CRC-16/MODBUS
// low byte first. Anything else is shown as it came.
var FAN_COMMANDS = { 1: '开关控制', 2: '读取状态', 3: '状态上报' };

function crc16Modbus(bytes, count) {
  var crc = 0xffff;
  for (var i = 0; i < count; i++) {
    crc ^= bytes[i];
    for (var bit = 0; bit < 8; bit++) crc = crc & 1 ? (crc >>> 1) ^ 0xa001 : crc >>> 1;
  }
  return crc;
}

function business(bytes) {
  var out = { '设备': DEVICE.name };
  if (bytes.length < 5 || bytes[0] !== 0x47) {
    out['数据'] = toHex(bytes);
    return out;
  }
  out['帧长度'] = bytes[1];
  out['命令'] = FAN_COMMANDS[bytes[2]] || '未知';
  out['命令数据'] = bytes[3];
  if (bytes[2] === 3) out['风机状态'] = bytes[3] === 1 ? '开启' : bytes[3] === 2 ? '关闭' : '未知';
  var n = bytes.length;
  if (n === bytes[1] + 4) {
    var crc = crc16Modbus(bytes, n - 2);
    out['校验'] = bytes[n - 2] === (crc & 0xff) && bytes[n - 1] === crc >>> 8 ? '正常' : '异常';
  }
  return out;
}
