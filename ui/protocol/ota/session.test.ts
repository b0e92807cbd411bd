import { describe, expect, it } from 'vitest';
import { build_frame } from '../frame';
import { ManualClock } from '../testing/manualClock';
import { checkOtaImages, OTA_KEY_PREFIX_MISSING, OtaTransferSession, type OtaBridge, type OtaLogLevel, type OtaRunOptions, type OtaSnapshot } from './session';
import { parseOtaKeyPrefix, prepareOtaJob, type OtaTransferJob } from './transfer';

const PREFIX = parseOtaKeyPrefix('00112233445566778899aabb')!;
const KEY = 0x5a6b7c8d;

function appImage(length: number): Uint8Array {
  const data = Uint8Array.from({ length }, (_, i) => (i * 13 + 1) & 0xff);
  const view = new DataView(data.buffer);
  view.setUint32(8192, length - 4, true);
  view.setUint32(length - 4, 0xa1b2c3d4, true);
  return data;
}
const appJob = (length = 8200) => prepareOtaJob(appImage(length), 'app.bin', true, 'app', KEY);
const bootJob = () => prepareOtaJob(Uint8Array.from({ length: 1028 }, (_, i) => i & 0xff), 'boot.bin', true, 'bootloader', KEY);

const reply = (command: number, code: number) => build_frame(1, [command, code]);
const state = (status: number, indices?: [number, number]) => build_frame(0x91, indices ? [status, ...indices] : [status]);
const progress = (current: number, total: number) => build_frame(0x92, [current, total]);
function echo(job: OtaTransferJob, indexed: boolean, target = job.param.target): number[] {
  const p = new Uint8Array(20);
  const v = new DataView(p.buffer);
  p[0] = job.param.clear ? 1 : 0;
  v.setUint32(1, job.param.len);
  v.setUint32(5, job.param.crc);
  v.setUint32(9, job.param.key);
  p[13] = target === 'bootloader' ? 1 : 0;
  p[14] = indexed ? 1 : 0;
  return build_frame(0x90, p);
}
/** The echo of older application firmware: clear flag, length, CRC and key, no target byte. */
const shortEcho = (job: OtaTransferJob) => build_frame(0x90, echo(job, false).slice(3, 16));

interface Sent {
  kind: 'meta' | 'packet' | 'restart' | 'wake' | 'other';
  bytes: Uint8Array;
  sector?: number;
  packet?: number;
  flag?: number;
}
const classify = (b: Uint8Array): Sent => {
  if (b[0] === 0xd8) return { kind: 'packet', bytes: b, sector: b[1] >> 2, packet: ((b[1] << 8) | b[2]) >> 4 & 0x3f, flag: b[2] & 3 };
  if (b[2] === 0x90) return { kind: 'meta', bytes: b };
  if (b[2] === 0x04) return { kind: 'restart', bytes: b };
  if (b[2] === 0x02) return { kind: 'wake', bytes: b };
  return { kind: 'other', bytes: b };
};

/** A link to a scripted device: `answer` gives the frames the device sends back to each send. */
function rig(answer: (sent: Sent, count: number) => number[][] | undefined, kind: OtaBridge['kind'] = 'serial', extra: Partial<OtaBridge> = {}) {
  const clock = new ManualClock();
  const sent: Sent[] = [];
  const logs: Array<[OtaLogLevel, string]> = [];
  const snapshots: OtaSnapshot[] = [];
  const calls: string[] = [];
  let listener: ((chunk: ArrayLike<number>) => void) | null = null;
  let disconnect: (() => void) | null = null;
  const bridge: OtaBridge = {
    kind,
    sendRaw: (bytes) => {
      const s = classify(bytes);
      sent.push(s);
      const frames = answer(s, sent.filter((x) => x.kind === s.kind).length) ?? [];
      // The device answers a moment later, as a link would.
      clock.setTimer(() => frames.forEach((f) => listener?.(f)), 5);
    },
    onData: (cb) => {
      listener = cb;
      calls.push('onData');
      return () => {
        listener = null;
        calls.push('offData');
      };
    },
    prepareExclusive: async () => void calls.push('prepare'),
    suspendProtocol: () => void calls.push('suspend'),
    resumeProtocol: () => void calls.push('resume'),
    ...(kind === 'bluetooth'
      ? {
          onDisconnect: (cb: () => void) => {
            disconnect = cb;
            return () => (disconnect = null);
          },
        }
      : {}),
    ...extra,
  };
  const session = new OtaTransferSession(bridge, {
    keyPrefix: PREFIX,
    clock,
    onLog: (level, text) => logs.push([level, text]),
    onStateChange: (s) => snapshots.push(s),
  });
  const start = (job: OtaTransferJob, options: OtaRunOptions = {}) => {
    const result = session.run(job, options);
    return { result, until: async (ms = 200_000) => (await Promise.race([result, clock.advance(ms).then(() => result)])) };
  };
  return { clock, sent, logs, snapshots, calls, session, bridge, start, drop: () => disconnect?.() };
}

