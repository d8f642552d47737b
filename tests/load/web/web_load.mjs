// The web page under load: deploy/web's server started here on 127.0.0.1 on
// a free port with the service's command line, wrapper and page (pointed at a
// copy of the built program and a spool of this test's own), and Debian's
// Chromium driven by puppeteer-core. 50 applicants fill forms of their own at
// once; a client that sends a 256 MiB message while 20 applicants type is
// dropped alone, and the server's memory stays small; applicants whose
// browser goes away leave no appgen behind; a page left alone at the title is
// told its session ended after the idle timeout.
//
//   node web_load.mjs APPGEN_BINARY
// Exit status 0 when everything holds, 1 when something does not, 77 (a
// skip) when Chromium, Node's packages or script(1) are missing.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const source = path.resolve(here, '../../..');
const deployWeb = path.join(source, 'deploy/web');
const SKIP = 77;
const APPLICANTS = Number(process.env.APPGEN_WEB_APPLICANTS ?? 50);
const VANISHING = 10;
const IDLE_SECONDS = 3;

function skip(why) {
  console.log(`SKIPPED: ${why}`);
  process.exit(SKIP);
}

const appgenBinary = process.argv[2];
if (!appgenBinary || !fs.existsSync(appgenBinary)) skip('no appgen binary given');
for (const [file, what] of [['/usr/bin/chromium', 'Chromium is not installed (apt-get install chromium)'],
  ['/usr/bin/node', 'Node.js is not installed (apt-get install nodejs)'],
  ['/usr/bin/script', 'script is not installed (apt-get install util-linux)'],
  [path.join(deployWeb, 'node_modules/@xterm/xterm/lib/xterm.js'),
    "the web page's npm packages are not installed (npm ci --prefix deploy/web)"],
  [path.join(deployWeb, 'node_modules/ws/package.json'),
    "the web page's npm packages are not installed (npm ci --prefix deploy/web)"],
  [path.join(here, 'node_modules/puppeteer-core'),
    "this test's npm packages are not installed (npm ci --prefix tests/load/web)"]]) {
  if (!fs.existsSync(file)) skip(what);
}
// The account's shell reads only an options file of root's, which only root can make.
if (process.getuid() !== 0) skip("the account's shell takes its options from a file of root's: needs root");
const { default: puppeteer } = await import('puppeteer-core');

const help = execFileSync(appgenBinary, ['--help']).toString();
// APPGEN_LOAD_ASSUME names options to take as there before --help tells of them.
const assumed = process.env.APPGEN_LOAD_ASSUME ?? '';
const hasSpool = help.includes('--spool') || assumed.includes('--spool');
const hasIdle = help.includes('--idle-timeout') || assumed.includes('--idle-timeout');
const isRoot = process.getuid() === 0;
// APPGEN_WEB_ONLY=flood,sources (say) runs only those parts of the test.
const only = process.env.APPGEN_WEB_ONLY;
const wanted = (part) => !only || only.split(',').includes(part);

// ---------------------------------------------------------------- what to clean up

const cleanups = [];
async function cleanUp() {
  while (cleanups.length) {
    try { await cleanups.pop()(); } catch (e) { /* the rest still runs */ }
  }
}
let failures = 0;
function check(ok, what) {
  if (ok) return true;
  failures++;
  console.log(`FAILED: ${what}`);
  return false;
}

// ---------------------------------------------------------------- the account and the installation

// The server runs as the service's user, `apply`, made here when missing as
// deploy/account/make-apply-account makes it: a locked password, and a shell
// that runs appgen alone.
function applyAccount() {
  if (!isRoot) return null;
  const id = (flag) => Number(execFileSync('id', [flag, 'apply'], { stdio: ['ignore', 'pipe', 'ignore'] }).toString());
  try {
    return { uid: id('-u'), gid: id('-g') };
  } catch (e) {
    execFileSync('useradd', ['--system', '--user-group', '--home-dir', '/', '--no-create-home',
      '--password', '!', '--shell', '/usr/local/lib/appgen/appgen-shell', 'apply']);
    cleanups.push(() => execFileSync('userdel', ['apply']));
    return { uid: id('-u'), gid: id('-g') };
  }
}
const account = applyAccount();

