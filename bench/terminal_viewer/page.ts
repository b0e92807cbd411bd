// The bench page: the terminal's canvas viewer alone, fed with synthetic records, with hooks the
// driver (run.mjs) calls to append records and to scroll frame by frame.
import 'quasar/dist/quasar.css';
import '@/styles/theme.css';
import { createApp, h, nextTick, ref, shallowRef } from 'vue';
import { Quasar } from 'quasar';
import i18n, { startLocalesLoaded } from '@/i18n';
import CanvasDataViewer from '@/pages/serial-assistant/CanvasDataViewer.vue';
import type { LogRecord } from '@/pages/serial-assistant/viewerLayout';

// Time spent in each animation-frame callback: the viewer draws in its own.
const rawFrame = window.requestAnimationFrame.bind(window);
const callbackTimes: number[] = [];
window.requestAnimationFrame = (cb) =>
  rawFrame((ts) => {
    const t0 = performance.now();
    cb(ts);
    callbackTimes.push(performance.now() - t0);
  });

const pad = (n: number, w = 2) => String(n).padStart(w, '0');
const base = Date.UTC(2026, 0, 2, 3, 4, 5);
let nextId = 1;

function hexOf(text: string): string {
  return [...new TextEncoder().encode(text)].map((b) => b.toString(16).toUpperCase().padStart(2, '0')).join('');
}

// A mix like a device log: plain rx lines, coloured warnings, longer multi-line dumps and sends.
function makeRecord(): LogRecord {
  const id = nextId++;
  const d = new Date(base + id * 13);
  const time = `2026-01-02 ${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}.${pad(d.getUTCMilliseconds(), 3)}`;
  const kind = id % 10;
  const direction = kind === 9 ? 'tx' : 'rx';
  const text =
    kind === 7
      ? `[${id}] dump ${'0123456789ABCDEF'.repeat(8)}\nsecond line of the dump ${id}\r\n`
      : kind === 9
        ? `AT+READ=${id}\r\n`
        : `[${id}] sensor reading temperature=${(id % 400) / 10} humidity=${id % 100} rssi=-${id % 120}\r\n`;
  const hex = hexOf(text);
  const segments =
    direction === 'rx'
      ? kind === 3
        ? [
            { text: 'WARN ', hex: hexOf('WARN '), fg: 93, bg: 0, bold: true, dim: false, underline: false },
            { text: text, hex, fg: 0, bg: 0, bold: false, dim: false, underline: false },
          ]
        : [{ text, hex, fg: 0, bg: 0, bold: false, dim: false, underline: false }]
      : undefined;
  return {
    id,
    time,
    direction,
    hex: (hex.match(/../g) ?? []).join(' '),
    ascii: text.replace(/[^\x20-\x7e]/g, '.'),
    time_diff: id > 1 ? '+0.013' : '',
    segments,
  };
}

const logs = shallowRef<LogRecord[]>([]);
const revision = ref(0);
const showHex = ref(true);
const viewer = ref<InstanceType<typeof CanvasDataViewer> | null>(null);

await startLocalesLoaded();
createApp({
  render: () =>
    h(CanvasDataViewer, { ref: viewer, logs: logs.value, revision: revision.value, showTime: true, showHex: showHex.value, mode: 'bubble', emptyText: 'no data' }),
})
  .use(Quasar, {})
  .use(i18n)
  .mount('#viewer');

const frame = () => new Promise<number>((r) => rawFrame(r));

function scroller(): HTMLElement {
  return document.querySelector('.canvas-viewer__scroller') as HTMLElement;
}

// Appends n records to the same list, as the store does: the time until the viewer has laid them
// out, and until the next frame has been drawn.
async function append(n: number): Promise<{ layout: number; drawn: number }> {
  const batch = Array.from({ length: n }, makeRecord);
  await frame();
  const t0 = performance.now();
  const list = logs.value;
  for (const r of batch) list.push(r);
  revision.value++;
  await nextTick();
  const layout = performance.now() - t0;
  await frame();
  return { layout, drawn: performance.now() - t0 };
}

// Switches the hex column, which lays every row out again.
async function relayout(): Promise<number> {
  await frame();
  const t0 = performance.now();
  showHex.value = !showHex.value;
  await nextTick();
  return performance.now() - t0;
}

// Scrolls by `step` px each frame for `frames` frames (wrapping at the end) and reports the frame
// intervals and the time spent in frame callbacks (the drawing).
async function scroll(step: number, frames: number) {
  const el = scroller();
  callbackTimes.length = 0;
  const intervals: number[] = [];
  let last = await frame();
  for (let i = 0; i < frames; i++) {
    const max = el.scrollHeight - el.clientHeight;
    el.scrollTop = el.scrollTop + step > max ? 0 : el.scrollTop + step;
    const now = await frame();
    intervals.push(now - last);
    last = now;
  }
  return { intervals, callbacks: callbackTimes.slice() };
}

// Jumps to random places, as dragging the scrollbar does.
async function jump(frames: number) {
  const el = scroller();
  callbackTimes.length = 0;
  let seed = 7;
  const random = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
  for (let i = 0; i < frames; i++) {
    el.scrollTop = random() * (el.scrollHeight - el.clientHeight);
    await frame();
  }
  return { callbacks: callbackTimes.slice() };
}

Object.assign(window, {
  __bench: {
    append,
    relayout,
    scroll,
    jump,
    count: () => logs.value.length,
    rows: () => Number(document.querySelector('.canvas-viewer__canvas')?.getAttribute('data-rows') ?? 0),
    heap: () => (performance as unknown as { memory?: { usedJSHeapSize: number } }).memory?.usedJSHeapSize ?? 0,
  },
});
