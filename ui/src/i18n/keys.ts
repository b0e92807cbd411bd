// The shape every message catalogue must have, and the helpers that check texts and find the keys
// the front end looks up. The catalogue documents in ./locales are the one source of the texts; this
// file holds only what they are checked against.

export type MessageTree = { [key: string]: string | MessageTree };

// The top-level namespaces and how many keys each holds in the Chinese tree.
export const NAMESPACE_KEY_COUNTS: Readonly<Record<string, number>> = {
  action: 4,
  bluetooth: 36,
  browserAccess: 6,
  channel_scan: 42,
  common: 24,
  config: 128,
  desktop: 898,
  device: 150,
  dtuRound: 122,
  fields: 332,
  group: 22,
  lifecycleStats: 26,
  logs: 9,
  msg: 18,
  options: 27,
  ota: 112,
  rtuTpl: 14,
  rtu_config: 304,
  sensor_calibration: 15,
  serial: 13,
  sound_light_alarm: 16,
  ui: 53,
  units: 8,
  update: 16,
};

export const CATALOGUE_KEY_COUNT = 2395;

// Keys only the English tree holds (no page looks them up).
export const ENGLISH_ONLY_KEYS: readonly string[] = ['fields.sensor_params.heartbeat_cycle'];

// The texts under these parents are empty in every language: the codes of the RTU models.
export const EMPTY_TEXT_PARENTS: readonly string[] = ['device.device_code'];

// Keys the title bar looks up although no catalogue holds them: the tooltip shows the key itself.
export const KEYS_WITHOUT_ENTRIES: readonly string[] = ['close', 'minimize', 'maximize'];

// Language names are written in their own script in every tree.
export const OWN_SCRIPT_PARENTS: readonly string[] = ['ui.lang'];

// The block the point-to-point DTU page merges in at start-up; it is not part of the documents.
export const MERGED_BLOCK_PREFIX = 'desktop.privateProtocol';
export const MERGED_BLOCK_KEY_COUNT = 154;

