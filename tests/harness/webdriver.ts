// WebKitWebDriver on a free loopback port, and a small W3C WebDriver client for a session on
// `ovtools --automation`.
import { start, freePort, waitFor, ovtoolsBinary, type Child } from './proc.ts';

export class WebDriverError extends Error {
  constructor(
    readonly error: string,
    message: string,
  ) {
    super(`${error}: ${message}`);
  }
}

export interface Session {
  id: string;
  driver: Child;
  // Runs a function body in the page; `arguments` holds args.
  execute<T = unknown>(script: string, ...args: unknown[]): Promise<T>;
  // Runs a body whose last argument is the callback that ends it.
  executeAsync<T = unknown>(script: string, ...args: unknown[]): Promise<T>;
  // Calls a command through the page-side bridge; rejects with the error text.
  invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T>;
  url(): Promise<string>;
  navigate(url: string): Promise<void>;
  title(): Promise<string>;
  screenshot(): Promise<Buffer>;
  request<T = unknown>(method: string, path: string, body?: unknown): Promise<T>;
  stop(): Promise<void>;
}

async function call<T>(base: string, method: string, path: string, body?: unknown): Promise<T> {
  const res = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = (await res.json()) as { value: unknown };
  // Errors are told by the status alone: a script's own result may well hold an "error" key.
  if (!res.ok) {
    const v = json.value as { error?: string; message?: string } | null;
    throw new WebDriverError(v?.error ?? String(res.status), v?.message ?? '');
  }
  return json.value as T;
}

export interface SessionOptions {
  env: NodeJS.ProcessEnv; // carries DISPLAY, HOME, XDG_* of the test
  args?: string[]; // extra program arguments after --automation
  binary?: string;
}

export async function startSession(opts: SessionOptions): Promise<Session> {
  const port = await freePort();
  const driver = start('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env: opts.env });
  const base = `http://127.0.0.1:${port}`;
  try {
    await waitFor(async () => {
      if (driver.proc.exitCode !== null) throw new Error(`WebKitWebDriver exited: ${driver.output()}`);
      const r = await fetch(`${base}/status`);
      return r.ok;
    }, 'WebKitWebDriver');
    const created = await call<{ sessionId: string }>(base, 'POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': {
            binary: opts.binary ?? ovtoolsBinary(),
            args: ['--automation', ...(opts.args ?? [])],
          },
        },
      },
    });
    const id = created.sessionId;
    const s = `/session/${id}`;
    const session: Session = {
      id,
      driver,
      execute: (script, ...args) => call(base, 'POST', `${s}/execute/sync`, { script, args }),
      executeAsync: (script, ...args) => call(base, 'POST', `${s}/execute/async`, { script, args }),
      async invoke<T>(name: string, args: Record<string, unknown> = {}) {
        // The value travels as JSON text: WebDriver's own object transfer does not keep key order.
        const r = await session.executeAsync<{ ok: boolean; text?: string; error?: string }>(
          `const done = arguments[arguments.length - 1];
           window.__OVTOOLS_INTERNALS__.invoke(arguments[0], arguments[1]).then(
             (value) => done({ ok: true, text: JSON.stringify(value === undefined ? null : value) }),
             (error) => done({ ok: false, error: String(error) }));`,
          name,
          args,
        );
        if (!r.ok) throw new Error(r.error);
        return JSON.parse(r.text ?? 'null') as T;
      },
      url: () => call(base, 'GET', `${s}/url`),
      navigate: (url) => call(base, 'POST', `${s}/url`, { url }),
      title: () => call(base, 'GET', `${s}/title`),
      screenshot: async () => Buffer.from(await call<string>(base, 'GET', `${s}/screenshot`), 'base64'),
      request: (method, path, body) => call(base, method, `${s}${path}`, body),
      async stop() {
        try {
          await call(base, 'DELETE', s);
        } catch {
          /* the program may already be gone */
        }
        await driver.stop();
      },
    };
    return session;
  } catch (e) {
    await driver.stop();
    throw e;
  }
}
