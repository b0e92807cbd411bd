// The updater end to end: the program checks a release manifest on a loopback HTTPS server with
// its own certificate authority (made here with openssl and trusted through SSL_CERT_FILE), signed
// with a key pair made here. Offered versions give their dialogs, a tampered package is refused
// and leaves the executable, a good one replaces a copy of the executable in a temporary install
// folder and the restart runs the new file; an unreachable endpoint gives the failure dialog.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { createHash, generateKeyPairSync, randomBytes, sign, type KeyObject } from 'node:crypto';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pressInDialog } from '../harness/dialogs.ts';
import { startDisplay, type Display } from '../harness/display.ts';
import { startSession, type Session } from '../harness/webdriver.ts';
import { freePort, ovtoolsBinary, waitFor } from '../harness/proc.ts';
import { click, find, openMenu, reloadPage, useMainPage } from '../harness/page.ts';

// The program's time runs twice as fast, so that a first start shows its window after half the
// introduction.
const TIME_SCALE = '0.5';

// ---- a minisign key pair of this run ----

class Signer {
  private readonly keyId = randomBytes(8);
  private readonly keys = generateKeyPairSync('ed25519');

  publicKeySetting(): string {
    const raw = Buffer.from(this.keys.publicKey.export({ format: 'jwk' }).x!, 'base64url');
    const line = Buffer.concat([Buffer.from('Ed'), this.keyId, raw]).toString('base64');
    return Buffer.from(`untrusted comment: minisign public key of an updater test\n${line}\n`).toString('base64');
  }

  // Base64 of the whole signature file, prehashed form with its trusted comment, which names the
  // release's version and its package's file name (as offer() serves it).
  signatureSetting(data: Buffer, version: string, key: KeyObject = this.keys.privateKey): string {
    const digest = createHash('blake2b512').update(data).digest();
    const signature = sign(null, digest, key);
    const trusted = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:ovtools-${version}\tversion:${version}`;
    const global = sign(null, Buffer.concat([signature, Buffer.from(trusted)]), key);
    const file =
      'untrusted comment: signature of an updater test\n' +
      `${Buffer.concat([Buffer.from('ED'), this.keyId, signature]).toString('base64')}\n` +
      `trusted comment: ${trusted}\n${global.toString('base64')}\n`;
    return Buffer.from(file).toString('base64');
  }
}

// ---- a certificate authority and a loopback HTTPS server ----

function makeCertificates(dir: string) {
  const ssl = (...args: string[]) => execFileSync('openssl', args, { cwd: dir, stdio: 'ignore' });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  ssl('req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=OVTools updater test CA');
  ssl('req', ...ec, '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=127.0.0.1');
  writeFileSync(join(dir, 'server.ext'), 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  ssl('x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'server.pem', '-days', '2', '-extfile', 'server.ext');
  return { ca: join(dir, 'ca.pem'), key: readFileSync(join(dir, 'server.key')), cert: readFileSync(join(dir, 'server.pem')) };
}

interface Releases {
  files: Map<string, Buffer>;
  base: string;
  server: Server;
}

async function serve(key: Buffer, cert: Buffer): Promise<Releases> {
  const files = new Map<string, Buffer>();
  const server = createServer({ key, cert }, (req, res) => {
    const body = files.get(req.url ?? '');
    if (!body) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': body.length }).end(body);
  });
  const port = await freePort();
  await new Promise<void>((r) => server.listen(port, '127.0.0.1', r));
  return { files, base: `https://127.0.0.1:${port}`, server };
}

// ---- the run ----

let dir: string;
let display: Display;
let signer: Signer;
let releases: Releases;
let ca: string;
const sessions: Session[] = [];

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), 'ovtools-updater-'));
  const certs = makeCertificates(dir);
  ca = certs.ca;
  releases = await serve(certs.key, certs.cert);
  signer = new Signer();
  display = await startDisplay();
});

afterAll(async () => {
  for (const s of sessions) await s.stop();
  await display?.stop();
  await new Promise((r) => releases?.server.close(r));
  rmSync(dir, { recursive: true, force: true });
});

function offer(version: string, pkg: Buffer, signature: string, notes = '## What is new\n- **faster** start') {
  releases.files.set(
    '/latest.json',
    Buffer.from(JSON.stringify({ version, notes, pub_date: '2026-10-17T08:00:00Z', platforms: { 'linux-x86_64': { signature, url: `${releases.base}/ovtools-${version}` } } })),
  );
  releases.files.set(`/ovtools-${version}`, pkg);
}

