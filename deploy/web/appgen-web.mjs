// appgen in a browser: serves the page and runs one appgen (through
// appgen-pty, which gives it a terminal) for every WebSocket the page opens,
// keys in and screen out as binary frames.
//
// What a stranger can make it hold is bounded: a message from the page
// larger than --max-message bytes closes that applicant's socket (close code
// 1009) before the message is read in, and only that applicant's; keys reach
// the program at a bounded rate, and while they wait (or the program's input
// is full) the socket is not read, so a fast sender is held back by TCP
// itself; a socket with more than a few kilobytes of keys waiting is closed
// (1008); the sessions at once are at most --max-sessions, of which one
// source (an IPv4 address, an IPv6 /64) holds at most --max-per-source (more
// get 503); only pages of --origin may open one; the page's files are served
// by name (no directory is ever listed) and an idle HTTP connection is closed
// after a few seconds.
//
// appgen is told the applicant's address (REMOTE_ADDR): the peer's, or for a
// connection that came through the proxy's socket the one its
// --address-header gives. The proxy's socket is the Unix socket systemd
// passes (LISTEN_FDS, appgen-web-proxy.socket), which only the proxy's user
// may open; on the TCP port the header is never read, so no local client can
// name an address of its choice.
//
//   node appgen-web.mjs --address=127.0.0.1 --port=8080 --origin=HOST[:PORT]
//        --max-sessions=200 --max-per-source=10 --max-message=4096
//        --static=DIR --program=PATH [--address-header=X-Real-IP]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { WebSocketServer } = require('ws');

function options(argv) {
  const o = {
    address: '127.0.0.1', port: 8080, origin: '', 'max-sessions': 200, 'max-per-source': 10, 'max-message': 4096,
    static: path.dirname(new URL(import.meta.url).pathname), program: '', 'address-header': '',
  };
  for (const arg of argv) {
    const m = /^--([a-z-]+)=(.*)$/.exec(arg);
    if (!m || !(m[1] in o)) throw new Error(`appgen-web: unknown argument ${JSON.stringify(arg)}`);
    o[m[1]] = typeof o[m[1]] === 'number' ? Number(m[2]) : m[2];
  }
  if (!o.program) throw new Error('appgen-web: --program=PATH is needed');
  if (!o.origin) throw new Error('appgen-web: --origin=HOST is needed');
  return o;
}
const o = options(process.argv.slice(2));

// The page's files, and nothing else: the page, xterm.js, its WebGL addon,
// their style sheets and the font.
const kTypes = { '.html': 'text/html; charset=utf-8', '.css': 'text/css', '.js': 'text/javascript',
  '.woff2': 'font/woff2', '.woff': 'font/woff' };
const kServed = [/^\/(index\.html)?$/, /^\/node_modules\/@xterm\/xterm\/(css\/xterm\.css|lib\/xterm\.js)$/,
  /^\/node_modules\/@xterm\/addon-webgl\/lib\/addon-webgl\.js$/,
  /^\/node_modules\/@fontsource\/dejavu-mono\/(400\.css|files\/[a-z0-9-]+\.woff2?)$/];

function serveFile(request, response) {
  const url = new URL(request.url, 'http://page');
  const name = url.pathname === '/' ? '/index.html' : url.pathname;
  if ((request.method !== 'GET' && request.method !== 'HEAD') || !kServed.some((r) => r.test(url.pathname))) {
    response.writeHead(404, { 'Content-Type': 'text/plain' }).end('Not found\n');
    return;
  }
  const file = path.join(o.static, name);
  fs.readFile(file, (error, bytes) => {
    if (error) {
      response.writeHead(404, { 'Content-Type': 'text/plain' }).end('Not found\n');
      return;
    }
    response.writeHead(200, { 'Content-Type': kTypes[path.extname(file)] ?? 'application/octet-stream',
      'Content-Length': bytes.length, 'X-Content-Type-Options': 'nosniff' });
    response.end(request.method === 'HEAD' ? undefined : bytes);
  });
}