/** A device that takes the meta frame (`metaAnswer`) and each packet, and reports flash success. */
const normalDevice =
  (metaAnswer: (job: OtaTransferJob) => number[], indexed = false, last: number[][] = [state(33)], flash: number[][] = [progress(1, 2), progress(2, 2), state(34)]) =>
  (job: OtaTransferJob) =>
  (s: Sent) => {
    if (s.kind === 'meta') return [metaAnswer(job)];
    if (s.kind === 'packet') return s.flag === 3 ? last : [indexed ? state(0, [s.sector!, s.packet!]) : state(0)];
    if (s.kind === 'restart') return flash;
    return undefined;
  };

describe('OtaTransferSession run', () => {
  it('sends the meta frame, 65 packets, restarts after WaitingFlash and ends on Success', async () => {
    const job = appJob();
    const r = rig(normalDevice(() => reply(0x90, 0))(job));
    const outcome = await r.start(job).until();
    expect(outcome).toMatchObject({ outcome: 'success', remoteStatus: 34, message: '升级完成' });
    expect(r.sent.map((s) => s.kind)).toEqual(['meta', ...new Array(65).fill('packet'), 'restart']);
    expect(r.sent.filter((s) => s.kind === 'packet').map((s) => s.bytes.length)).toEqual([...new Array(64).fill(132), 20]);
    expect([...r.sent.at(-1)!.bytes]).toEqual(build_frame(4, [0]));
    expect(r.calls).toEqual(['prepare', 'suspend', 'onData', 'offData', 'resume']);
    expect(r.snapshots.at(-1)).toMatchObject({ stage: 'success', busy: false, progress: 100 });
    expect(r.snapshots.some((s) => s.stage === 'waiting_flash' && s.message === '设备正在写入 Flash (1/2)，预计约 6 秒')).toBe(true);
    expect(r.logs).toContainEqual(['info', '发送 1.0 OTA 元信息: target=app size=8196 crc=0xA1B2C3D4']);
    expect(r.logs).toContainEqual(['info', '设备进入写 Flash 阶段: 实际扇区=5, 估算扇区=10, 单页上限约=550ms, 预计=6s']);
    // The session key is part of the transfer key: no log line carries it.
    const keyTexts = [KEY.toString(16), KEY.toString(), KEY.toString(16).toUpperCase()];
    expect(r.logs.filter(([, text]) => keyTexts.some((k) => text.includes(k)))).toEqual([]);
  });

  it('waits 350 ms before the meta frame and shows its stage after 180 ms', async () => {
    const job = appJob();
    const r = rig(() => undefined);
    r.start(job);
    await r.clock.advance(179);
    expect(r.snapshots.at(-1)!.message).not.toBe('正在发送 OTA 元信息');
    await r.clock.advance(1);
    expect(r.snapshots.at(-1)).toMatchObject({ stage: 'preparing', message: '正在发送 OTA 元信息', busy: true });
    await r.clock.advance(169);
    expect(r.sent).toHaveLength(0);
    await r.clock.advance(1);
    expect(r.sent.map((s) => s.kind)).toEqual(['meta']);
  });

  it.each<[string, (job: OtaTransferJob) => (s: Sent, n: number) => number[][] | undefined, OtaRunOptions, object, OtaTransferJob?]>([
    ['a silent device', () => () => undefined, {}, { outcome: 'failed', message: '等待 OTA 元信息响应超时' }],
    ['a refused meta frame', () => (s) => (s.kind === 'meta' ? [reply(0x90, 0x05)] : undefined), {}, { outcome: 'failed', remoteStatus: 5, message: '设备拒绝 OTA 元信息，错误码 0x05' }],
    ['a device already on the image', () => (s) => (s.kind === 'meta' ? [state(36)] : undefined), {}, { outcome: 'latest_version', remoteStatus: 36, message: '设备已是最新版本' }],
    ['a meta answer with an error status', () => (s) => (s.kind === 'meta' ? [state(1)] : undefined), {}, { outcome: 'failed', message: '固件 CRC 校验失败' }],
    ['a plain reply where the target must be confirmed', () => (s) => (s.kind === 'meta' ? [reply(0x90, 0)] : undefined), { requireTargetConfirmation: true }, { outcome: 'failed', message: '设备未确认 OTA 升级目标，无法发送固件' }],
    ['an echo that differs', (job) => (s) => (s.kind === 'meta' ? [echo({ ...job, param: { ...job.param, key: 1 } }, false)] : undefined), {}, { outcome: 'failed', message: '设备返回的 OTA 元信息与发送内容不一致' }],
    ['a bootloader echoed as an application', (job) => (s) => (s.kind === 'meta' ? [echo(job, false, 'app')] : undefined), {}, { outcome: 'failed', message: '设备当前固件未确认 bootloader 升级目标，请先升级到支持 bootloader OTA 的应用版本' }, bootJob()],
    ['a bootloader echoed without a target byte', (job) => (s) => (s.kind === 'meta' ? [shortEcho(job)] : undefined), {}, { outcome: 'failed', message: '设备当前固件未确认 bootloader 升级目标，请先升级到支持 bootloader OTA 的应用版本' }, bootJob()],
    ['an application echoed without a target byte', (job) => normalDevice(shortEcho)(job), {}, { outcome: 'success', remoteStatus: 34 }],
    ['an XorError without indices', () => ((s) => (s.kind === 'meta' ? [reply(0x90, 0)] : s.kind === 'packet' ? [state(4)] : undefined)), {}, { outcome: 'failed', remoteStatus: 4, message: 'OTA 数据校验失败' }],
    ['WaitingFlash without restart', (job) => normalDevice(() => reply(0x90, 0))(job), { restartOnWaitingFlash: false }, { outcome: 'staged', remoteStatus: 33, message: 'APP 已下载，等待 Bootloader' }],
    ['all packets answered None', (job) => normalDevice(() => reply(0x90, 0), false, [state(0)])(job), {}, { outcome: 'failed', message: 'OTA 会话提前结束，未收到完成状态' }],
    ['no flash result', (job) => normalDevice(() => reply(0x90, 0), false, [state(33)], [])(job), {}, { outcome: 'finished_without_status', message: '设备升级结束' }],
    ['a flash failure', (job) => normalDevice(() => reply(0x90, 0), false, [state(33)], [state(6)])(job), {}, { outcome: 'failed', remoteStatus: 6, message: '设备保存升级数据失败' }],
    ['Success on the last packet with restart', (job) => normalDevice(() => reply(0x90, 0), false, [state(34)])(job), { restartOnSuccess: true }, { outcome: 'success', remoteStatus: 34 }],
    ['LatestVersion to the meta frame with restart', () => (s) => (s.kind === 'meta' ? [state(36)] : undefined), { restartOnLatestVersion: true }, { outcome: 'success', message: 'APP 已暂存，设备已统一重启' }],
  ])('%s', async (_name, device, options, expected, job = appJob()) => {
    const r = rig(device(job));
    expect(await r.start(job, options).until()).toMatchObject(expected);
    expect(r.calls.at(-1)).toBe('resume');
  });

  it('retransmits an indexed packet up to three times and counts the third answer', async () => {
    const job = appJob();
    const r = rig((s, n) => {
      if (s.kind === 'meta') return [echo(job, true)];
      if (s.kind !== 'packet') return undefined;
      if (s.sector === 0 && s.packet === 2) return [state(4, [0, 2])];
      return [state(0, [s.sector!, s.packet!])];
    });
    expect(await r.start(job).until()).toMatchObject({ outcome: 'failed', remoteStatus: 4, message: 'OTA 数据校验失败' });
    expect(r.sent.filter((s) => s.kind === 'packet').map((s) => s.packet)).toEqual([0, 1, 2, 2, 2]);
    expect(r.logs).toContainEqual(['warning', '第 3 个 OTA 数据块校验失败，重传 1/2']);
    expect(r.logs).toContainEqual(['warning', '第 3 个 OTA 数据块校验失败，重传 2/2']);
  });

  it('resends an indexed packet whose answer is late, and ignores answers for other packets', async () => {
    const job = appJob();
    let lost = true;
    const r = rig((s) => {
      if (s.kind === 'meta') return [echo(job, true)];
      if (s.kind === 'restart') return [state(34)];
      if (s.kind !== 'packet') return undefined;
      if (s.flag === 3) return [state(33, [s.sector!, s.packet!])];
      if (s.sector === 1 && s.packet === 0 && lost) {
        lost = false;
        return [state(0, [9, 9])];
      }
      return [state(0, [s.sector!, s.packet!])];
    });
    expect(await r.start(job).until()).toMatchObject({ outcome: 'success' });
    expect(r.logs).toContainEqual(['warning', '第 17 个 OTA 数据块失败：等待第 17 个 OTA 数据块响应超时，重传 1/2']);
    expect(r.sent.filter((s) => s.kind === 'packet')).toHaveLength(66);
  });

  it('ends a non-indexed run at the first missing packet answer', async () => {
    const job = appJob();
    const r = rig((s, n) => (s.kind === 'meta' ? [reply(0x90, 0)] : s.kind === 'packet' && n < 3 ? [state(0)] : undefined));
    const run = r.start(job);
    await r.clock.advance(10_000);
    expect(r.sent.filter((s) => s.kind === 'packet')).toHaveLength(3);
    expect(await run.until()).toMatchObject({ outcome: 'failed', message: '等待第 3 个 OTA 数据块响应超时' });
  });

  it('reports a damaged block answer with nothing after it when the wait for the block ends', async () => {
    const job = appJob();
    const damaged = state(0);
    damaged[3] ^= 0x10;
    const r = rig((s, n) => (s.kind === 'meta' ? [reply(0x90, 0)] : s.kind === 'packet' ? [n < 3 ? state(0) : damaged] : undefined));
    const run = r.start(job);
    await r.clock.advance(9_000);
    expect(r.logs.filter(([l]) => l === 'warning')).toEqual([]);
    expect(await run.until()).toMatchObject({ outcome: 'failed', message: '等待第 3 个 OTA 数据块响应超时' });
    const warned = r.logs.findIndex(([l, t]) => l === 'warning' && t === '收到一帧校验失败的数据，已忽略');
    expect(warned).toBeGreaterThanOrEqual(0);
    expect(warned).toBeLessThan(r.logs.findIndex(([, t]) => t === '等待第 3 个 OTA 数据块响应超时'));
  });

  it('waits the estimated flash time plus 15 s, and shows the estimate as progress', async () => {
    const job = appJob(30004);
    const r = rig(normalDevice(() => reply(0x90, 0), false, [state(33)], [])(job));
    const run = r.start(job);
    await r.clock.advance(10_000);
    const flashAt = r.snapshots.findIndex((s) => s.stage === 'waiting_flash');
    expect(r.snapshots[flashAt].message).toBe('设备正在写入 Flash，预计约 11 秒');
    await r.clock.advance(5500);
    const now = r.snapshots.at(-1)!;
    expect(now.stage).toBe('waiting_flash');
    expect(now.progress).toBeGreaterThan(0);
    expect(now.progress).toBeLessThanOrEqual(99);
    await r.clock.advance(30_000);
    expect(await run.result).toMatchObject({ outcome: 'finished_without_status' });
    expect(r.logs.some(([l, t]) => l === 'warning' && t === 'APP 等待终端升级成功命令超时：未收到 OTA_STATE(0x91) / SUCCESS(0x22)。等待 OTA 最终状态超时，未收到设备升级完成包，按预计时间结束升级等待')).toBe(true);
  });

  it('counts a Bluetooth link that drops after the restart as success of the stage', async () => {
    const job = appJob();
    const r = rig(normalDevice(() => reply(0x90, 0), false, [state(33)], [])(job), 'bluetooth');
    const run = r.start(job);
    await r.clock.advance(5000);
    expect(r.sent.at(-1)!.kind).toBe('restart');
    r.drop();
    expect(await run.until()).toMatchObject({ outcome: 'success', message: '设备已接收完整固件并重启，本阶段升级完成' });
  });

  it.each([
    ['waiting for a block answer', false, false],
    ['waiting for a block answer, indexed', true, false],
    ['sending the next block after the last answer', false, true],
    ['sending the next block after the last answer, indexed', true, true],
  ])('reports a Bluetooth link that drops while %s as the dropped link', async (_name, indexed, whileSending) => {
    const job = appJob();
    let drop = () => {};
    const r = rig((s, n) => {
      if (s.kind === 'meta') return [indexed ? echo(job, true) : reply(0x90, 0)];
      if (s.kind !== 'packet') return undefined;
      if (n === 5 && whileSending) {
        // The link went away with the answer to block 4: the host has no link to send block 5 on.
        drop();
        throw new Error('传输层未初始化');
      }
      return n === 5 ? [] : [indexed ? state(0, [s.sector!, s.packet!]) : state(0)];
    }, 'bluetooth');
    drop = r.drop;
    const run = r.start(job);
    await r.clock.advance(1000);
    r.drop();
    expect(await run.until(100)).toMatchObject({ outcome: 'failed', message: 'OTA 蓝牙连接已断开' });
    expect(r.sent.filter((x) => x.kind === 'packet')).toHaveLength(5);
  });

  it('refuses WaitingFlash before the last packet on a Bluetooth link', async () => {
    const job = appJob();
    const r = rig((s, n) => (s.kind === 'meta' ? [reply(0x90, 0)] : s.kind === 'packet' ? [state(n === 5 ? 33 : 0)] : undefined), 'bluetooth');
    expect(await r.start(job).until()).toMatchObject({ outcome: 'failed', message: '固件尚未发送完整，不能确认升级完成' });
  });

  it('sends nothing without the fixed part of the transfer key', async () => {
    const job = appJob();
    const calls: string[] = [];
    const bridge: OtaBridge = {
      kind: 'serial',
      sendRaw: () => void calls.push('send'),
      onData: () => () => undefined,
      prepareExclusive: () => void calls.push('prepare'),
      suspendProtocol: () => void calls.push('suspend'),
      resumeProtocol: () => void calls.push('resume'),
      wake: () => (calls.push('wake'), true),
    };
    const outcome = await new OtaTransferSession(bridge, { keyPrefix: null, clock: new ManualClock() }).run(job, { wakeBeforeStart: true });
    expect(outcome).toMatchObject({ outcome: 'failed', message: OTA_KEY_PREFIX_MISSING });
    expect(calls.filter((c) => c !== 'resume')).toEqual([]);
  });

  it('wakes through the bridge before a bootloader, and fails when the device stays asleep', async () => {
    const job = bootJob();
    const r = rig(() => undefined, 'serial', { wake: async () => false });
    expect(await r.start(job, { wakeBeforeStart: true }).until()).toMatchObject({ outcome: 'failed', remoteStatus: 16, message: 'APP 升级后无法重新唤醒设备' });
    expect(r.sent).toHaveLength(0);
  });

  it.each([
    ['wakes on the second try', (n: number) => (n === 2 ? [reply(2, 0)] : undefined), 'success', 2],
    ['goes on after three error codes', () => [reply(2, 7)], 'success', 3],
    ['fails after three silent tries', () => undefined, 'failed', 3],
  ])('its own wake (no bridge wake) %s', async (_name, wakeAnswer, outcome, wakes) => {
    const job = bootJob();
    const device = normalDevice(() => reply(0x90, 0), false, [state(34)])(job);
    const r = rig((s, n) => (s.kind === 'wake' ? wakeAnswer(n) : device(s)), 'bluetooth');
    const result = await r.start(job, { wakeBeforeStart: true }).until();
    expect(result.outcome).toBe(outcome);
    if (outcome === 'failed') expect(result.message).toBe('APP 升级后无法重新唤醒设备: 等待设备唤醒响应超时');
    expect(r.sent.filter((s) => s.kind === 'wake')).toHaveLength(wakes);
    expect(r.calls.slice(0, 3)).toEqual(['prepare', 'suspend', 'onData']);
  });

  it('stops at once when disposed, gives the link back, and ignores later data', async () => {
    const job = appJob();
    const r = rig((s) => (s.kind === 'meta' ? [reply(0x90, 0)] : undefined));
    const run = r.start(job);
    await r.clock.advance(1000);
    r.session.dispose();
    r.session.dispose();
    expect(await run.result).toMatchObject({ outcome: 'failed', message: 'OTA 会话已中止' });
    expect(r.calls.filter((c) => c === 'resume')).toHaveLength(1);
    expect(r.clock.pendingTimers).toBe(0);
  });
});

