import { describe, expect, it } from 'vitest';

import { bytesToHex } from './bytes';
import { Command } from './commands';
import { build_frame } from './frame';
import { maskedDataHex, maskedFrameHex } from './logMask';

const key = Array.from({ length: 16 }, (_, i) => 0xa0 + i);
const stars = (n: number) => new Array(n).fill('**').join(' ');

describe('frames in the log', () => {
  it.each([
    ['an AppKey write', build_frame(Command.AppKey, key), `CE DE 13 ${stars(16)} ** EC ED`],
    ['a session key reply', build_frame(Command.AppsKey, key), `CE DE 14 ${stars(16)} ** EC ED`],
    [
      'the multicast record keeps channel, SF, id and address',
      build_frame(Command.MulticastCfg, [1, 2, 3, 0x26, 0x01, 0x02, 0x03, ...key, ...key]),
      `CE DE 61 01 02 03 26 01 02 03 ${stars(32)} ** EC ED`,
    ],
    [
      'a Batch reply masks only its key items',
      build_frame(Command.Batch, [2 + 17 + 3, Command.Sf, 7, Command.AppKey, ...key, Command.Reply, Command.Sf, 0]),
      `CE DE FF 16 1C 07 13 ${stars(16)} 01 1C 00 ** EC ED`,
    ],
    [
      'a Batch whose walk stops hides what it could not read',
      build_frame(Command.Batch, [4, Command.Sf, 7, 0x22, 0x13]),
      'CE DE FF 04 1C 07 ** ** ** EC ED',
    ],
    ['a read request of a key carries none', build_frame(Command.WakeOrGetConfig, [Command.AppKey, 0]), 'CE DE 02 13 00 11 EC ED'],
    ['an EUI is no secret', build_frame(Command.DevEui, [1, 2, 3, 4, 5, 6, 7, 8]), bytesToHex(build_frame(Command.DevEui, [1, 2, 3, 4, 5, 6, 7, 8]))],
  ])('%s', (_name, frame, logged) => {
    expect(maskedFrameHex(frame)).toBe(logged);
  });

  it('masks the data of a key item on its own', () => {
    expect(maskedDataHex(Command.NwsKey, key)).toBe(stars(16));
    expect(maskedDataHex(Command.Sf, [7])).toBe('07');
  });
});
