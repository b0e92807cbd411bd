// Link test replies (`Test`, read only): the LoRaWAN result and the script results.

import { readI16LE, readI8, toHexText } from '../bytes';
import { Command } from '../commands';
import { ScriptLinkTestItem } from '../generated/recordTypes';
import type { LinkTest } from '../generated/recordTypes';
import type { CommandHandlerRegistry, HandlerContext } from './registry';

/** Item states as the engine keeps them; `reason` is added at run time. */
export type ScriptLinkTestItemState = ScriptLinkTestItem & { reason?: string };

const isText = (v: unknown) => typeof v === 'string' && v !== '';

/** The script test's overall status from its items. */
export function scriptLinkTestStatus(items: readonly ScriptLinkTestItemState[]): string {
  const relevant = items.filter((i) => i && (i.visible || isText(i.send) || isText(i.recv)));
  if (relevant.some((i) => !i.visible)) return 'testing';
  if (relevant.length === 0) return 'idle';
  if (relevant.some((i) => i.status !== 'success' && i.status !== 'failed')) return 'testing';
  if (relevant.every((i) => i.status === 'success')) return 'success';
  if (relevant.every((i) => i.status === 'failed')) return 'failed';
  return 'partial';
}

const newItem = (): ScriptLinkTestItemState =>
  new ScriptLinkTestItem({ recv: '', send: '', port: 0, status: 'idle', visible: false, updated_at: 0 });

function lorawanResult(ctx: HandlerContext, d: number[], offset: number): void {
  const rssi = readI16LE(d, offset);
  const snr = readI8(d, offset + 2);
  const sf = d[offset + 3];
  if (ctx.protocol_param.link_test.lorawan.status !== 'testing' || !ctx.can_accept_lorawan_link_test_result()) {
    ctx.log.warn('[Handler] Ignore stale Lora test result after test ended');
    return;
  }
  ctx.update_protocol_param((p) => {
    Object.assign(p.link_test.lorawan, { status: 'success', rssi, snr, sf, updated_at: ctx.now() });
  });
  ctx.log.info(`[Handler] Lora test result rssi=${rssi}, snr=${snr}, sf=${sf}`);
}

function scriptResult(ctx: HandlerContext, d: number[]): void {
  const id = d[1];
  const port = d[2];
  const direction = d[3] === 0 ? 'send' : 'recv';
  const data = toHexText(d.slice(4));
  ctx.update_protocol_param((p) => {
    const test: LinkTest['script'] = p.link_test.script;
    if (!Array.isArray(test.items)) test.items = [];
    const items = test.items as ScriptLinkTestItemState[];
    for (let i = 0; i <= id; i++) if (!items[i] || typeof items[i] !== 'object') items[i] = newItem();
    const item = items[id];
    item.port = port;
    if (direction === 'send') {
      if (!item.send) item.send = data;
    } else {
      const now = ctx.now();
      item.visible = true;
      item.updated_at = now;
      test.updated_at = now;
      item.recv = data;
      item.status = data ? 'success' : 'failed';
      item.reason = data ? '' : 'no_response';
      // The next item that has run but is not shown yet is the one now under test.
      const next = items.slice(id + 1).find((i) => i && !i.visible && (isText(i.send) || isText(i.recv)));
      if (next) Object.assign(next, { visible: true, status: 'testing', reason: '', updated_at: now });
    }
    test.status = scriptLinkTestStatus(items);
  });
  ctx.log.info(`[Handler] Script test result id=${id}, port=${port}, dir=${direction}, data=${data}`);
}

export function registerLinkTestCodecs(registry: CommandHandlerRegistry): void {
  registry.register(Command.Test, (ctx, cmd) => {
    if (cmd.is_set) return;
    const d = cmd.data;
    if (d[0] === 0 && d.length >= 5) lorawanResult(ctx, d, 1);
    else if (d[0] !== 1 && d.length >= 4) lorawanResult(ctx, d, 0);
    else if (d[0] === 1 && d.length >= 4) scriptResult(ctx, d);
  });
}
