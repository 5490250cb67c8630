// What the browser tests share: a static file server on 127.0.0.1 and
// headless Chromium (Debian's package) driven over the DevTools protocol
// with a small WebSocket client, so that nothing but Node and the browser
// is needed.
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

export const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

// Serves the files of `dir` as they are on disk at each request, as a plain
// static web server does. Resolves to { site, close }.
export async function serve(dir) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.m3u8': 'application/vnd.apple.mpegurl',
    '.m4s': 'video/iso.segment', '.mp4': 'video/mp4', '.ts': 'video/mp2t', '.png': 'image/png' };
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '');
    const file = path.join(dir, name);
    if (name.includes('..') || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise(resolve => server.listen(0, '127.0.0.1', resolve));
  return { site: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

// Starts Chromium with a fresh profile and opens a page on about:blank.
// Resolves to { cdp(method, params), evaluate(expression), close() }.
export async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'rdd-chromium-'));
  const browser = spawn(process.env.CHROMIUM || 'chromium', [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--no-first-run', `--user-data-dir=${profile}`,
    '--remote-debugging-address=127.0.0.1', '--remote-debugging-port=0',
    '--autoplay-policy=no-user-gesture-required', '--window-size=1280,800', 'about:blank',
  ], { stdio: ['ignore', 'ignore', 'pipe'] });
  let browserLog = '';
  const devtools = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('Chromium did not start: ' + browserLog)), 30000);
    browser.stderr.on('data', chunk => {
      browserLog += chunk;
      const m = browserLog.match(/DevTools listening on (ws:\/\/127\.0\.0\.1:(\d+)\/\S+)/);
      if (m) {
        clearTimeout(timer);
        resolve({ port: +m[2] });
      }
    });
    browser.on('exit', code => reject(new Error(`Chromium exited with ${code}: ${browserLog}`)));
  });

  function getJson(url, method = 'GET') {
    return new Promise((resolve, reject) => {
      http.request(url, { method }, res => {
        let body = '';
        res.on('data', d => (body += d));
        res.on('end', () => resolve(JSON.parse(body)));
      }).on('error', reject).end();
    });
  }

  // --- a minimal WebSocket client (RFC 6455, text frames) ---------------------
  function connect(wsUrl) {
    const url = new URL(wsUrl);
    return new Promise((resolve, reject) => {
      const req = http.request({ host: url.hostname, port: url.port, path: url.pathname, headers: {
        Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13',
        'Sec-WebSocket-Key': crypto.randomBytes(16).toString('base64') } });
      req.on('error', reject);
      req.on('upgrade', (res, socket, head) => {
        let buffer = head;
        let parts = [];
        const listeners = [];
        socket.on('data', chunk => {
          buffer = Buffer.concat([buffer, chunk]);
          for (;;) {
            if (buffer.length < 2) return;
            const fin = buffer[0] & 0x80;
            const opcode = buffer[0] & 0x0f;
            let length = buffer[1] & 0x7f;
            let offset = 2;
            if (length === 126) {
              if (buffer.length < 4) return;
              length = buffer.readUInt16BE(2);
              offset = 4;
            } else if (length === 127) {
              if (buffer.length < 10) return;
              length = Number(buffer.readBigUInt64BE(2));
              offset = 10;
            }
            if (buffer.length < offset + length) return;
            const payload = buffer.subarray(offset, offset + length);
            buffer = buffer.subarray(offset + length);
            if (opcode === 0x9) socket.write(frame(payload, 0xa));
            if (opcode === 0x1 || opcode === 0x0) {
              parts.push(payload);
              if (fin) {
                const text = Buffer.concat(parts).toString('utf8');
                parts = [];
                for (const l of listeners) l(JSON.parse(text));
              }
            }
          }
        });
        resolve({ send: obj => socket.write(frame(Buffer.from(JSON.stringify(obj)), 0x1)),
          onMessage: l => listeners.push(l), close: () => socket.destroy() });
      });
      req.end();
    });
  }

  function frame(payload, opcode) {
    const mask = crypto.randomBytes(4);
    const n = payload.length;
    const head = n < 126 ? Buffer.from([0x80 | opcode, 0x80 | n])
      : n < 65536 ? Buffer.from([0x80 | opcode, 0x80 | 126, n >> 8, n & 0xff])
      : Buffer.concat([Buffer.from([0x80 | opcode, 0x80 | 127]), (() => {
        const b = Buffer.alloc(8);
        b.writeBigUInt64BE(BigInt(n));
        return b;
      })()]);
    const body = Buffer.alloc(n);
    for (let i = 0; i < n; i++) body[i] = payload[i] ^ mask[i & 3];
    return Buffer.concat([head, mask, body]);
  }

  const target = await getJson(`http://127.0.0.1:${devtools.port}/json/new?about:blank`, 'PUT');
  const ws = await connect(target.webSocketDebuggerUrl);
  let nextId = 1;
  const pending = new Map();
  ws.onMessage(msg => {
    if (msg.id && pending.has(msg.id)) {
      pending.get(msg.id)(msg);
      pending.delete(msg.id);
    }
  });
  function cdp(method, params = {}) {
    const id = nextId++;
    ws.send({ id, method, params });
    return new Promise((resolve, reject) => pending.set(id, msg =>
      msg.error ? reject(new Error(`${method}: ${msg.error.message}`)) : resolve(msg.result)));
  }
  async function evaluate(expression) {
    const r = await cdp('Runtime.evaluate', { expression, returnByValue: true });
    return r.result.value;
  }
  await cdp('Page.enable');
  await cdp('Runtime.enable');
  async function close() {
    ws.close();
    browser.kill();
    await new Promise(resolve => (browser.exitCode !== null ? resolve() : browser.on('exit', resolve)));
    // Chromium's helper processes can still write into the profile for a
    // moment after the browser has exited: retry, and never fail the run
    // over a leftover temporary folder.
    try {
      fs.rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    } catch (e) {
      console.log(`left ${profile}: ${e.code}`);
    }
  }
  return { cdp, evaluate, close };
}
