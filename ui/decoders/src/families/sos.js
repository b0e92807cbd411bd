// The SOS button: [52, report kind, mode, alarm, key, battery, ...].
function business(bytes) {
  var b = stripLength(bytes);
  if (b.length < 6 || b[0] !== 52) return {};
  var out = {
    '设备': DEVICE.name,
    '状态': b[3] === 1 ? '报警' : '正常',
    '上报类型': b[1] === 0 ? '周期上报' : b[1] === 1 ? '报警上报' : '未知',
    '模式': b[2],
    '按键状态': b[4] === 1 ? '按下' : '松开'
  };
  return assign(out, batteryLevel(b[5]));
}