// Idle or slow HTTP connections go: a request must arrive whole within 10 s
// (looked at every 2 s), and a kept-alive connection with no next request is
// closed after 5 s. Small writes go out at once (TCP_NODELAY): a frame of
// the screen never waits for the peer's acknowledgement of the one before.
const server = http.createServer({ headersTimeout: 10000, requestTimeout: 10000, keepAliveTimeout: 5000,
  connectionsCheckingInterval: 2000, noDelay: true }, serveFile);

// The proxy's socket, when systemd passes one (socket activation: the
// descriptors from 3 on, LISTEN_FDS of them, for this process): connections
// on it come from the proxy, and only theirs may name the applicant's address.
const proxied = new WeakSet();
let proxy = null;
if (Number(process.env.LISTEN_PID) === process.pid && Number(process.env.LISTEN_FDS) >= 1) {
  proxy = http.createServer({ headersTimeout: 10000, requestTimeout: 10000, keepAliveTimeout: 5000,
    connectionsCheckingInterval: 2000 }, serveFile);
  proxy.on('connection', (socket) => proxied.add(socket));
}

const children = new Set();  // every session's appgen-pty
const sockets = new WebSocketServer({ noServer: true, maxPayload: o['max-message'], perMessageDeflate: false });
let sessions = 0;
// Sessions by source: an IPv4 address, or the /64 of an IPv6 one (a single
// host is usually given a whole /64).
const bySource = new Map();
function sourceOf(address) {
  if (!net.isIPv6(address)) return address;
  const [head, tail] = address.toLowerCase().split('::');
  const first = head ? head.split(':') : [];
  const last = tail === undefined ? [] : tail ? tail.split(':') : [];
  const blocks = [...first, ...Array(Math.max(0, 8 - first.length - last.length)).fill('0'), ...last];
  return blocks.slice(0, 4).map((b) => b.replace(/^0+(?=.)/, '')).join(':') + '::/64';
}

