// The sound-light alarm: [54, alarm, (source, state) for each of six outputs, battery]. One output out
// of range makes the whole report unreadable.
var OUTPUTS = ['白灯', '蓝灯', '绿灯', '黄灯', '红灯', '蜂鸣器'];
var SOURCES = ['无', '外部', '平台'];

function business(bytes) {
  var b = stripLength(bytes);
  if (b.length !== 15 || b[0] !== 54 || (b[1] !== 0 && b[1] !== 1)) return {};
  var out = { '设备': DEVICE.name, '状态': b[1] === 1 ? '报警' : '正常' };
  for (var i = 0; i < OUTPUTS.length; i++) {
    var source = b[2 + 2 * i];
    var state = b[3 + 2 * i];
    if (source > 2 || (state !== 0 && state !== 1)) return {};
    out[OUTPUTS[i] + '控制来源'] = SOURCES[source];
    out[OUTPUTS[i]] = state === 1 ? '开启' : '关闭';
  }
  return assign(out, batteryLevel(b[14]));
}
