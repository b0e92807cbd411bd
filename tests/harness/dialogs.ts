// The desktop's own dialogs (file choosers, message boxes), driven with real keys through xdotool.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { waitFor } from './proc.ts';

const artifacts = resolve(dirname(fileURLToPath(import.meta.url)), '..', '.artifacts');

type On = { env: NodeJS.ProcessEnv };

// A path is typed at 2 ms a key rather than xdotool's 12 ms: the keys queue in the dialog's input
// in order however fast they come, and a completion they overtake is typed over or retried below.
const TYPE_DELAY = ['--delay', '2'];

const xdotool = (on: On, args: string[]) => execFileSync('xdotool', args, { env: on.env, stdio: ['ignore', 'pipe', 'ignore'] }).toString();

/** The shown window titled exactly `title`, if there is one. */
function findWindow(on: On, title: string): string | undefined {
  try {
    return xdotool(on, ['search', '--onlyvisible', '--name', `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`]).trim().split('\n')[0] || undefined;
  } catch {
    return undefined; // xdotool fails when nothing matches
  }
}

function focusedWindow(on: On): string {
  try {
    return xdotool(on, ['getwindowfocus']).trim();
  } catch {
    return '';
  }
}

/**
 * Waits for the dialog titled `title` and for it to hold the keyboard. Keys sent before that go to
 * the window behind it: on a loaded machine the focus follows the mapping late, and the dialog then
 * gets only the rest of what was typed.
 */
export async function focusDialog(on: On, title: string): Promise<string> {
  const dialog = await waitFor(() => findWindow(on, title), `the ${title} dialog`, 30_000);
  await waitFor(
    () => {
      xdotool(on, ['windowactivate', '--sync', dialog]);
      return focusedWindow(on) === dialog;
    },
    `the keyboard in the ${title} dialog`,
    30_000,
  );
  return dialog;
}

/** Presses `key` in the dialog titled `title` once it holds the keyboard. */
export async function pressInDialog(on: On, title: string, key: string): Promise<void> {
  await focusDialog(on, title);
  xdotool(on, ['key', '--clearmodifiers', key]);
}

/** Answers the file dialog titled `title` with `path`, typed into its location or name field. */
export async function answerFileDialog(on: On, title: string, path: string, mode: 'open' | 'save' = title === 'Open' ? 'open' : 'save') {
  const dialog = await focusDialog(on, title);
  // The open dialog takes a typed path in its location bar; the save dialog in its name field.
  xdotool(on, ['key', '--clearmodifiers', mode === 'open' ? 'ctrl+l' : 'ctrl+a']);
  xdotool(on, ['type', '--clearmodifiers', ...TYPE_DELAY, path]);
  // The location bar completes the typed path as it goes: a Return pressed during that is taken by
  // the completion, so press it until the dialog has gone. A dialog still standing after a few goes
  // gets the path again over what its field holds (in the open dialog a typed "/" opens the
  // location bar from anywhere).
  let tries = 0;
  try {
    await waitFor(
      async () => {
        if (!findWindow(on, title)) return true;
        if (++tries % 6 === 0 && focusedWindow(on) === dialog) {
          xdotool(on, ['key', '--clearmodifiers', 'ctrl+a']);
          xdotool(on, ['type', '--clearmodifiers', ...TYPE_DELAY, path]);
        }
        xdotool(on, ['key', '--clearmodifiers', 'Return']);
        // Gone soon after a Return it took; else the next go presses it again.
        return waitFor(() => !findWindow(on, title), `the ${title} dialog to go`, 500).catch(() => false);
      },
      `the ${title} dialog to take the path`,
      // The chooser completes the path slowly while other end-to-end files load the machine.
      30_000,
    );
  } catch (e) {
    // What the dialog showed, then out of the way, so that later cases start clean.
    mkdirSync(artifacts, { recursive: true });
    try {
      execFileSync('import', ['-window', 'root', join(artifacts, `dialog-${title.replace(/\W+/g, '-').toLowerCase()}-stuck.png`)], { env: on.env, stdio: 'ignore' });
    } catch {
      // no ImageMagick: the error still says what happened
    }
    if (findWindow(on, title)) xdotool(on, ['key', '--clearmodifiers', 'Escape']);
    throw e;
  }
}