function refuse(socket, status, text) {
  socket.end(`HTTP/1.1 ${status} ${text}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
}

// The applicant's address: the proxy's header on the proxy's socket, the
// peer's own address anywhere else.
function addressOf(request) {
  const peer = (request.socket.remoteAddress ?? '').replace(/^::ffff:/, '');
  if (!proxied.has(request.socket) || !o['address-header']) return peer || 'unknown';
  const given = request.headers[o['address-header'].toLowerCase()];
  return typeof given === 'string' && net.isIP(given.trim()) ? given.trim().replace(/^::ffff:/, '') : 'unknown';
}

function upgrade(request, socket, head) {
  socket.on('error', () => socket.destroy());
  let origin = '';
  try { origin = new URL(request.headers.origin ?? '').host; } catch (e) { /* none or not a URL */ }
  if (origin !== o.origin) return refuse(socket, 403, 'Forbidden');
  const address = addressOf(request);
  const source = sourceOf(address);
  if (sessions >= o['max-sessions'] || (bySource.get(source) ?? 0) >= o['max-per-source']) {
    return refuse(socket, 503, 'Service Unavailable');
  }
  sockets.handleUpgrade(request, socket, head, (ws) => run(ws, address, source));
}
server.on('upgrade', upgrade);
proxy?.on('upgrade', upgrade);

// Keys toward the program. A key is a few bytes and a typist sends a few a
// second; a paste, a few hundred bytes at once. Each message costs its bytes
// and kMessageCost more (a message of one byte is work all the same); the
// cost goes to the program at kRate a second, kBurst at once. While keys
// wait for the rate, or the program's input pipe is full, the socket is not
// read (TCP holds the sender back). Messages the socket had already taken
// still arrive; past kQueued of cost waiting, the socket is closed.
const kMessageCost = 16;
const kRate = 4096;
const kBurst = 16384;
const kQueued = 32768;

// One session: appgen-pty in a process group of its own (SIGTERM to it when
// the page goes, SIGKILL 5 s later), its output sent as
// binary frames (held back while the page is slow to take them), the page's
// frames written to it as keys, at the rate above. Whichever side ends, the
// other is ended.
function run(ws, address, source) {
  sessions++;
  bySource.set(source, (bySource.get(source) ?? 0) + 1);
  const child = spawn(o.program, [], {
    detached: true, stdio: ['pipe', 'pipe', 'ignore'],
    env: { PATH: '/usr/bin:/bin', REMOTE_ADDR: address, SERVER_SOFTWARE: 'appgen-web' },
  });
  children.add(child);
  let over = false;
  const end = () => {
    if (over) return;
    over = true;
    sessions--;
    const left = bySource.get(source) - 1;
    if (left > 0) bySource.set(source, left); else bySource.delete(source);
    clearTimeout(later);
    waiting.length = 0;
    child.stdin.destroy();
    try { process.kill(-child.pid, 'SIGTERM'); } catch (e) { /* gone */ }
    setTimeout(() => { try { process.kill(-child.pid, 'SIGKILL'); } catch (e) { /* gone */ } }, 5000).unref();
    if (ws.readyState === ws.OPEN) ws.close(1000);
  };
  const gone = () => { children.delete(child); end(); };
  child.on('error', gone);
  child.on('close', gone);
  child.stdin.on('error', () => {});
  child.stdout.on('data', (bytes) => {
    if (ws.readyState !== ws.OPEN) return;
    ws.send(bytes, { binary: true });
    if (ws.bufferedAmount > 1 << 20) {
      child.stdout.pause();
      const resume = setInterval(() => {
        if (ws.readyState !== ws.OPEN || ws.bufferedAmount < 1 << 18) {
          clearInterval(resume);
          child.stdout.resume();
        }
      }, 50);
    }
  });

  const waiting = [];  // messages not yet written, oldest first
  let queued = 0;      // their cost
  let tokens = kBurst;
  let filled = Date.now();
  let full = false;    // the program's input pipe is full: wait for 'drain'
  let later = null;    // the timer that writes once the rate allows
  const cost = (bytes) => bytes.length + kMessageCost;
  const pump = () => {
    later = null;
    if (over) return;
    const now = Date.now();
    tokens = Math.min(kBurst, tokens + (now - filled) * kRate / 1000);
    filled = now;
    const out = [];
    while (!full && waiting.length && tokens >= cost(waiting[0])) {
      const bytes = waiting.shift();
      tokens -= cost(bytes);
      queued -= cost(bytes);
      out.push(bytes);
    }
    if (out.length && !child.stdin.write(out.length === 1 ? out[0] : Buffer.concat(out))) {
      full = true;
      child.stdin.once('drain', () => { full = false; pump(); });
    }
    if (waiting.length && !full) {
      later = setTimeout(pump, Math.ceil((cost(waiting[0]) - tokens) * 1000 / kRate));
    }
    if (waiting.length || full) {
      if (!ws.isPaused) ws.pause();
    } else if (ws.isPaused) {
      ws.resume();
    }
  };
  ws.on('message', (bytes) => {
    if (over) return;
    waiting.push(bytes);
    queued += cost(bytes);
    if (queued > kQueued) {
      // More than a typist sends in many seconds, already taken off the
      // socket: this client floods, and goes alone.
      ws.close(1008, 'too many keys');
      end();
      setTimeout(() => ws.terminate(), 1000).unref();
      return;
    }
    if (!later && !full) pump();
  });
  // A message over --max-message: ws stops reading it and sends close code
  // 1009; the socket goes a second later whatever the client does.
  ws.on('error', () => {
    end();
    setTimeout(() => ws.terminate(), 1000).unref();
  });
  ws.on('close', end);
}

for (const signal of ['SIGTERM', 'SIGINT']) {
  process.on(signal, () => {
    for (const ws of sockets.clients) ws.terminate();
    for (const child of children) {
      try { process.kill(-child.pid, 'SIGTERM'); } catch (e) { /* gone */ }
    }
    server.close();
    proxy?.close();
    process.exit(0);
  });
}
server.listen(o.port, o.address);
proxy?.listen({ fd: 3 });