// A copy of the program in a folder of its own, for an install to replace.
function installCopy(name: string) {
  const install = join(dir, name);
  mkdirSync(install);
  const exe = join(install, 'ovtools');
  copyFileSync(ovtoolsBinary(), exe);
  chmodSync(exe, 0o755);
  return { install, exe };
}

function profile(name: string) {
  const home = join(dir, name);
  const env = { HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache') };
  for (const d of Object.values(env)) mkdirSync(d, { recursive: true });
  const logDir = join(env.XDG_DATA_HOME, 'com.ov.ovtools', 'logs');
  const log = () => (existsSync(logDir) ? readdirSync(logDir).map((f) => readFileSync(join(logDir, f), 'utf8')).join('') : '');
  return { env, log };
}

// curl's variables, the bundle one first; the machine may set both to the system's store.
const trust = () => ({ CURL_CA_BUNDLE: ca, SSL_CERT_FILE: ca });

async function launch(env: NodeJS.ProcessEnv, binary?: string): Promise<Session> {
  const s = await startSession({ env: { ...display.env, OVTOOLS_TIME_SCALE: TIME_SCALE, ...env }, binary });
  sessions.push(s);
  await useMainPage(s);
  await waitFor(() => s.execute<boolean>("return document.visibilityState === 'visible'"), 'the main window shown', 20_000);
  // A fresh start: the first-run choice covers the page until the modern view is chosen.
  await waitFor(() => click(s, '#app-area .confirm-dialog__secondary').then(() => true, () => false), 'the first-run choice');
  await waitFor(() => s.execute<boolean>("return !document.querySelector('#app-area .mask-dialog')"), 'the choice gone', 20_000);
  // Mark the automatic check as just done and load the page again, so that only the checks
  // this test asks for run.
  await s.execute(`localStorage.setItem('desktop_update_last_checked_at', String(Date.now())); localStorage.setItem('app_lang', 'en');`);
  await reloadPage(s);
  await waitFor(
    () => s.execute<boolean>("return document.readyState === 'complete' && !!document.querySelector('.bar-menu__open') && !document.querySelector('.mask-dialog')"),
    'the reloaded page',
    20_000,
  );
  return s;
}

const x = (...args: string[]) => execFileSync('xdotool', args, { env: display.env, stdio: ['ignore', 'pipe', 'ignore'] }).toString();

// The native "App Update" window, if one is shown.
function nativeDialog(): string | undefined {
  try {
    return x('search', '--onlyvisible', '--name', '^App Update$').trim().split('\n')[0] || undefined;
  } catch {
    return undefined; // xdotool fails when nothing matches
  }
}

// Answers the native dialog with its default button (the confirming one).
async function confirmNativeDialog(): Promise<void> {
  await pressInDialog(display, 'App Update', 'Return');
  await waitFor(() => !nativeDialog(), 'the App Update dialog closed');
}

async function checkFromMenu(s: Session): Promise<void> {
  await openMenu(s);
  await click(s, '[data-menu-id="update"]');
}

const shownText = (s: Session, css: string) =>
  waitFor(() => s.execute<string | null>('const e = document.querySelector(arguments[0]); return e && e.textContent', css), css);
const closed = (s: Session, css: string) => waitFor(() => s.execute<boolean>('return !document.querySelector(arguments[0])', css), `${css} closed`);

describe('updater against a loopback release server', () => {
  it('says which versions are new and refuses a tampered package', async () => {
    const { install, exe } = installCopy('install-a');
    const before = createHash('sha256').update(readFileSync(exe)).digest('hex');
    const p = profile('home-a');
    const s = await launch(
      { ...p.env, ...trust(), OVTOOLS_UPDATER_ENDPOINT: `${releases.base}/latest.json`, OVTOOLS_UPDATER_PUBKEY: signer.publicKeySetting() },
      exe,
    );

    // Older than the running 26.10.16-951.
    offer('26.10.15', Buffer.from('old'), signer.signatureSetting(Buffer.from('old'), '26.10.15'));
    await checkFromMenu(s);
    const latest = await shownText(s, '.app-updater--latest');
    expect(latest).toContain('Already up to date');
    expect(latest).toContain('26.10.16-951');
    await click(s, '.app-updater--latest .app-updater__ok');
    await closed(s, '.app-updater--latest');

    // A release is newer than its own pre-release.
    for (const version of ['26.10.16', '26.10.17']) {
      offer(version, Buffer.from('pkg'), signer.signatureSetting(Buffer.from('pkg'), version));
      await checkFromMenu(s);
      const text = await shownText(s, '.app-updater--update');
      expect(text).toContain('New Version Available');
      expect(await shownText(s, '.app-updater--update .app-updater__current')).toBe('26.10.16-951');
      expect(await shownText(s, '.app-updater--update .app-updater__latest')).toBe(version);
      expect(await shownText(s, '.app-updater--update .release-notes li strong')).toBe('faster');
      await click(s, '.app-updater--update .app-updater__later');
      await closed(s, '.app-updater--update');
    }

    // The package served is not the one that was signed.
    const good = Buffer.from('#!/bin/sh\necho never\n');
    offer('26.10.17', Buffer.concat([good, Buffer.from('# tampered\n')]), signer.signatureSetting(good, '26.10.17'));
    await checkFromMenu(s);
    await find(s, '.app-updater--update');
    await click(s, '.app-updater__install');
    await confirmNativeDialog(); // "Download Failed" and the reason, one button
    await waitFor(() => /\[ERROR\] Update failed: The update was refused: the package's signature does not match its contents\. Nothing was installed\./.test(p.log()), 'the refusal in the log');

    // A genuine package of an older release, offered under a newer number.
    offer('26.10.17', good, signer.signatureSetting(good, '26.10.15'));
    await checkFromMenu(s);
    await find(s, '.app-updater--update');
    await click(s, '.app-updater__install');
    await confirmNativeDialog();
    await waitFor(() => /\[ERROR\] Update failed: The update was refused: its signature was not made for version 26\.10\.17 as file ovtools-26\.10\.17\. Nothing was installed\./.test(p.log()), 'the version refusal in the log');
    expect(createHash('sha256').update(readFileSync(exe)).digest('hex')).toBe(before);
    expect(readdirSync(install)).toEqual(['ovtools']);
  });

  it('installs a correctly signed package over the executable and restarts into it', async () => {
    const { install, exe } = installCopy('install-b');
    const marker = join(dir, 'restarted.txt');
    // The "new version": a script that records how it was started.
    const pkg = Buffer.from(`#!/bin/sh\nprintf '%s\\n' "$0" "$@" > '${marker}'\n`);
    offer('26.10.17', pkg, signer.signatureSetting(pkg, '26.10.17'));
    const p = profile('home-b');
    const s = await launch(
      { ...p.env, ...trust(), OVTOOLS_UPDATER_ENDPOINT: `${releases.base}/latest.json`, OVTOOLS_UPDATER_PUBKEY: signer.publicKeySetting() },
      exe,
    );
    await checkFromMenu(s);
    await find(s, '.app-updater--update');
    await click(s, '.app-updater__install');
    // The restart question comes once the package is in place.
    await waitFor(() => nativeDialog(), 'the restart question');
    expect(readFileSync(exe).equals(pkg)).toBe(true);
    expect(readdirSync(install)).toEqual(['ovtools']);
    expect(p.log()).toContain(`update 26.10.17 installed over ${exe}`);
    await confirmNativeDialog(); // "Restart Now"
    const lines = await waitFor(() => (existsSync(marker) ? readFileSync(marker, 'utf8').trim().split('\n') : undefined), 'the restarted program');
    expect(lines[0]).toBe(exe);
    expect(lines).toContain('--automation');
  });

  it('an unreachable endpoint gives the failure dialog', async () => {
    const p = profile('home-c');
    const port = await freePort(); // nothing listens there
    const s = await launch({ ...p.env, ...trust(), OVTOOLS_UPDATER_ENDPOINT: `https://127.0.0.1:${port}/latest.json` });
    await checkFromMenu(s);
    const text = await shownText(s, '.app-updater--failed');
    expect(text).toContain('Update check failed');
    expect(text).toContain('Verify update settings or try again later.');
    expect(await shownText(s, '.app-updater--failed .app-updater__error')).toContain(`cannot read the release manifest from https://127.0.0.1:${port}/latest.json`);
    await click(s, '.app-updater--failed .app-updater__ok');
    await closed(s, '.app-updater--failed');
  });
});
