// What the X screen shows of a process's window, read from outside it by build/bench/desktop/
// first_frame: the window's pixels, and the moment its first frame showed a reference picture.
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { buildDir, tempDir } from './common.ts';

export const FIRST_FRAME = join(buildDir, 'bench', 'desktop', 'first_frame');

export interface Image {
  width: number;
  height: number;
  rgb: Buffer; // 3 bytes a pixel, rows top to bottom
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

// What a start must show: `image` at `at` of the window's client area, in a window of `window`'s
// size (a start in another size would not be comparable).
export interface Reference {
  image: Image;
  at: { x: number; y: number };
  window: { width: number; height: number };
}

export function parsePpm(data: Buffer): Image {
  const head = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(data.subarray(0, 64).toString('latin1'));
  if (!head) throw new Error('not a binary PPM');
  const width = Number(head[1]), height = Number(head[2]);
  return { width, height, rgb: data.subarray(head[0].length, head[0].length + width * height * 3) };
}

export function ppmOf(im: Image): Buffer {
  return Buffer.concat([Buffer.from(`P6\n${im.width} ${im.height}\n255\n`), im.rgb]);
}

export function pngToImage(png: Buffer): Image {
  return parsePpm(execFileSync('convert', ['png:-', '-alpha', 'off', 'ppm:-'], { input: png, maxBuffer: 64 << 20 }));
}

export function crop(im: Image, r: Rect): Image {
  if (r.x < 0 || r.y < 0 || r.x + r.width > im.width || r.y + r.height > im.height) throw new Error(`${JSON.stringify(r)} is not inside ${im.width}x${im.height}`);
  const rgb = Buffer.alloc(r.width * r.height * 3);
  for (let y = 0; y < r.height; y++) im.rgb.copy(rgb, y * r.width * 3, ((r.y + y) * im.width + r.x) * 3, ((r.y + y) * im.width + r.x + r.width) * 3);
  return { width: r.width, height: r.height, rgb };
}

// The largest viewable window of `pid` as the screen shows it.
export function grabWindow(pid: number, env: NodeJS.ProcessEnv): Image {
  const dir = tempDir('ovtools-bench-grab-');
  try {
    const file = join(dir.dir, 'window.ppm');
    execFileSync(FIRST_FRAME, ['grab', String(pid), file], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    return parsePpm(readFileSync(file));
  } finally {
    dir.remove();
  }
}

const near = (a: Buffer, i: number, b: Buffer, j: number) => Math.abs(a[i] - b[j]) <= 24 && Math.abs(a[i + 1] - b[j + 1]) <= 24 && Math.abs(a[i + 2] - b[j + 2]) <= 24;

// Where the page's own picture of its viewport (`viewport`, as the engine painted it) lies in the
// window's picture: the browser's frame, if any, puts it below and right of the window's corner.
// Compared on `rect` of the viewport, every third pixel; the best offset must match nearly all.
export function locate(window: Image, viewport: Image, rect: Rect): { x: number; y: number } {
  let best = { x: 0, y: 0, share: -1 };
  for (let dy = 0; dy + rect.y + rect.height <= window.height && dy <= window.height - Math.min(viewport.height, window.height); dy++) {
    for (let dx = 0; dx + rect.x + rect.width <= window.width && dx <= window.width - Math.min(viewport.width, window.width); dx++) {
      let same = 0, all = 0;
      for (let y = rect.y; y < rect.y + rect.height; y += 3)
        for (let x = rect.x; x < rect.x + rect.width; x += 3) {
          all++;
          if (near(viewport.rgb, (y * viewport.width + x) * 3, window.rgb, ((y + dy) * window.width + x + dx) * 3)) same++;
        }
      if (same / all > best.share) best = { x: dx, y: dy, share: same / all };
    }
  }
  if (best.share < 0.95) throw new Error(`the page's picture is not in its window (best offset ${best.x},${best.y} matches ${(best.share * 100).toFixed(1)}%)`);
  return { x: best.x, y: best.y };
}

// Whether a picture holds more than one colour: a blank frame has nothing to find.
export function hasInk(im: Image): boolean {
  for (let i = 3; i < im.rgb.length; i += 3) if (!near(im.rgb, 0, im.rgb, i)) return true;
  return false;
}

// The window's region `rect` once the screen shows it still (two grabs 250 ms apart the same).
export async function settledRegion(pid: number, env: NodeJS.ProcessEnv, rect: Rect, timeoutMs = 15_000): Promise<{ image: Image; window: Image }> {
  const until = Date.now() + timeoutMs;
  let last: Image | undefined;
  for (;;) {
    const window = grabWindow(pid, env);
    const image = crop(window, rect);
    if (last && last.rgb.equals(image.rgb) && hasInk(image)) return { image, window };
    if (Date.now() > until) throw new Error(`the window of process ${pid} did not settle at ${JSON.stringify(rect)}`);
    last = image;
    await new Promise((r) => setTimeout(r, 250));
  }
}

export interface FirstFrame {
  mapped: number; // Date.now() scale: when the window first was viewable
  shown: number; // when the screen first showed the reference in it
  size: { width: number; height: number };
}

// Starts watching the screen for `pid`'s first frame that shows the reference; start it right
// after the process.
export function watchFirstFrame(pid: number, ref: Reference, env: NodeJS.ProcessEnv, timeoutMs = 30_000): Promise<FirstFrame> {
  const dir = tempDir('ovtools-bench-ref-');
  const file = join(dir.dir, 'ref.ppm'), last = join(dir.dir, 'last.ppm');
  writeFileSync(file, ppmOf(ref.image));
  const watch = spawn(FIRST_FRAME, ['watch', String(pid), file, String(ref.at.x), String(ref.at.y), String(timeoutMs), last], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  watch.stdout.on('data', (d: Buffer) => (out += d.toString()));
  watch.stderr.on('data', (d: Buffer) => (out += d.toString()));
  return new Promise<FirstFrame>((resolve, reject) => {
    watch.on('error', reject);
    watch.on('exit', (code) => {
      const m = /^mapped ([\d.]+) shown ([\d.]+) size (\d+)x(\d+)/.exec(out);
      // On a miss the reference and the last frame seen stay for a look.
      if (code !== 0 || !m) return reject(new Error(`${out.trim() || `first_frame: exit ${code}`} (pictures in ${dir.dir})`));
      dir.remove();
      const size = { width: Number(m[3]), height: Number(m[4]) };
      if (size.width !== ref.window.width || size.height !== ref.window.height)
        return reject(new Error(`the window is ${size.width}x${size.height}, its reference was taken at ${ref.window.width}x${ref.window.height}`));
      resolve({ mapped: Number(m[1]), shown: Number(m[2]), size });
    });
  });
}