describe('checks', () => {
  it.each([
    ['LatestVersion', state(36), 'latest'],
    ['an echo', null, 'required'],
    ['a plain reply', reply(0x90, 0), 'unknown'],
    ['a refusal', reply(0x90, 3), 'unknown'],
  ])('an answer of %s gives the check result', async (_name, answer, expected) => {
    const job = appJob();
    const r = rig((s) => (s.kind === 'meta' ? [answer ?? echo({ ...job, param: { ...job.param, clear: false } }, false)] : undefined));
    const result = r.session.check(job);
    await r.clock.advance(1000);
    expect(await result).toBe(expected);
    // A check never clears the device and sends the meta frame alone.
    expect(r.sent.map((s) => s.kind)).toEqual(['meta']);
    expect(r.sent[0].bytes[3]).toBe(0);
  });

  it('checks each image in its own session and stops when cancelled', async () => {
    const clock = new ManualClock();
    const answers = [state(36), reply(0x90, 0)];
    const sessions: Array<OtaTransferSession | null> = [];
    let listener: ((c: ArrayLike<number>) => void) | null = null;
    let next = 0;
    const bridge: OtaBridge = {
      kind: 'serial',
      sendRaw: () => {
        const a = answers[next++];
        clock.setTimer(() => listener?.(a), 5);
      },
      onData: (cb) => ((listener = cb), () => (listener = null)),
      suspendProtocol: () => undefined,
      resumeProtocol: () => undefined,
    };
    const maps: unknown[] = [];
    const done = checkOtaImages([appJob(), bootJob()], () => new OtaTransferSession(bridge, { keyPrefix: PREFIX, clock }), (m) => maps.push(m), {
      cancelled: () => false,
      sessionChanged: (s) => sessions.push(s),
    });
    await clock.advance(5000);
    expect(await done).toEqual({ app: 'latest', bootloader: 'unknown' });
    expect(maps).toEqual([{ app: 'checking' }, { app: 'latest' }, { app: 'latest', bootloader: 'checking' }, { app: 'latest', bootloader: 'unknown' }]);
    expect(sessions.map((s) => s !== null)).toEqual([true, false, true, false]);
    await expect(checkOtaImages([appJob()], () => new OtaTransferSession(bridge, { keyPrefix: PREFIX, clock }), () => undefined, { cancelled: () => true, sessionChanged: () => undefined })).rejects.toThrow('ota.mobile.foreground_hint');
  });
});