// Direct leaves per parent path in the Chinese tree (the English tree adds ENGLISH_ONLY_KEYS).
export const LEAVES_PER_PARENT: Readonly<Record<string, number>> = {
  'action': 4,
  'bluetooth': 36,
  'browserAccess': 6,
  'channel_scan': 42,
  'common': 24,
  'group': 22,
  'lifecycleStats': 14,
  'lifecycleStats.fields': 12,
  'logs': 9,
  'msg': 18,
  'options': 27,
  'rtuTpl': 6,
  'rtuTpl.cat': 2,
  'rtuTpl.node.printf': 2,
  'rtuTpl.node.delay': 2,
  'rtuTpl.node.if': 2,
  'sensor_calibration': 15,
  'serial': 13,
  'sound_light_alarm': 5,
  'sound_light_alarm.channels': 6,
  'sound_light_alarm.sources': 3,
  'sound_light_alarm.status': 2,
  'ui.button': 11,
  'ui.titles': 5,
  'ui.tabs': 4,
  'ui.lang': 3,
  'ui.theme': 3,
  'ui.mine': 15,
  'ui.permission': 12,
  'units': 8,
  'update': 16,
  'desktop.rtu': 7,
  'desktop.rtu.packet': 1,
  'desktop.rtu.packet.binary': 4,
  'desktop.rtu.packet.flag_bits': 6,
  'desktop.rtu.packet.flag_values': 11,
  'desktop.rtu.packet.packet_types': 4,
  'desktop.rtu.packet.fields': 27,
  'desktop.rtu.packet.mask': 12,
  'desktop.rtu.advanced': 37,
  'desktop.rtu.params.units': 1,
  'desktop.rtu.params.sections': 19,
  'desktop.rtu.params.labels': 43,
  'desktop.rtu.params.hints': 54,
  'desktop.rtu.params.options.compare': 12,
  'desktop.rtu.params.options.edge': 5,
  'desktop.rtu.params.options.match': 5,
  'desktop.rtu.params.options.relay_action': 4,
  'desktop.rtu.params.options.exec': 2,
  'desktop.rtu.params.options.payload_mode': 2,
  'desktop.rtu.params.options.payload_source': 5,
  'desktop.rtu.params.options.script_result': 2,
  'desktop.rtu.params.options.value_source': 3,
  'desktop.rtu.params.options.value_type': 3,
  'desktop.rtu.params.options.set_var': 3,
  'desktop.rtu.params.options.fport': 2,
  'desktop.home': 4,
  'desktop.module': 4,
  'desktop.serialAssistantPage': 59,
  'desktop.serialConnectPanel': 53,
  'desktop.classicConfig': 18,
  'desktop.bar': 11,
  'desktop.serialSendPanel': 34,
  'desktop.gatewayLoad': 20,
  'desktop.gatewayAddress': 36,
  'desktop.gatewayAddress.errors': 16, // with keychainUnavailable: no Secret Service to keep the credentials in
  'desktop.modules.bluetoothConfig': 2,
  'desktop.modules.serialConfig': 2,
  'desktop.modules.bluetoothLog': 2,
  'desktop.modules.lorawanConfig': 2,
  'desktop.modules.serialAssistant': 2,
  'desktop.modules.loraTools': 2,
  'desktop.modules.toolbox': 2,
  'desktop.modules.protocolDocument': 2,
  'desktop.modules.gatewayAddress': 2,
  'desktop.modules.gatewayLoad': 2,
  'desktop.modules.lorawanParser': 2,
  'desktop.modules.codec': 2,
  'desktop.modules.deviceDecoder': 2,
  'desktop.modules.rtuGenerator': 2,
  'desktop.modules.rtuEventConfig': 2,
  'desktop.modules.modbusRtu': 2,
  'desktop.modules.modbusRtuClient': 2,
  'desktop.modules.modbusRtuServer': 2,
  'desktop.modules.modbusTcp': 2,
  'desktop.modules.modbusTcpClient': 2,
  'desktop.modules.modbusTcpServer': 2,
  'desktop.rtuTool': 12,
  'desktop.rtuTool.nodeTemplates': 7,
  'desktop.rtuTool.nodeTemplates.tooltips': 3,
  'desktop.rtuTool.nodeTemplates.head': 2,
  'desktop.rtuTool.nodeTemplates.categories': 3,
  'desktop.rtuTool.nodeTemplates.nodes.src_timer': 2,
  'desktop.rtuTool.nodeTemplates.nodes.src_ai1': 2,
  'desktop.rtuTool.nodeTemplates.nodes.src_ai2': 2,
  'desktop.rtuTool.nodeTemplates.nodes.src_ai3': 2,
  'desktop.rtuTool.nodeTemplates.nodes.src_ai4': 2,
  'desktop.rtuTool.nodeTemplates.nodes.src_av1': 2,
  'desktop.rtuTool.nodeTemplates.nodes.src_av2': 2,
  'desktop.rtuTool.nodeTemplates.nodes.src_av3': 2,
  'desktop.rtuTool.nodeTemplates.nodes.src_av4': 2,
  'desktop.rtuTool.nodeTemplates.nodes.src_di1': 2,
  'desktop.rtuTool.nodeTemplates.nodes.src_di2': 2,
  'desktop.rtuTool.nodeTemplates.nodes.src_di3': 2,
  'desktop.rtuTool.nodeTemplates.nodes.src_di4': 2,
  'desktop.rtuTool.nodeTemplates.nodes.src_uart1_rx': 2,
  'desktop.rtuTool.nodeTemplates.nodes.src_uart2_rx': 2,
  'desktop.rtuTool.nodeTemplates.nodes.src_uart3_rx': 2,
  'desktop.rtuTool.nodeTemplates.nodes.src_uart4_rx': 2,
  'desktop.rtuTool.nodeTemplates.nodes.src_lorawan_rx': 2,
  'desktop.rtuTool.nodeTemplates.nodes.src_relay1_state': 2,
  'desktop.rtuTool.nodeTemplates.nodes.src_relay2_state': 2,
  'desktop.rtuTool.nodeTemplates.nodes.src_relay3_state': 2,
  'desktop.rtuTool.nodeTemplates.nodes.src_relay4_state': 2,
  'desktop.rtuTool.nodeTemplates.nodes.src_key_short': 2,
  'desktop.rtuTool.nodeTemplates.nodes.src_key_long': 2,
  'desktop.rtuTool.nodeTemplates.nodes.act_relay1_ctrl': 2,
  'desktop.rtuTool.nodeTemplates.nodes.act_relay2_ctrl': 2,
  'desktop.rtuTool.nodeTemplates.nodes.act_relay3_ctrl': 2,
  'desktop.rtuTool.nodeTemplates.nodes.act_relay4_ctrl': 2,
  'desktop.rtuTool.nodeTemplates.nodes.act_uart1_tx': 2,
  'desktop.rtuTool.nodeTemplates.nodes.act_uart2_tx': 2,
  'desktop.rtuTool.nodeTemplates.nodes.act_uart3_tx': 2,
  'desktop.rtuTool.nodeTemplates.nodes.act_uart4_tx': 2,
  'desktop.rtuTool.nodeTemplates.nodes.act_lorawan_tx': 2,
  'desktop.rtuTool.nodeTemplates.nodes.act_script_collect': 2,
  'desktop.rtuTool.nodeTemplates.nodes.printf': 2,
  'desktop.rtuTool.nodeTemplates.nodes.delay': 2,
  'desktop.rtuTool.nodeTemplates.nodes.act_set_var': 2,
  'desktop.rtuTool.nodeTemplates.nodes.if_condition': 2,
  'desktop.modbusCommon': 7,
  'desktop.modbusRtu': 15,
  'desktop.modbusTcp': 19,
  'desktop.modbusClient': 8,
  'desktop.modbusServer': 15,
  'desktop.protocolDocument': 21,
  'desktop.protocolDocument.batch': 13,
  'desktop.protocolDocument.options': 9,
  'desktop.protocolDocument.layouts': 14,
  'desktop.lorawanParser': 54,
  'desktop.lorawanParser.mtypes': 9,
  'desktop.codec': 12,
  'desktop.codec.hints': 9,
  'desktop.codec.errors': 4,
  'desktop.deviceDecoder': 9,
  'desktop.deviceDecoder.errors': 6,
  'config': 128,
  'device.device_type': 34,
  'device.device_product': 6,
  'device.device_code': 6,
  'device.commands': 61,
  'device.event': 14,
  'device.errors': 29,
  'dtuRound': 109,
  'dtuRound.help': 13,
  'fields.info': 6,
  'fields.info.debug': 4,
  'fields.info.version': 8,
  'fields.lorawan': 42,
  'fields.lorawan.channel': 5,
  'fields.lorawan.rx2': 4,
  'fields.lorawan.window': 8,
  'fields.sensor': 16,
  'fields.extend': 27,
  'fields.extend.multicast': 17,
  'fields.extend.rx2': 5,
  'fields.extend.window': 9,
  'fields.script': 29,
  'fields.uart': 23,
  'fields.modbus_builder': 11,
  'fields.bluetooth': 6,
  'fields.sensor_params': 6,
  'fields.sensor_names': 62,
  'fields.sensor_tooltips': 5,
  'fields.sensor_values': 36,
  'fields.timeout': 3,
  'ota.mobile': 43,
  'ota.menu': 1,
  'ota.v1': 1,
  'ota.dialog': 67,
  'rtu_config': 9,
  'rtu_config.relay.tabs': 6,
  'rtu_config.relay': 37,
  'rtu_config.output12v': 25,
  'rtu_config.output12v.tabs': 6,
  'rtu_config.output12v.restore': 3,
  'rtu_config.output12v.action': 6,
  'rtu_config.output12v.condition': 4,
  'rtu_config.output12v.status': 2,
  'rtu_config.analog': 23,
  'rtu_config.analog.tabs': 3,
  'rtu_config.input': 19,
  'rtu_config.input.tabs': 3,
  'rtu_config.descriptions': 1,
  'rtu_config.options.restore': 3,
  'rtu_config.options.action': 6,
  'rtu_config.options.source': 3,
  'rtu_config.options.trigger': 3,
  'rtu_config.options.condition': 29,
  'rtu_config.options.linkage_trigger': 2,
  'rtu_config.serial_script': 20,
  'rtu_config.common': 1,
  'rtu_config.shared': 8,
  'rtu_config.trigger_labels': 14,
  'rtu_config.trigger_descriptions': 25,
  'rtu_config.linkage': 19,
  'rtu_config.trigger_tabs': 4,
  'rtu_config.report_modes': 20,
};