function install(idleSeconds, { mail = false } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'appgen-web-load-'));
  fs.chmodSync(dir, 0o755);
  cleanups.push(() => fs.rmSync(dir, { recursive: true, force: true }));
  const appgen = path.join(dir, 'bin/appgen');
  fs.mkdirSync(path.dirname(appgen));
  fs.copyFileSync(appgenBinary, appgen);
  fs.chmodSync(appgen, 0o755);
  const spool = path.join(dir, 'spool');
  fs.mkdirSync(spool, { mode: 0o755 });
  if (account) fs.chownSync(spool, account.uid, account.gid);
  const web = path.join(dir, 'web');
  fs.cpSync(deployWeb, web, { recursive: true, filter: (f) => !f.endsWith('.service') && !f.endsWith('.socket') });
  const shell = path.join(dir, 'bin/appgen-shell');
  // The sysop's options file, root's (the test's) alone, as the account's shell wants it.
  const options = path.join(dir, 'etc/options');
  // With `mail`, a sendmail of the test's own that takes every message.
  const sendmail = path.join(dir, 'bin/sendmail');
  fs.writeFileSync(sendmail, '#!/bin/sh\ncat >/dev/null\n', { mode: 0o755 });
  fs.mkdirSync(path.dirname(options), { mode: 0o755 });
  const adapt = (text) => {
    text = text.replaceAll('--idle-timeout 300', `--idle-timeout ${idleSeconds}`);
    return text.replaceAll('/usr/bin/appgen', appgen).replaceAll('/var/spool/appgen', spool)
      .replaceAll('/usr/local/share/appgen/web', web).replaceAll('/usr/local/lib/appgen/appgen-shell', shell)
      .replaceAll('/etc/appgen/options', options);
  };
  // Every applicant of this test comes from 127.0.0.1: the hourly count of
  // one source is lifted for them.
  fs.writeFileSync(options, adapt(fs.readFileSync(path.join(source, 'deploy/account/options'), 'utf8')) +
    ['--spool-per-hour 0', ...(mail ? ['--mail staff@example.org', `--sendmail ${sendmail}`] : [])].join('\n') + '\n',
    { mode: 0o644 });
  fs.writeFileSync(shell, adapt(fs.readFileSync(path.join(source, 'deploy/account/appgen-shell'), 'utf8')), { mode: 0o755 });
  const wrapper = path.join(web, 'appgen-pty');
  fs.writeFileSync(wrapper, adapt(fs.readFileSync(wrapper, 'utf8')), { mode: 0o755 });
  return { dir, appgen, spool, web, adapt };
}

async function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The server with the service's command line, on a free port of 127.0.0.1,
// the origin being this page's own.
// Every applicant's page connects from 127.0.0.1: unless `perSource`, the
// sessions one source may hold are lifted to all of them. With `proxySocket`,
// the server gets a Unix socket for its proxy as systemd's socket unit would
// pass it (made by systemd-socket-activate, then given the unit's mode).
async function startServer(inst, { perSource = false, proxySocket = null } = {}) {
  const port = await freePort();
  const unit = fs.readFileSync(path.join(deployWeb, 'appgen-web.service'), 'utf8');
  let line = unit.split('\n').find((l) => l.startsWith('ExecStart=')).slice('ExecStart='.length);
  line = inst.adapt(line).replace('--port=8080', `--port=${port}`)
    .replace('--origin=group.example', `--origin=127.0.0.1:${port}`);
  if (!perSource) line = line.replace(/--max-per-source=\d+/, '--max-per-source=100000');
  let words = line.split(/\s+/).filter(Boolean);
  if (proxySocket) words = ['/usr/bin/systemd-socket-activate', '-l', proxySocket, ...words];
  check(words.some((w) => w.startsWith('--max-message=')), 'the server runs without --max-message');
  check(words.some((w) => w.startsWith('--max-sessions=')), 'the server runs without --max-sessions');
  const user = unit.match(/^User=(.*)$/m)?.[1];
  const log = fs.openSync(path.join(inst.dir, 'server.log'), 'a');
  const child = spawn(words[0], words.slice(1), {
    detached: true, stdio: ['ignore', log, log], cwd: inst.dir,
    ...(account && user === 'apply' ? { uid: account.uid, gid: account.gid } : {}),
  });
  cleanups.push(() => stopProcessGroup(child));
  const url = `http://127.0.0.1:${port}/`;
  if (proxySocket) {
    const socketUnit = fs.readFileSync(path.join(deployWeb, 'appgen-web-proxy.socket'), 'utf8');
    const mode = parseInt(socketUnit.match(/^SocketMode=(\d+)$/m)?.[1] ?? '0666', 8);
    for (let i = 0; i < 100 && !fs.existsSync(proxySocket); i++) await sleep(50);
    fs.chownSync(proxySocket, 0, 0);
    fs.chmodSync(proxySocket, mode);
    // systemd-socket-activate starts its program at the first connection.
    net.connect(proxySocket).on('error', () => {}).on('connect', function () { this.destroy(); });
  }
  for (let i = 0; i < 200; i++) {
    try {
      const response = await fetch(url);
      if (response.ok) return { url, child, port, log: () => fs.readFileSync(path.join(inst.dir, 'server.log'), 'utf8') };
    } catch (e) { /* not yet */ }
    await sleep(50);
  }
  throw new Error('the server does not answer:\n' + fs.readFileSync(path.join(inst.dir, 'server.log'), 'utf8'));
}

