// Sensors: [type, alarm, values..., battery] of one exact length; the binary sensors carry one state
// byte in place of the values.
function business(bytes) {
  var b = stripLength(bytes);
  if (b.length !== DEVICE.length || b[0] !== TYPE) return {};
  var out = { '设备': DEVICE.name, '状态': b[1] !== 0 ? '报警' : '正常' };
  for (var i = 0; i < DEVICE.values.length; i++) putField(out, b, DEVICE.values[i]);
  if (DEVICE.state) out[DEVICE.state[0]] = b[2] !== 0 ? DEVICE.state[1] : DEVICE.state[2];
  return assign(out, batteryLevel(b[b.length - 1]));
}
