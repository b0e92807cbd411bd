// What each device type's decoder script knows of its payloads: the report layout its decoder family
// reads and the start-up records it sends on port 215. Field rows are
// [key, offset, size, signed, divisor, unit or null].

const CELSIUS = '°C';
const MICROGRAM = 'µg/m³';

const field = (key, offset, size, signed, divisor, unit) => [key, offset, size, signed, divisor, unit];
/** Upper limit, lower limit and change threshold of one measured value. */
const triple = (name, offsets, size, signed, divisor, unit) =>
  ['上限', '下限', '变化阈值'].map((what, i) => field(`${name}${what}`, offsets[i], size, signed, divisor, unit));

const PERIODS = [field('发送周期', 4, 3, false, 1, 's'), field('采集周期', 7, 3, false, 1, 's')];
const TEMPERATURE = field('温度', 2, 2, true, 100, CELSIUS);
const HUMIDITY = field('湿度', 4, 2, false, 100, '%');
const TH_LIMITS = [...PERIODS, ...triple('温度', [10, 12, 14], 2, true, 100, CELSIUS), ...triple('湿度', [16, 18, 20], 2, false, 100, '%')];
const TEMPERATURE_LIMITS = [...PERIODS, ...triple('温度', [10, 12, 14], 2, true, 100, CELSIUS)];
const HEARTBEAT = [field('心跳周期', 4, 3, false, 1, 's')];
const SCRIPTS = [field('启用脚本', 4, 4, false, 1, null)];

/** A start-up record variant; protocol version 6 unless given. */
const startup = (length, fields, version = 6) => ({ version, length, fields });

const sensor = (code, name, length, values, variants, startupName = name) => ({ code, family: 'sensor', name, startupName, length, values, startup: variants });
const binary = (code, name, state, variants) => ({ code, family: 'sensor', name, startupName: name, length: 4, values: [], state, startup: variants });
const dtu = (code, startupName, variants) => ({ code, family: 'dtu', name: startupName, startupName, startup: variants });

const TWELVE_VOLT = { names: ['电压输出1', '电压输出2'], states: ['有输出', '无输出'] };
const RELAYS = { names: ['继电器1', '继电器2', '继电器3', '继电器4'], states: ['闭合', '断开'] };
const SMALL_RTU = { length: 18, analogs: [['电流1', 'mA'], ['电压1', 'V']], inputs: 2, outputs: TWELVE_VOLT };
const FULL_RTU = { length: 32, analogs: [['电流1', 'mA'], ['电流2', 'mA'], ['电压1', 'V'], ['电压2', 'V']], inputs: 4, outputs: RELAYS };
const rtu = (code, name, layout) => ({ code, family: 'rtu', name, startupName: name, ...layout, startup: [startup(9, SCRIPTS)] });

