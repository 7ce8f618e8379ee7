// Black-box checks of the Windows programs under Wine, beside the Linux
// program: a library with non-ASCII folder names, the setup program and the
// uninstall command, the hand-over after an update (--restart), and HTTPS to
// loopback servers whose certificates the Wine prefix trusts or not.
// Run by scripts/windows-test.sh, which sets WINEPREFIX (one prefix per run),
// BUILD (the Linux build) and BUILD_WIN (the Windows build).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

const ROOT = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const BUILD = process.env.BUILD || path.join(ROOT, 'build');
const BUILD_WIN = process.env.BUILD_WIN || path.join(ROOT, 'build-windows');
const WINE = path.join(ROOT, 'scripts/wine-run.sh');
const EXE = path.join(BUILD_WIN, 'VESK-Studio.exe');
assert.ok(process.env.WINEPREFIX, 'WINEPREFIX fehlt (scripts/windows-test.sh setzt es)');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const started = [];
// Every process a test started ends with the test file, also one a failed
// test left waiting (a message box nobody answers): while it runs, the file
// would not end.
const folders = [];
const endStarted = () => started.forEach((p) => p.exitCode === null && p.signalCode === null && p.kill('SIGKILL'));
after(endStarted);
process.on('exit', () => {
  endStarted();
  folders.forEach((d) => fs.rmSync(d, { recursive: true, force: true }));
});
const scratch = (name) => {
  const d = fs.mkdtempSync(path.join(os.tmpdir(), `vesk-wine-${name}-`));
  folders.push(d);
  return d;
};

// The Windows path of a Linux path: the build machine's file system is drive Z:.
const winPath = (p) => 'Z:' + p.replaceAll('/', '\\');
// The user profile of the Wine prefix as a Linux path.
const wineUser = () => path.join(process.env.WINEPREFIX, 'drive_c/users', os.userInfo().username);

function spawnLogged(cmd, args, { env = {}, log } = {}) {
  const out = fs.openSync(log, 'w');
  const p = spawn(cmd, args, { env: { ...process.env, ...env }, stdio: ['ignore', out, out] });
  fs.closeSync(out);
  started.push(p);
  return p;
}
const ended = (p) => new Promise((r) => (p.exitCode !== null ? r(p.exitCode) : p.once('exit', (c) => r(c))));
// Runs a Windows program under Wine to its end; its exit status.
async function runWin(exe, args, opts) {
  return ended(spawnLogged(WINE, [exe, ...args], opts));
}

// Polls fn until it returns a true value; fails with what after 90 s (Wine
// under load starts slowly; the state waited for does not depend on speed).
async function until(fn, what, limitMs = 90000) {
  const end = Date.now() + limitMs;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch {}
    if (Date.now() > end) assert.fail(`nicht eingetreten: ${what}`);
    await sleep(100);
  }
}