async function stopProcessGroup(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((resolve) => child.once('exit', resolve));
  try { process.kill(-child.pid, 'SIGTERM'); } catch (e) { return; }
  const timer = setTimeout(() => { try { process.kill(-child.pid, 'SIGKILL'); } catch (e) { /* gone */ } }, 2000);
  await ended;
  clearTimeout(timer);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Live processes running `exe`.
function processesOf(exe) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`) !== exe) continue;
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      if (stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z') found.push(Number(entry));
    } catch (e) { /* gone meanwhile */ }
  }
  return found;
}
async function noneLeft(exe, ms) {
  const until = Date.now() + ms;
  while (processesOf(exe).length) {
    if (Date.now() > until) return false;
    await sleep(50);
  }
  return true;
}

// ---------------------------------------------------------------- applicants

// The kinds as the black-box tests' one table has them (its rows in
// tests/support/black_box.h: name, menu item, answers, title, extension, ...).
const kinds = [...fs.readFileSync(path.join(source, 'tests/support/black_box.h'), 'utf8')
  .matchAll(/^ *\{"\w+", (\d+), (\d+), "([^"]*)", "(\.[A-Z]+)"/gm)]
  .map((m) => ({ item: Number(m[1]), fields: Number(m[2]), title: m[3], ext: m[4] }));
if (kinds.length !== 4) throw new Error(`tests/support/black_box.h: ${kinds.length} kinds read, not 4`);
const symbols = 'abcdefghijklmnopqrstuvwxyz0123456789';

// Applicant `i`: its kind, a name and answers of its own (the second field,
// the age, has room for two characters).
function applicant(i, prefix) {
  const kind = kinds[i % 4];
  const id = symbols[Math.floor(i / 36) % 36] + symbols[i % 36];
  const answers = Array.from({ length: kind.fields }, (_, f) => (f === 1 ? id : id + symbols[f % 36]));
  const name = prefix + String(i).padStart(3, '0');
  const file = Buffer.concat([Buffer.from(`${kind.title}\r\n${'-'.repeat(80)}\r\n`, 'latin1'),
    ...answers.map((a) => Buffer.concat([Buffer.from([0xc0, 0xc4, 0xc4, 0xfe]), Buffer.from(`${a}\r\n`, 'latin1')]))]);
  return { i, kind, answers, name, fileName: name + kind.ext, file, failure: null };
}

const screenText = (page) => page.evaluate(() => {
  const t = window.appgenTerminal;
  if (!t) return '';
  const lines = [];
  for (let r = 0; r < t.rows; r++) lines.push(t.buffer.active.getLine(r)?.translateToString(true) ?? '');
  return lines.join('\n');
});

async function waitScreen(page, text, ms, onWait) {
  const until = Date.now() + ms;
  for (;;) {
    const screen = await screenText(page);
    if (screen.includes(text)) return screen;
    if (Date.now() > until) throw new Error(`no "${text}" after ${ms} ms; the screen:\n${screen}`);
    if (onWait) await onWait();
    await sleep(100);
  }
}

const kTitle = 'Press a Key To Continue';
const kMenuLit = '..Artist.Applicant......';

// With `frames`, the opcodes of the WebSocket frames the page sends and gets
// are counted into it (1 text, 2 binary).
async function openApplicant(browser, url, frames) {
  const page = await browser.newPage();
  if (frames) {
    const cdp = await page.createCDPSession();
    await cdp.send('Network.enable');
    cdp.on('Network.webSocketFrameSent', (e) => { frames.sent[e.response.opcode] = (frames.sent[e.response.opcode] ?? 0) + 1; });
    cdp.on('Network.webSocketFrameReceived', (e) => { frames.got[e.response.opcode] = (frames.got[e.response.opcode] ?? 0) + 1; });
  }
  await page.goto(url, { waitUntil: 'load' });
  await waitScreen(page, kTitle, 60000);
  // Keys go to the terminal's own input, as after a click on it (a real
  // click waits for the page to be on screen, which a background tab never is).
  await page.evaluate(() => window.appgenTerminal.focus());
  return page;
}

// The title, the menu, the form (all of it, or half with `half`).
async function toForm(page, a, half) {
  let lastKey = 0;
  await waitScreen(page, kMenuLit, 60000, async () => {
    // A key pressed before the prompt listens may be lost: press another.
    if (Date.now() - lastKey > 1500) {
      lastKey = Date.now();
      await page.keyboard.press('Space');
    }
  });
  for (let k = 1; k < a.kind.item; k++) await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  const count = half ? a.answers.length / 2 : a.answers.length;
  for (const answer of a.answers.slice(0, count)) {
    await page.keyboard.type(answer);
    await page.keyboard.press('Enter');
  }
}

async function apply(browser, url, a, frames) {
  const page = await openApplicant(browser, url, frames);
  await toForm(page, a, false);
  await waitScreen(page, 'Kick a Key', 60000);
  await page.keyboard.type(a.name[0]);
  await waitScreen(page, 'What Should We Name', 30000);
  await page.keyboard.type(a.name.slice(1));
  await page.keyboard.press('Enter');
  await waitScreen(page, kMenuLit, 30000);
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.body.dataset.session === 'ended', { timeout: 30000 });
  const status = await page.$eval('#status', (e) => e.textContent);
  if (!status.includes('ended')) throw new Error(`the page does not say the session ended: "${status}"`);
  await page.close();
}

function checkSpool(inst, applicants, { mail = false } = {}) {
  const expected = new Map(applicants.map((a) => [a.fileName, a]));
  let files = 0;
  for (const name of fs.readdirSync(inst.spool)) {
    // tmp/ holds files being written, outgoing/ the mail not yet handed over:
    // both empty once every session is over and every message taken.
    if (name === 'tmp' || name === 'outgoing') {
      check(fs.readdirSync(path.join(inst.spool, name)).length === 0, `${name}/ is not empty`);
      continue;
    }
    if (name === 'applications.log') continue;
    const a = expected.get(name);
    if (!check(a, `a file of no applicant: ${name}`)) continue;
    files++;
    check(fs.readFileSync(path.join(inst.spool, name)).equals(a.file), `${name} is not what applicant ${a.i} typed`);
  }
  for (const a of applicants) check(fs.existsSync(path.join(inst.spool, a.fileName)), `missing ${a.fileName} (${a.failure ?? 'no failure seen'})`);
  if (!hasSpool) return;
  const all = fs.readFileSync(path.join(inst.spool, 'applications.log'), 'utf8').split('\n').filter(Boolean).slice(1);
  const lines = all.filter((l) => l.split('\t')[2] !== 'mail');
  check(lines.length === files, `the log has ${lines.length} lines for ${files} files`);
  if (mail) {
    // The options file's --mail reached every session's appgen.
    for (const a of applicants) {
      check(all.some((l) => { const f = l.split('\t'); return f[1] === a.fileName && f[3] === 'handed' && f[4].includes('staff@example.org'); }),
        `no mail of ${a.fileName} handed to staff@example.org in the log`);
    }
  }
  for (const a of applicants) {
    const found = lines.some((l) => {
      const fields = l.split('\t');
      return fields.includes(a.fileName) && fields.includes(String(a.file.length)) &&
        fields.some((f) => f.split(' ').includes('127.0.0.1'));
    });
    check(found, `no log line with ${a.fileName}, ${a.file.length} bytes, from 127.0.0.1`);
  }
}

function launch() {
  return puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    // Root in a container has no user namespaces for the sandbox.
    args: [...(isRoot ? ['--no-sandbox'] : []), '--disable-dev-shm-usage', '--mute-audio',
      // Every page is a tab in the background: keep its timers and its
      // renderer going as a real applicant's window would.
      '--disable-background-timer-throttling', '--disable-renderer-backgrounding',
      '--disable-backgrounding-occluded-windows'],
    protocolTimeout: 120000,
  });
}

// What `root` and everything below it use: processes, PSS (KiB), CPU seconds,
// and how many run `exe` with their PSS.
function usage(root, exe) {
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch (e) { /* gone */ }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i++) for (const [pid, parent] of parents) if (parent === tree[i]) tree.push(pid);
  const u = { processes: 0, pss: 0, cpu: 0, appgen: 0, appgenPss: 0 };
  for (const pid of tree) {
    try {
      const pss = Number(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+)/m)?.[1] ?? 0);
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      u.processes++;
      u.pss += pss;
      u.cpu += (Number(fields[11]) + Number(fields[12])) / 100;  // USER_HZ
      if (fs.readlinkSync(`/proc/${pid}/exe`) === exe) { u.appgen++; u.appgenPss += pss; }
    } catch (e) { /* gone */ }
  }
  return u;
}

// The figures of bench/engines: a burst's files landing, then as many pages
// idle at the title for 10 s.
async function figures() {
  const inst = install(300);
  const server = await startServer(inst);
  const browser = await launch();
  cleanups.push(() => browser.close());
  const before = usage(server.child.pid, inst.appgen);
  const applicants = Array.from({ length: APPLICANTS }, (_, i) => applicant(i, 'F'));
  const start = Date.now();
  await Promise.all(applicants.map(async (a) => {
    await sleep(a.i * 50);
    try { await apply(browser, server.url, a); } catch (e) { a.failure = String(e.message ?? e); }
  }));
  const land = (Date.now() - start) / 1000;
  check(applicants.every((a) => !a.failure), 'an applicant failed');
  checkSpool(inst, applicants);
  await noneLeft(inst.appgen, 5000);
  const pages = await Promise.all(applicants.map(async (a) => { await sleep(a.i * 50); return openApplicant(browser, server.url); }));
  await sleep(2000);
  const t0 = usage(server.child.pid, inst.appgen);
  await sleep(10000);
  const t1 = usage(server.child.pid, inst.appgen);
  check(t1.appgen === APPLICANTS, `${t1.appgen} appgen for ${APPLICANTS} pages`);
  const n = APPLICANTS;
  console.log(`FIGURES|Web|${n}|${((t1.pss - before.pss) / n / 1024).toFixed(2)}|${(t1.appgenPss / Math.max(1, t1.appgen) / 1024).toFixed(2)}|` +
    `${((t1.cpu - t0.cpu) / n / 10 * 100).toFixed(3)}|${land.toFixed(1)}|${Math.round((t1.processes - before.processes) / n)}`);
  void pages;
}

// The close code among the server's frames after the HTTP answer
// (unmasked): the screen, then the close frame (opcode 8) with its code.
function closeCode(got) {
  let code = null;
  for (let at = got.indexOf('\r\n\r\n') + 4; at + 2 <= got.length;) {
    let length = got[at + 1] & 0x7f, start = at + 2;
    if (length === 126) { length = got.readUInt16BE(at + 2); start = at + 4; }
    else if (length === 127) { length = Number(got.readBigUInt64BE(at + 2)); start = at + 10; }
    if ((got[at] & 0x0f) === 8 && length >= 2 && start + 2 <= got.length) code = got.readUInt16BE(start);
    at = start + length;
  }
  return code;
}

// A client that opens a session as the page would, then sends one binary
// message of `size` bytes, streamed as fast as the server takes it, until
// the server closes or sends its close frame. Returns what it had sent by
// then, and the close code.
async function hugeMessage(port, size) {
  const socket = net.connect(port, '127.0.0.1');
  let got = Buffer.alloc(0);
  let closed = false;
  let code = null;
  socket.on('data', (bytes) => {
    got = Buffer.concat([got, bytes]);
    code = closeCode(got);
  });
  socket.on('error', () => {});
  const gone = new Promise((resolve) => socket.on('close', () => { closed = true; resolve(); }));
  await new Promise((resolve) => socket.once('connect', resolve));
  socket.write(`GET / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nOrigin: http://127.0.0.1:${port}\r\n` +
    'Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n' +
    'Sec-WebSocket-Version: 13\r\n\r\n');
  for (let i = 0; i < 100 && !got.includes('\r\n\r\n'); i++) await sleep(50);
  if (!got.toString('latin1').startsWith('HTTP/1.1 101')) throw new Error(`no session: ${got.toString('latin1').slice(0, 80)}`);
  const header = Buffer.alloc(14);
  header[0] = 0x82;  // the whole message in one binary frame
  header[1] = 0x80 | 127;
  header.writeBigUInt64BE(BigInt(size), 2);
  socket.write(header);  // the mask is 0 0 0 0: the payload goes as it is
  const chunk = Buffer.alloc(1 << 20);
  const until = Date.now() + 30000;
  let sent = 0;
  while (!closed && code === null && sent < size && Date.now() < until) {
    sent += chunk.length;
    if (!socket.write(chunk)) {
      await Promise.race([new Promise((resolve) => socket.once('drain', resolve)), gone, sleep(1000)]);
    }
  }
  const sentWhenClosed = socket.bytesWritten;
  await Promise.race([gone, sleep(5000)]);
  socket.destroy();
  return { closed, sent: sentWhenClosed, code };
}

