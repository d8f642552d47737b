// appgen in a browser: serves the page and runs one appgen (through
// appgen-pty, which gives it a terminal) for every WebSocket the page opens,
// keys in and screen out as binary frames.
//
// What a stranger can make it hold is bounded: a message from the page
// larger than --max-message bytes closes that applicant's socket (close code
// 1009) before the message is read in, and only that applicant's; the
// sessions at once are at most --max-sessions (more get 503); only pages of
// --origin may open one; the page's files are served by name (no directory
// is ever listed) and an idle HTTP connection is closed after a few seconds.
// appgen is told the applicant's address (REMOTE_ADDR): the peer's, or behind
// a proxy the one its --address-header gives (the proxy must set that header
// itself, never pass on the client's).
//
//   node appgen-web.mjs --address=127.0.0.1 --port=8080 --origin=HOST[:PORT]
//        --max-sessions=200 --max-message=4096 --static=DIR --program=PATH
//        [--address-header=X-Real-IP]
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
    address: '127.0.0.1', port: 8080, origin: '', 'max-sessions': 200, 'max-message': 4096,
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
// closed after 5 s.
const server = http.createServer({ headersTimeout: 10000, requestTimeout: 10000, keepAliveTimeout: 5000,
  connectionsCheckingInterval: 2000 }, serveFile);

const sockets = new WebSocketServer({ noServer: true, maxPayload: o['max-message'], perMessageDeflate: false });
let sessions = 0;

function refuse(socket, status, text) {
  socket.end(`HTTP/1.1 ${status} ${text}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
}

server.on('upgrade', (request, socket, head) => {
  socket.on('error', () => socket.destroy());
  let origin = '';
  try { origin = new URL(request.headers.origin ?? '').host; } catch (e) { /* none or not a URL */ }
  if (origin !== o.origin) return refuse(socket, 403, 'Forbidden');
  if (sessions >= o['max-sessions']) return refuse(socket, 503, 'Service Unavailable');
  sockets.handleUpgrade(request, socket, head, (ws) => run(ws, request));
});

// One session: appgen-pty in a process group of its own (SIGTERM to it when
// the page goes, SIGKILL 5 s later), its output sent as
// binary frames (held back while the page is slow to take them), the page's
// frames written to it as keys. Whichever side ends, the other is ended.
function run(ws, request) {
  sessions++;
  let address = (request.socket.remoteAddress ?? '').replace(/^::ffff:/, '');
  const given = o['address-header'] ? request.headers[o['address-header'].toLowerCase()] : undefined;
  if (typeof given === 'string' && net.isIP(given.trim())) address = given.trim();
  const child = spawn(o.program, [], {
    detached: true, stdio: ['pipe', 'pipe', 'ignore'],
    env: { PATH: '/usr/bin:/bin', REMOTE_ADDR: address, SERVER_SOFTWARE: 'appgen-web' },
  });
  let over = false;
  const end = () => {
    if (over) return;
    over = true;
    sessions--;
    child.stdin.destroy();
    try { process.kill(-child.pid, 'SIGTERM'); } catch (e) { /* gone */ }
    setTimeout(() => { try { process.kill(-child.pid, 'SIGKILL'); } catch (e) { /* gone */ } }, 5000).unref();
    if (ws.readyState === ws.OPEN) ws.close(1000);
  };
  child.on('error', end);
  child.on('close', end);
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
  ws.on('message', (bytes) => { if (!over) child.stdin.write(bytes); });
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
    server.close();
    process.exit(0);
  });
}
server.listen(o.port, o.address);
