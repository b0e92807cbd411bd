// The DTU collection panel in the serial configuration page of the running program, against the
// simulated protocol-7 DTU: its plan shows in the script tab, an edited selection is committed with
// the next revision and the device holds it.
import { afterEach, describe, expect, it } from 'vitest';
import { waitFor } from '../harness/proc.ts';
import { Code, dtuRecords, dtuRoundProfile } from '../sim/device/index.ts';
import { cleanUp, clickOn, connectAndRead, js, operation, operationEnd, q, rig, TEST_TIMEOUT_MS } from './configPage.ts';

afterEach(cleanUp);

const pending = "return document.querySelector('[data-rv-id=\"terminal.config.pending_changes\"]').dataset.state";
const previewMeta = `return document.querySelector('${q('dtu-round-preview-meta')}').textContent`;

describe('DTU collection panel', () => {
  it(
    'shows the plan in the script tab and commits an edited selection with the next revision',
    async () => {
      const { device, session: s } = await rig(dtuRoundProfile());
      expect(await connectAndRead(s)).toMatchObject({ result: 'succeeded' });
      await waitFor(() => js(s, `return document.querySelector('${q('config-operation-ready')}')`), 'the page ready to operate');
      await clickOn(s, q('config-tab-app'));
      await waitFor(() => js<boolean>(s, `const p = document.querySelector('${q('dtu-round-panel')}'); return !!p && p.offsetParent !== null`), 'the collection panel');
      expect(await js(s, `return document.querySelector('${q('dtu-round-task-count')}').textContent.trim()`)).toBe('Collection Tasks 1/16');
      const headers = await js<string[]>(s, `return [...document.querySelectorAll('${q('dtu-round-fragment-header')}')].map((e) => e.textContent.replace('Header', '').trim())`);
      expect(headers).toEqual(['10 10 00 00']);

      // Registers 9 and 8 leave the report: 16 bytes.
      await clickOn(s, `${q('dtu-round-task-1')} [data-offset="9"]`);
      await waitFor(async () => (await js<string>(s, previewMeta)).startsWith('18 B'), 'the edited preview');
      await clickOn(s, `${q('dtu-round-task-1')} [data-offset="8"]`);
      await waitFor(async () => (await js<string>(s, previewMeta)).startsWith('16 B'), 'the edited preview');
      expect(await js(s, pending)).toBe('dirty');

      const before = (await operation(s)).operationId;
      await clickOn(s, q('config-write'));
      expect(await operationEnd(s, before)).toMatchObject({ result: 'succeeded', errorCode: '' });
      const dtu = device.dtuRound!;
      expect(dtu.control).toEqual(dtuRecords.control(1, 1, 1, 300, 8));
      expect(dtu.fields).toEqual([dtuRecords.field(0, 1, 0, 8)]);
      expect(device.writes.map((w) => w.code)).toEqual([Code.DtuRoundTask, Code.DtuRoundField, Code.DtuRoundControl]);
      expect(await js(s, pending)).toBe('clean');
    },
    TEST_TIMEOUT_MS,
  );
});