// Opens a WebSocket session as the page would, over TCP from `from` (a
// loopback address) or over the Unix socket `socketPath`, with `headers`
// added. Resolves to the socket, the HTTP status and what came back.
async function openSession(port, { from, socketPath, headers = {} } = {}) {
  const socket = socketPath ? net.connect(socketPath) : net.connect({ port, host: '127.0.0.1', localAddress: from });
  const session = { socket, status: 0, got: Buffer.alloc(0), closed: false };
  socket.on('data', (bytes) => { session.got = Buffer.concat([session.got, bytes]); });
  socket.on('error', () => {});
  session.gone = new Promise((resolve) => socket.on('close', () => { session.closed = true; resolve(); }));
  await Promise.race([new Promise((resolve) => socket.once('connect', resolve)), session.gone]);
  if (session.closed) return session;
  socket.write(`GET / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nOrigin: http://127.0.0.1:${port}\r\n` +
    'Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n' +
    Object.entries(headers).map(([k, v]) => `${k}: ${v}\r\n`).join('') + 'Sec-WebSocket-Version: 13\r\n\r\n');
  for (let i = 0; i < 200 && !session.got.includes('\r\n\r\n') && !session.closed; i++) await sleep(25);
  session.status = Number(/^HTTP\/1\.1 (\d+)/.exec(session.got.toString('latin1'))?.[1] ?? 0);
  return session;
}