// A running program (Linux or Windows) serving its data folder.
async function serve(kind, dataDir, extra = [], env = {}) {
  fs.mkdirSync(dataDir, { recursive: true });
  const log = dataDir + '.log';
  const common = ['--no-browser', '--port', '0'];
  const proc =
    kind === 'windows'
      ? spawnLogged(WINE, [EXE, ...common, '--data', winPath(dataDir), ...extra], { env, log })
      : spawnLogged(path.join(BUILD, 'VESK-Studio'), [...common, '--data', dataDir, ...extra], { env, log });
  const port = await until(async () => {
    const p = fs.readFileSync(path.join(dataDir, 'port'), 'utf8').trim();
    const r = await fetch(`http://127.0.0.1:${p}/api/ping`);
    return r.ok && p;
  }, `${kind}: Port-Datei in ${dataDir} (${log})`);
  const base = `http://127.0.0.1:${port}`;
  // Windows keeps file times in 100 ns steps; ext4 in nanoseconds. Times
  // are compared in 100 ns steps, and as text (they exceed JavaScript's
  // exact integers).
  const get = async (u) =>
    JSON.parse((await (await fetch(base + u)).text()).replace(/"mtime":(\d+)/g, (m, d) => `"mtime":"${BigInt(d) / 100n}"`));
  const bytes = async (u) => Buffer.from(await (await fetch(base + u)).arrayBuffer());
  const post = async (u, body) => {
    const r = await fetch(base + u, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    return { status: r.status, json: await r.json() };
  };
  return { proc, port, base, get, bytes, post, log };
}

// The members of a zip (stored or deflated) by name, from its central directory.
function unzip(buf) {
  const end = buf.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  const count = buf.readUInt16LE(end + 10);
  let at = buf.readUInt32LE(end + 16);
  const out = new Map();
  for (let i = 0; i < count; i++) {
    const method = buf.readUInt16LE(at + 10), size = buf.readUInt32LE(at + 20);
    const nameLen = buf.readUInt16LE(at + 28), extraLen = buf.readUInt16LE(at + 30), commentLen = buf.readUInt16LE(at + 32);
    const local = buf.readUInt32LE(at + 42);
    const name = buf.toString('utf8', at + 46, at + 46 + nameLen);
    const dataAt = local + 30 + buf.readUInt16LE(local + 26) + buf.readUInt16LE(local + 28);
    const raw = buf.subarray(dataAt, dataAt + size);
    out.set(name, method === 8 ? zlib.inflateRawSync(raw) : Buffer.from(raw));
    at += 46 + nameLen + extraLen + commentLen;
  }
  return out;
}

// What of an item does not depend on where its root lies (IDs and keys carry
// a hash of the root's path, which differs between Z:\... and /...).
function portable(item, roots) {
  let text = JSON.stringify(item);
  for (const r of roots) text = text.split(JSON.stringify(r).slice(1, -1)).join('<root>');
  // Below the root, Windows separates with backslashes.
  const o = JSON.parse(text.replaceAll('\\\\', '/'));
  for (const k of ['id', 'key']) delete o[k];
  return o;
}

test('Bibliothek mit Jürgen, Übergröße und 東京: Liste, Vorschau und Export wie unter Linux', async () => {
  const tmp = scratch('lib');
  const lib = path.join(tmp, 'Jürgen', 'Übergröße', '東京');
  execFileSync(path.join(BUILD, 'tests/mkfixture'), [lib, '--items', '2', '--textures', '2', '--size', '32']);
  const lin = await serve('linux', path.join(tmp, 'linux', 'Jürgen Daten'), ['--root', lib]);
  const win = await serve('windows', path.join(tmp, 'windows', 'Jürgen Daten'), ['--root', winPath(lib)]);
  const items = async (s) =>
    until(async () => {
      const st = await s.get('/api/state');
      const list = await s.get('/api/items');
      return !st.scan.running && Array.isArray(list) && list.length > 0 && list;
    }, 'Scan fertig');
  const [li, wi] = [await items(lin), await items(win)];
  const byName = (l) => new Map(l.map((it) => [it.name, it]));
  const [lm, wm] = [byName(li), byName(wi)];
  assert.deepEqual([...wm.keys()].sort(), [...lm.keys()].sort());
  assert.ok(lm.size >= 2, `zu wenige Teile: ${lm.size}`);
  const linRoots = [lib], winRoots = [winPath(lib), winPath(lib).replaceAll('\\', '/')];
  for (const [name, l] of lm) {
    const w = wm.get(name);
    assert.deepEqual(portable(w, winRoots), portable(l, linRoots), name);
    assert.ok(!JSON.stringify(w).includes('Ã'), `verstümmelter Name in ${JSON.stringify(w)}`);
    assert.ok((await win.bytes(`/api/mesh/${w.id}`)).equals(await lin.bytes(`/api/mesh/${l.id}`)), `Mesh ${name}`);
    if (l.tex && l.tex.length)
      assert.ok(
        (await win.bytes(`/api/tex/${w.id}/0/0?max=256`)).equals(await lin.bytes(`/api/tex/${l.id}/0/0?max=256`)),
        `Textur ${name}`,
      );
  }
  // The data folder with its non-ASCII name holds the program's files.
  assert.ok(fs.existsSync(path.join(tmp, 'windows', 'Jürgen Daten', 'library.json')));

  const exp = async (s, list) => {
    const r = await s.post('/api/export', { name: 'Paket Jürgen', ids: list.map((it) => it.id), dry: false });
    assert.equal(r.status, 200, JSON.stringify(r.json));
    return unzip(await s.bytes(`/api/export/${encodeURIComponent(r.json.zip)}`));
  };
  const [lz, wz] = [await exp(lin, li), await exp(win, wi)];
  assert.deepEqual([...wz.keys()].sort(), [...lz.keys()].sort());
  for (const [name, data] of lz) assert.ok(wz.get(name).equals(data), `Zip-Eintrag ${name}`);
  lin.proc.kill('SIGKILL');
  win.proc.kill('SIGKILL');
});

// The virtual display of the run (scripts/windows-test.sh starts Xvfb and
// gives it to every Wine process through DISPLAY).
function display() {
  assert.ok(process.env.DISPLAY, 'DISPLAY fehlt (scripts/windows-test.sh startet Xvfb)');
  return { name: process.env.DISPLAY };
}
// Waits for a shown window with this title that is not in `answered`, gives
// it the focus and sends it the keys; adds it to `answered`. A window that
// exists but is not shown yet cannot take the focus, so both are retried.
async function answer(disp, title, keys, answered = new Set()) {
  const env = { ...process.env, DISPLAY: disp.name };
  const quiet = { env, stdio: ['ignore', 'pipe', 'ignore'] };
  const id = await until(() => {
    try {
      const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', title], quiet)
        .toString().trim().split('\n').filter((w) => w && !answered.has(w));
      if (!ids.length) return '';
      // No window manager runs: the keys go to the window given the focus.
      execFileSync('xdotool', ['windowfocus', '--sync', ids[0]], quiet);
      return ids[0];
    } catch {
      return '';
    }
  }, `Fenster "${title}"`);
  for (const k of keys) execFileSync('xdotool', ['key', k], { env });
  answered.add(id);
}

const UNINSTALL_KEY = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VESKStudio';
function regQuery() {
  try {
    return execFileSync(WINE, ['reg', 'query', UNINSTALL_KEY], { stdio: ['ignore', 'pipe', 'ignore'] }).toString();
  } catch {
    return null;
  }
}

test('installer.exe /S installiert mit Uninstall-Eintrag; --uninstall entfernt beides, die Daten bleiben', async () => {
  const tmp = scratch('setup');
  const folder = path.join(wineUser(), 'AppData/Local/Programs/VESK Studio');
  const target = path.join(folder, 'VESK-Studio.exe');
  assert.equal(await runWin(path.join(BUILD_WIN, 'installer.exe'), ['/S'], { log: path.join(tmp, 'setup.log') }), 0);
  assert.ok(fs.readFileSync(target).equals(fs.readFileSync(EXE)), 'das installierte Programm ist das gebaute');
  const reg = regQuery();
  assert.ok(reg, 'Uninstall-Schlüssel fehlt');
  const value = (n) => (reg.match(new RegExp(`^\\s*${n}\\s+REG_\\w+\\s+(.*)$`, 'm')) || [])[1]?.trim();
  assert.equal(value('DisplayName'), 'VESK Studio');
  assert.equal(value('DisplayVersion'), '1.3.0');
  assert.equal(value('NoModify'), '0x1');
  const exeWin = value('DisplayIcon');
  assert.match(exeWin, /^C:\\users\\.*\\AppData\\Local\\Programs\\VESK Studio\\VESK-Studio\.exe$/i);
  assert.equal(value('UninstallString'), `"${exeWin}" --uninstall`);
  // The silent setup started the program: it serves from the data folder beside itself.
  const data = path.join(folder, 'VESK-Studio-Daten');
  const running = await until(async () => {
    const p = fs.readFileSync(path.join(data, 'port'), 'utf8').trim();
    return (await fetch(`http://127.0.0.1:${p}/api/ping`)).ok && p;
  }, 'gestartetes Programm');

  // Uninstall: "Ja" to the first question, "Nein" to deleting the data.
  const disp = display();
  const un = spawnLogged(WINE, [target, '--uninstall'], { env: { DISPLAY: disp.name }, log: path.join(tmp, 'uninstall.log') });
  const answered = new Set();
  await answer(disp, 'VESK Studio deinstallieren', ['Return'], answered);
  await answer(disp, 'VESK Studio deinstallieren', ['Tab', 'space'], answered);
  await answer(disp, '^VESK Studio$', ['Return'], answered);
  assert.equal(await ended(un), 0);
  // The copy the setup started was ended first; then key and file went.
  await assert.rejects(fetch(`http://127.0.0.1:${running}/api/ping`), 'das laufende Programm ist beendet');
  await until(() => regQuery() === null, 'Uninstall-Schlüssel entfernt');
  await until(() => !fs.existsSync(target), 'Programmdatei entfernt');
  assert.ok(fs.existsSync(path.join(data, 'vesk.log')), 'der Datenordner bleibt');
});

test('--restart wartet, bis das alte Programm nicht mehr antwortet, und übernimmt dann', async () => {
  const tmp = scratch('restart');
  const data = path.join(tmp, 'daten');
  const old = await serve('windows', data);
  const next = spawnLogged(WINE, [EXE, '--no-browser', '--port', '0', '--restart', '--data', winPath(data)], {
    log: path.join(tmp, 'next.log'),
  });
  // While the old one answers, the new one waits and leaves the port file alone.
  await sleep(1500);
  assert.equal(fs.readFileSync(path.join(data, 'port'), 'utf8').trim(), String(old.port));
  assert.equal(next.exitCode, null);
  old.proc.kill('SIGKILL');
  await ended(old.proc);
  const port = await until(async () => {
    const p = fs.readFileSync(path.join(data, 'port'), 'utf8').trim();
    return p !== String(old.port) && (await fetch(`http://127.0.0.1:${p}/api/ping`)).ok && p;
  }, 'neues Programm übernimmt');
  assert.ok(Number(port) > 0);
  next.kill('SIGKILL');
});

// Certificates as real servers have them, made with the openssl tool (P-256
// keys): a root authority, an intermediate one it certifies, and server
// certificates for the names given. issue(dir, name, issuer, ext) makes
// name.key and name.pem with the extensions `ext`, self-signed without an
// issuer. Each one has a subject of its own, so that the roots earlier runs
// left in a prefix never stand in for a new one.
const CA_EXT = 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n';
const serverExt = (san) =>
  `basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=${san}\n`;
let issued = 0;
function issue(dir, name, issuer, ext) {
  const f = (suffix) => path.join(dir, name + suffix);
  ext += 'subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid:always\n';
  fs.writeFileSync(f('.ext'), ext);
  fs.writeFileSync(f('.cnf'), `[req]\ndistinguished_name=dn\n[dn]\n[v3]\n${ext}`);
  const req = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', f('.key'),
    '-subj', `/O=VESK Test/CN=${name} ${process.pid}-${Date.now()}-${issued++}`, '-config', f('.cnf')];
  const run = (args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  if (!issuer) {
    run(['req', '-x509', ...req, '-extensions', 'v3', '-days', '3', '-out', f('.pem')]);
  } else {
    run(['req', '-new', ...req, '-out', f('.csr')]);
    run(['x509', '-req', '-in', f('.csr'), '-CA', issuer.pem, '-CAkey', issuer.key, '-set_serial', String(issued),
      '-days', '2', '-extfile', f('.ext'), '-out', f('.pem')]);
  }
  return { key: f('.key'), pem: f('.pem') };
}

// A loopback HTTPS server offering version 1.4.0 with the key and the
// certificates given (the server's first, then what it sends along); fn gets
// the manifest address through `host`.
async function withTlsServer(key, certs, host, fn) {
  const cert = Buffer.concat(certs.map((c) => fs.readFileSync(c.pem)));
  const server = https.createServer({ key: fs.readFileSync(key), cert }, (req, res) => {
    res.setHeader('Content-Type', 'application/json');
    res.end(JSON.stringify({ version: '1.4.0', url: 'https://127.0.0.1/VESK-Studio.exe', sig: '', notes: 'Neu' }));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  try {
    await fn(`https://${host}:${server.address().port}/latest.json`);
  } finally {
    server.close();
  }
}

// The update check of the Windows program against servers whose certificates
// the system trusts or not. Windows keeps the authorities it trusts in its
// ROOT store, which the program reads; Wine reads it once per process, so the
// root is added before any program starts. Any failed connection, a refused
// certificate included, reads "Update-Server nicht erreichbar".
test('HTTPS zum Update-Server: was eine Wurzel im ROOT-Speicher bestätigt, gilt; der Rest wird abgelehnt', async () => {
  const tmp = scratch('tls');
  const root = issue(tmp, 'wurzel', null, CA_EXT);
  const sub = issue(tmp, 'zwischen', root, CA_EXT);
  const stranger = issue(tmp, 'fremd', null, CA_EXT);
  const log = path.join(tmp, 'addroot.log');
  assert.equal(await runWin(path.join(BUILD_WIN, 'tests/vesk-addroot.exe'), [winPath(root.pem)], { log }), 0,
    fs.readFileSync(log, 'utf8'));
  // columns: case, host in the address, the server certificate's issuer and
  // names, what the server sends along, whether the check gets through
  const cases = [
    ['Name, über eine Zwischenstelle von der Wurzel', 'localhost', sub, 'DNS:localhost', [sub], true],
    ['Adresse mit ihrem IP-Eintrag', '127.0.0.1', root, 'IP:127.0.0.1', [], true],
    ['Zertifikat für einen anderen Namen', 'localhost', sub, 'DNS:update.example', [sub], false],
    ['Adresse nur als Name eingetragen', '127.0.0.1', root, 'DNS:127.0.0.1', [], false],
    ['unbekannte Wurzel', 'localhost', stranger, 'DNS:localhost', [], false],
  ];
  for (const [i, [name, host, issuer, san, along, ok]] of cases.entries()) {
    const leaf = issue(tmp, `server${i}`, issuer, serverExt(san));
    await withTlsServer(leaf.key, [leaf, ...along], host, async (url) => {
      const app = await serve('windows', path.join(tmp, `daten${i}`), [], { VESK_UPDATE_URL: url });
      try {
        const r = await app.post('/api/update/check', {});
        assert.equal(r.json.error, ok ? '' : 'Update-Server nicht erreichbar', `${name}: ${JSON.stringify(r.json)}`);
        assert.equal(r.json.available, ok, name);
        if (ok) assert.equal(r.json.latest, '1.4.0', name);
      } finally {
        app.proc.kill('SIGKILL');
      }
    });
  }
});
