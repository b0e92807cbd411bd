// RTU status packets: [type, packet type, then per channel an event flag byte and its value, supply
// voltage]. Each port carries one packet type; the channels follow the model's layout.
var PACKET_TYPE_OF_PORT = { 220: 0, 33: 1, 34: 3 };
var ANALOG_EVENTS = ['超过上限', '低于下限', '变化超过阈值', '恢复正常'];
var INPUT_EVENTS = ['上升沿', '下降沿'];

// The names of the set bits, lowest first.
function eventText(flags, names) {
  var parts = [];
  for (var i = 0; i < names.length; i++) {
    if (flags & (1 << i)) parts.push(names[i]);
  }
  return parts.length ? parts.join(' + ') : '无';
}

function business(bytes, port) {
  if (!Object.prototype.hasOwnProperty.call(PACKET_TYPE_OF_PORT, port)) return {};
  var b = stripLength(bytes);
  if (b.length !== DEVICE.length || b[0] !== TYPE || b[1] !== PACKET_TYPE_OF_PORT[port]) return {};
  var out = { '设备': DEVICE.name, '包类型': b[1] === 0 ? '周期包' : b[1] === 1 ? '事件包' : '周期+事件包' };
  var o = 2;
  var i;
  for (i = 0; i < DEVICE.analogs.length; i++) {
    var analog = DEVICE.analogs[i];
    out[analog[0] + '事件'] = eventText(b[o], ANALOG_EVENTS);
    out[analog[0]] = scaledValue(readInt(b, o + 1, 2, false), 1000, analog[1]);
    o += 3;
  }
  for (i = 0; i < DEVICE.inputs; i++) {
    var input = '数字输入' + (i + 1);
    out[input + '事件'] = eventText(b[o], INPUT_EVENTS);
    out[input] = b[o + 1] !== 0 ? '高' : '低';
    o += 2;
  }
  var outputs = DEVICE.outputs;
  for (i = 0; i < outputs.names.length; i++) {
    out[outputs.names[i] + '事件'] = eventText(b[o], outputs.states);
    out[outputs.names[i]] = b[o + 1] !== 0 ? outputs.states[0] : outputs.states[1];
    o += 2;
  }
  out['电源电压'] = scaledValue(readInt(b, o, 2, false), 100, 'V');
  return out;
}