// A flood of keys: a session, then `frames` binary messages of one byte each
// (masked, as a browser sends them), as fast as the server reads them, until
// the server closes or 60 s have passed. Resolves to the messages sent and
// the close code the server gave.
const kOneByteFrame = Buffer.from([0x82, 0x81, 0, 0, 0, 0, 0x20]);
async function flood(port, from, frames) {
  const session = await openSession(port, { from });
  if (session.status !== 101) throw new Error(`no session for the flood: ${session.status}`);
  const block = Buffer.concat(Array(8192).fill(kOneByteFrame));
  const until = Date.now() + 60000;
  let sent = 0;
  while (!session.closed && closeCode(session.got) === null && sent < frames && Date.now() < until) {
    sent += 8192;
    if (!session.socket.write(block)) {
      await Promise.race([new Promise((resolve) => session.socket.once('drain', resolve)), session.gone, sleep(1000)]);
    }
  }
  await Promise.race([session.gone, sleep(5000)]);
  const code = closeCode(session.got);
  session.socket.destroy();
  return { sent: Math.min(sent, frames), code, closed: session.closed, seconds: (60000 - (until - Date.now())) / 1000 };
}

// The REMOTE_ADDR of an appgen of `inst` that is not among `known`, once it runs.
async function remoteAddrOfNew(inst, known) {
  for (let i = 0; i < 200; i++) {
    for (const pid of processesOf(inst.appgen)) {
      if (known.has(pid)) continue;
      known.add(pid);
      const env = fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0');
      return env.find((e) => e.startsWith('REMOTE_ADDR='))?.slice('REMOTE_ADDR='.length) ?? '(none)';
    }
    await sleep(25);
  }
  return '(no appgen)';
}