export const DEVICES = [
  sensor(0x01, 'Temperature & Humidity', 7, [TEMPERATURE, HUMIDITY], [startup(23, TH_LIMITS), startup(23, TH_LIMITS, 4)]),
  sensor(0x02, 'Soil Temperature & Humidity', 7, [TEMPERATURE, HUMIDITY], [startup(23, TH_LIMITS)]),
  sensor(
    0x03,
    'Temperature, Humidity & PM',
    11,
    [TEMPERATURE, HUMIDITY, field('PM2.5', 6, 2, false, 1, MICROGRAM), field('PM10', 8, 2, false, 1, MICROGRAM)],
    [startup(35, [...TH_LIMITS, ...triple('PM2.5', [22, 24, 26], 2, false, 1, MICROGRAM), ...triple('PM10', [28, 30, 32], 2, false, 1, MICROGRAM)])],
  ),
  sensor(0x04, 'Temperature', 5, [TEMPERATURE], [startup(17, TEMPERATURE_LIMITS)]),
  sensor(0x05, 'Light', 7, [field('光照', 2, 4, false, 1, 'lux')], [startup(23, [...PERIODS, ...triple('光照', [10, 14, 18], 4, false, 1, 'lux')])]),
  sensor(0x06, 'Pressure', 7, [field('气压', 2, 4, false, 1, 'Pa')], [startup(23, [...PERIODS, ...triple('气压', [10, 14, 18], 4, false, 1, 'Pa')])]),
  binary(0x07, 'Square Infrared', ['触发状态', '触发', '未触发'], [startup(11, HEARTBEAT)]),
  binary(0x08, 'Round Infrared', ['触发状态', '触发', '未触发'], []),
  binary(0x09, 'Door Contact', ['门状态', '打开', '关闭'], [startup(11, HEARTBEAT)]),
  binary(0x0a, 'Smoke', ['烟雾状态', '报警', '正常'], []),
  binary(0x0b, 'Switch Panel', ['开关状态', '按下', '松开'], []),
  binary(0x0c, 'Water Leak', ['漏水状态', '漏水', '正常'], [startup(11, HEARTBEAT)]),
  sensor(0x0d, 'Formaldehyde', 5, [field('甲醛', 2, 2, false, 100, 'mg/m³')], []),
  sensor(0x0e, 'Distance', 5, [field('距离', 2, 2, false, 1, 'mm')], [startup(17, [...PERIODS, ...triple('距离', [10, 12, 14], 2, false, 1, 'mm')])]),
  dtu(0x10, 'DTU', [startup(9, SCRIPTS)]),
  dtu(0x11, 'DTU PA', [startup(9, SCRIPTS)]),
  dtu(0x12, 'DTU Low', [startup(9, SCRIPTS)]),
  rtu(0x13, 'RTU K31', SMALL_RTU),
  rtu(0x14, 'RTU K32', FULL_RTU),
  rtu(0x15, 'RTU K33', FULL_RTU),
  rtu(0x16, 'RTU K34', FULL_RTU),
  dtu(0x17, 'DTU', [startup(9, SCRIPTS)]),
  dtu(0x18, 'DTU-M6P', [startup(9, SCRIPTS)]),
  rtu(0x19, 'RTU K31 PA', SMALL_RTU),
  rtu(0x1a, 'RTU K34 PA', FULL_RTU),
  sensor(0x30, 'PT100 Temperature', 5, [TEMPERATURE], [startup(17, TEMPERATURE_LIMITS)]),
  sensor(
    0x31,
    'Residual Chlorine',
    11,
    [field('温度', 2, 2, true, 10, CELSIUS), field('pH', 4, 2, true, 100, null), field('次氯酸', 6, 2, true, 100, 'mg/L'), field('余氯', 8, 2, true, 100, 'mg/L')],
    [
      startup(35, [
        ...PERIODS,
        ...triple('温度', [10, 12, 14], 2, true, 10, CELSIUS),
        ...triple('pH', [16, 18, 20], 2, true, 100, null),
        ...triple('次氯酸', [22, 24, 26], 2, true, 100, 'mg/L'),
        ...triple('余氯', [28, 30, 32], 2, true, 100, 'mg/L'),
      ]),
    ],
  ),
  dtu(0x32, 'AT', []),
  { code: 0x33, family: 'fan', name: '风机', startupName: 'Fan', startup: [startup(5, [])] },
  { code: 0x34, family: 'sos', name: 'SOS', startupName: 'SOS Button', startup: [startup(5, [])] },
  sensor(
    0x35,
    'Air Quality',
    19,
    [
      TEMPERATURE,
      HUMIDITY,
      field('TVOC', 6, 2, false, 100, 'ppm'),
      field('气压', 8, 4, false, 100, 'Pa'),
      field('CO2', 12, 2, false, 1, 'ppm'),
      field('PM2.5', 14, 2, false, 1, MICROGRAM),
      field('气体浓度', 16, 2, false, 100, 'ppm'),
    ],
    [
      startup(59, [
        ...TH_LIMITS,
        ...triple('TVOC', [22, 24, 26], 2, false, 100, 'ppm'),
        ...triple('气压', [28, 32, 36], 4, false, 100, 'Pa'),
        ...triple('CO2', [40, 42, 44], 2, false, 1, 'ppm'),
        ...triple('PM2.5', [46, 48, 50], 2, false, 1, MICROGRAM),
        ...triple('气体浓度', [52, 54, 56], 2, false, 100, 'ppm'),
      ]),
    ],
  ),
  { code: 0x36, family: 'soundLight', name: '声光报警器', startupName: 'Sound & Light Alarm', startup: [startup(11, HEARTBEAT)] },
];