// Every leaf of a tree as [dotted key, text]; a leaf that is not a text is reported with a null text.
export function flattenTree(tree: MessageTree, prefix = ''): Array<[string, string | null]> {
  const out: Array<[string, string | null]> = [];
  for (const [name, value] of Object.entries(tree)) {
    const key = prefix ? `${prefix}.${name}` : name;
    if (typeof value === 'string') out.push([key, value]);
    else if (value && typeof value === 'object' && !Array.isArray(value)) out.push(...flattenTree(value, key));
    else out.push([key, null]);
  }
  return out;
}

const PLACEHOLDER = /\{\s*([A-Za-z_$][\w$]*)\s*\}/g;

// The named placeholders of a text, sorted and without repeats.
export function placeholdersOf(text: string): string[] {
  return [...new Set([...text.matchAll(PLACEHOLDER)].map((m) => m[1]))].sort();
}

// How a string literal in front-end source refers to the catalogue.
export type KeyReference =
  | { kind: 'key'; key: string }
  | { kind: 'prefix'; prefix: string };

const KEY_TEXT = /^[A-Za-z][A-Za-z0-9_]*(?:\.[A-Za-z0-9_]+)*[._]?$/;
const FILE_EXTENSIONS = new Set(['js', 'mjs', 'ts', 'vue', 'json', 'log', 'txt', 'bin', 'ota', 'otapack', 'zip', 'png', 'svg', 'jpg', 'html', 'csv', 'css']);
// Lookup calls whose first argument is a key: t, $t, te, tm, i18n.global.t, translate, ...
const LOOKUP_CALL = /(?:^|[^\w$.])(?:[\w$]+\.)*(?:\$?t|te|tm|rt|translate)\s*\(\s*$/;
// A Vue attribute whose value is an expression (":label=", "v-if=", "@click=", "#item="), not a text.
const BOUND_ATTRIBUTE = /(?:^|[\s<])(?:[:@#][\w.\-[\]]*|v-[\w\-:.[\]]*)\s*=\s*$/;
// Properties whose value names a message key.
const KEY_PROPERTY = /(?:^|[^\w$])(?:[A-Za-z]*Key|label|title|desc|description|hint|tooltip|placeholder|message|caption|subtitle|emptyText|text)\s*[:=]\s*$/;

// Finds the catalogue references among the string literals of one source text. `namespaces` are the
// catalogue's top-level names; `lookupOnly` are namespaces whose names the code also uses for data
// paths, so that a literal of theirs counts only where a text is looked up. A literal followed by "+"
// and the head of a template literal are prefixes that some key must start with. A single word is a
// key only as the argument of a lookup call.
export function findKeyReferences(
  source: string,
  namespaces: ReadonlySet<string>,
  lookupOnly: ReadonlySet<string> = new Set(),
): KeyReference[] {
  const refs: KeyReference[] = [];
  // One pass per quote kind, so that a key quoted inside another string (a Vue attribute) is found.
  const literals = [/'((?:\\.|[^'\\\n])*)'/g, /"((?:\\.|[^"\\\n])*)"/g, /`((?:\\.|[^`\\])*)`/g];
  literals.forEach((pattern, kind) => {
    for (const m of source.matchAll(pattern)) {
      const start = m.index ?? 0;
      let text = m[1];
      let prefix = false;
      if (kind === 2 && text.includes('${')) {
        text = text.slice(0, text.indexOf('${'));
        prefix = true;
      } else if (/^\s*\+/.test(source.slice(start + m[0].length))) {
        prefix = true;
      }
      if (!KEY_TEXT.test(text)) continue;
      const before = source.slice(Math.max(0, start - 80), start);
      if (kind === 1 && BOUND_ATTRIBUTE.test(before)) continue;
      const lookup = LOOKUP_CALL.test(before);
      if (!text.includes('.')) {
        if (lookup && !prefix && !text.endsWith('_')) refs.push({ kind: 'key', key: text });
        continue;
      }
      const head = text.slice(0, text.indexOf('.'));
      if (!namespaces.has(head)) continue;
      if (lookupOnly.has(head) && !lookup && !KEY_PROPERTY.test(before)) continue;
      if (!prefix && FILE_EXTENSIONS.has(text.slice(text.lastIndexOf('.') + 1))) continue;
      if (prefix || text.endsWith('.') || text.endsWith('_')) refs.push({ kind: 'prefix', prefix: text });
      else refs.push({ kind: 'key', key: text });
    }
  });
  return refs;
}