// Seconds until the server closes a connection that sent `request` (maybe
// nothing) and then nothing more; 60 at most.
async function heldFor(port, request) {
  const socket = net.connect(port, '127.0.0.1');
  socket.on('data', () => {});
  socket.on('error', () => {});
  const start = Date.now();
  socket.on('connect', () => socket.write(request));
  await Promise.race([new Promise((resolve) => socket.on('close', resolve)), sleep(60000)]);
  socket.destroy();
  return (Date.now() - start) / 1000;
}

// The peak resident memory of one process, in KiB.
const peakRss = (pid) => Number(fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmHWM:\s+(\d+)/m)?.[1] ?? 0);

// ---------------------------------------------------------------- the run

try {
  if (process.argv.includes('--figures')) await figures(); else {
  // 50 applicants at once, each with its own page; the sysop's options
  // file has --mail, and every application is handed to the mail system.
  if (wanted('apply')) {
    const inst = install(300, { mail: true });
    const server = await startServer(inst);
    // The page's files only, no directory listed, no idle connection kept.
    for (const [file, status] of [['', 200], ['node_modules/', 404], ['node_modules/ws/package.json', 404],
      ['appgen-web.mjs', 404], ['node_modules/@xterm/xterm/lib/xterm.js', 200], ['../../etc/passwd', 404]]) {
      const response = await fetch(server.url + file);
      check(response.status === status, `GET /${file}: ${response.status}, not ${status}`);
    }
    const idle = await Promise.all([heldFor(server.port, ''), heldFor(server.port, 'GET / HTTP/1.1\r\nHost: x\r\n\r\n')]);
    check(idle[0] < 15, `an HTTP connection with no request stayed ${idle[0]} s`);
    check(idle[1] < 10, `a kept-alive HTTP connection stayed ${idle[1]} s after its answer`);
    const browser = await launch();
    cleanups.push(() => browser.close());
    const applicants = Array.from({ length: APPLICANTS }, (_, i) => applicant(i, 'W'));
    const frames = { sent: {}, got: {} };
    const start = Date.now();
    await Promise.all(applicants.map(async (a) => {
      await sleep(a.i * 50);
      try { await apply(browser, server.url, a, a.i === 0 ? frames : undefined); } catch (e) { a.failure = String(e.message ?? e); }
    }));
    const seconds = (Date.now() - start) / 1000;
    const failed = applicants.filter((a) => a.failure);
    check(failed.length === 0, `${failed.length} of ${APPLICANTS} applicants failed; the first: ${failed[0]?.failure}`);
    // Keys as binary frames (a text frame would get a line end added), and
    // the screen back as binary.
    check(frames.sent[2] > 50 && !frames.sent[1], `frames sent by the page: ${JSON.stringify(frames.sent)}`);
    check(frames.got[2] > 0 && !frames.got[1], `frames the page got: ${JSON.stringify(frames.got)}`);
    console.log(`${APPLICANTS} applicants done in ${seconds.toFixed(1)} s`);
    checkSpool(inst, applicants, { mail: true });
    check(await noneLeft(inst.appgen, 5000), `${processesOf(inst.appgen).length} appgen still running after the pages closed`);
    await browser.close();
  }

  // A 256 MiB message while 20 applicants type: that client alone is
  // dropped, with close code 1009, long before its message is in; every
  // applicant still gets a file; the server's peak memory stays small.
  if (wanted('large')) {
    const inst = install(300);
    const server = await startServer(inst);
    const browser = await launch();
    cleanups.push(() => browser.close());
    const applicants = Array.from({ length: 20 }, (_, i) => applicant(i, 'M'));
    const typing = Promise.all(applicants.map(async (a) => {
      await sleep(a.i * 50);
      try { await apply(browser, server.url, a); } catch (e) { a.failure = String(e.message ?? e); }
    }));
    await sleep(3000);
    const hog = await hugeMessage(server.port, 256 << 20);
    await typing;
    const failed = applicants.filter((a) => a.failure);
    check(failed.length === 0, `${failed.length} of 20 applicants failed beside the large message; the first: ${failed[0]?.failure}`);
    checkSpool(inst, applicants);
    check(hog.closed, 'the client of the 256 MiB message was not dropped');
    check(hog.code === 1009, `the close code for the large message was ${hog.code}, not 1009`);
    check(hog.sent < 64 << 20, `${hog.sent} bytes of the message went out before the server closed`);
    const peak = peakRss(server.child.pid);
    console.log(`256 MiB message: dropped after ${(hog.sent / 1048576).toFixed(1)} MiB sent (close ${hog.code}); ` +
      `the server's peak RSS ${(peak / 1024).toFixed(0)} MiB`);
    check(peak < 160 * 1024, `the server's peak RSS was ${peak} KiB`);
    await browser.close();
  }

  // Six clients from one address each send a million one-byte messages
  // while 10 applicants type: each flooding client is closed (1008) long
  // before its million are in, the server stays up with its memory small,
  // and every applicant still gets a file.
  if (wanted('flood')) {
    const inst = install(300);
    const server = await startServer(inst);
    const browser = await launch();
    cleanups.push(() => browser.close());
    const applicants = Array.from({ length: 10 }, (_, i) => applicant(i, 'K'));
    const typing = Promise.all(applicants.map(async (a) => {
      await sleep(a.i * 50);
      try { await apply(browser, server.url, a); } catch (e) { a.failure = String(e.message ?? e); }
    }));
    await sleep(3000);
    const start = Date.now();
    const floods = await Promise.all(Array.from({ length: 6 }, () => flood(server.port, '127.0.2.1', 1000000)));
    const floodSeconds = (Date.now() - start) / 1000;
    await typing;
    const failed = applicants.filter((a) => a.failure);
    check(failed.length === 0, `${failed.length} of 10 applicants failed beside the flood; the first: ${failed[0]?.failure}`);
    checkSpool(inst, applicants);
    for (const f of floods) {
      check(f.closed && f.code === 1008, `a flooding client was not closed with 1008 (closed ${f.closed}, code ${f.code})`);
      check(f.sent < 1000000, `a flooding client sent all its ${f.sent} messages`);
    }
    check(server.child.exitCode === null && server.child.signalCode === null, 'the server ended under the flood');
    const peak = peakRss(server.child.pid);
    console.log(`flood of 6 x 1,000,000 one-byte messages: closed after ${floods.map((f) => f.sent).join(', ')} sent ` +
      `(codes ${floods.map((f) => f.code).join(', ')}) within ${floodSeconds.toFixed(1)} s; the server's peak RSS ${(peak / 1024).toFixed(0)} MiB`);
    check(peak < 160 * 1024, `the server's peak RSS was ${peak} KiB under the flood`);
    await browser.close();
  }

  // Ten sources each take as many sessions as they can: each gets its share
  // (the service's --max-per-source) and no more, and an eleventh source
  // still gets in.
  if (wanted('sources')) {
    const inst = install(300);
    const server = await startServer(inst, { perSource: true });
    const unit = fs.readFileSync(path.join(deployWeb, 'appgen-web.service'), 'utf8');
    const share = Number(unit.match(/--max-per-source=(\d+)/)?.[1] ?? 0);
    const all = Number(unit.match(/--max-sessions=(\d+)/)?.[1] ?? 0);
    check(share > 0 && share * 10 < all, `ten sources of --max-per-source=${share} fill --max-sessions=${all}`);
    const sessions = [];
    const got = [];
    for (let source = 1; source <= 10; source++) {
      let taken = 0;
      for (let k = 0; k <= share; k++) {
        const session = await openSession(server.port, { from: `127.0.3.${source}` });
        sessions.push(session);
        taken += session.status === 101 ? 1 : 0;
      }
      got.push(taken);
    }
    check(got.every((n) => n === share), `sessions each of ten sources got: ${got.join(' ')}, not ${share}`);
    const eleventh = await openSession(server.port, { from: '127.0.3.11' });
    sessions.push(eleventh);
    check(eleventh.status === 101, `an eleventh source got ${eleventh.status} while ten held their share`);
    console.log(`ten sources got ${got.join(' ')} sessions, an eleventh got ${eleventh.status}`);
    for (const session of sessions) session.socket.destroy();
    check(await noneLeft(inst.appgen, 10000), `${processesOf(inst.appgen).length} appgen still running after the sessions closed`);
  }

  // The applicant's address: the proxy's header, through the proxy's socket
  // only. A local client on the TCP port that names an address is logged as
  // itself; the proxy's socket is open to no other user.
  if (!wanted('header')) {
    /* not asked for */
  } else if (isRoot && fs.existsSync('/usr/bin/systemd-socket-activate') && fs.existsSync('/usr/bin/setpriv')) {
    const inst = install(300);
    const run = path.join(inst.dir, 'run');
    fs.mkdirSync(run, { mode: 0o755 });
    if (account) fs.chownSync(run, account.uid, account.gid);
    const proxySocket = path.join(run, 'proxy.sock');
    const server = await startServer(inst, { proxySocket });
    const known = new Set();
    const forged = await openSession(server.port, { headers: { 'X-Real-IP': '198.51.100.57' } });
    const forgedAddress = await remoteAddrOfNew(inst, known);
    check(forged.status === 101 && forgedAddress === '127.0.0.1',
      `a local client's X-Real-IP on the TCP port: session ${forged.status}, REMOTE_ADDR ${forgedAddress}, not 127.0.0.1`);
    const proxied = await openSession(server.port, { socketPath: proxySocket, headers: { 'X-Real-IP': '198.51.100.57' } });
    const proxiedAddress = await remoteAddrOfNew(inst, known);
    check(proxied.status === 101 && proxiedAddress === '198.51.100.57',
      `the proxy's X-Real-IP on its socket: session ${proxied.status}, REMOTE_ADDR ${proxiedAddress}`);
    const stranger = spawnSync('/usr/bin/setpriv', ['--reuid=nobody', '--regid=nogroup', '--clear-groups', process.execPath, '-e',
      `require('net').connect(${JSON.stringify(proxySocket)}).on('connect', () => process.exit(0)).on('error', (e) => { console.log(e.code); process.exit(1); })`],
    { encoding: 'utf8', timeout: 10000 });
    check(stranger.status === 1, `another user opened the proxy's socket (${stranger.status}, ${stranger.stdout.trim()})`);
    console.log(`X-Real-IP: on the TCP port ${forgedAddress}, on the proxy's socket ${proxiedAddress}; ` +
      `another user's connect to the proxy's socket: ${stranger.stdout.trim() || stranger.status}`);
    forged.socket.destroy();
    proxied.socket.destroy();
    check(await noneLeft(inst.appgen, 10000), 'appgen still running after the sessions closed');
  } else {
    console.log('SKIPPED the address header: needs root, systemd-socket-activate and setpriv');
  }

  // Applicants half-way through a form whose browser is killed.
  if (wanted('vanish')) {
    const inst = install(300);
    const server = await startServer(inst);
    const browser = await launch();
    cleanups.push(() => browser.close());
    const applicants = Array.from({ length: VANISHING }, (_, i) => applicant(i, 'V'));
    const pages = await Promise.all(applicants.map(async (a) => {
      await sleep(a.i * 50);
      const page = await openApplicant(browser, server.url);
      await toForm(page, a, true);
      return page;
    }));
    check(pages.length === VANISHING && processesOf(inst.appgen).length === VANISHING,
      `${processesOf(inst.appgen).length} appgen for ${VANISHING} pages`);
    browser.process().kill('SIGKILL');
    check(await noneLeft(inst.appgen, 5000),
      `${processesOf(inst.appgen).length} appgen still running 5 s after the browser was killed`);
    check(fs.readdirSync(inst.spool).filter((n) => n !== 'tmp' && n !== 'applications.log').length === 0,
      'an application of a vanished applicant appeared');
  }

  // A page left alone at the title.
  if (!wanted('idle')) {
    /* not asked for */
  } else if (!hasIdle) {
    console.log('SKIPPED idle: appgen has no --idle-timeout');
  } else {
    const inst = install(IDLE_SECONDS);
    const server = await startServer(inst);
    const browser = await launch();
    cleanups.push(() => browser.close());
    const page = await openApplicant(browser, server.url);
    const since = Date.now();
    await page.waitForFunction(() => document.body.dataset.session === 'ended', { timeout: (IDLE_SECONDS + 15) * 1000 })
      .catch(() => check(false, `the idle session is open ${IDLE_SECONDS + 15} s after it went idle`));
    const after = (Date.now() - since) / 1000;
    check(after > IDLE_SECONDS - 2, `the idle session ended after ${after} s, before its timeout`);
    const status = await page.$eval('#status', (e) => e.textContent);
    check(status.includes('ended'), `the page does not say the session ended: "${status}"`);
    check(await noneLeft(inst.appgen, 5000), 'appgen still running after the idle timeout');
    void server;
  }
  }
} catch (e) {
  check(false, String(e.stack ?? e));
} finally {
  await cleanUp();
}
console.log(failures === 0 ? 'web load: all passed' : `web load: ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
