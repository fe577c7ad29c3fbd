#!/usr/bin/env node
// The fake Hub: the community's Hub service on loopback, over TLS (a certificate made at start with the
// openssl command) and over plain http, with in-memory state and one linked test account. A control API on
// its own port scripts answers, reads the request log, pushes raw event-stream text, takes the Hub down and
// up, swaps its key and makes it silent. Endpoints live in the `routes` table: later features add rows.
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { readBody } from './server.mjs';

export const LINK_CODE = 'ABCD23';
export const TEST_PLAYER = 'Tester';

// A self-signed P-256 certificate for 127.0.0.1 and localhost, and the pin of its public key.
function makeIdentity(dir, name) {
  const cert = path.join(dir, `${name}.crt`);
  const key = path.join(dir, `${name}.key`);
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-noenc',
    '-keyout', key, '-out', cert, '-days', '2', '-subj', '/CN=Fake Hub',
    '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost',
  ], { stdio: 'ignore' });
  const pem = readFileSync(cert, 'utf8');
  const spki = new crypto.X509Certificate(pem).publicKey.export({ type: 'spki', format: 'der' });
  return {
    cert: pem,
    key: readFileSync(key, 'utf8'),
    certFile: cert,
    pin: 'sha256/' + crypto.createHash('sha256').update(spki).digest('base64'),
  };
}

function initialAccount() {
  return {
    name: TEST_PLAYER,
    staff: false,
    unlocked: false,
    friends: [
      { name: 'Alex_Builds', status: 'game', where: 'BedWars' },
      { name: 'NightOwl', status: 'launcher', where: '' },
      { name: 'QuietOne', status: 'offline', where: '' },
    ],
    incoming: [],
    outgoing: [],
    unread: {},
    blocked: [],
    dmFriendsOnly: false,
    adFree: false,
    hideOnline: false,
    visibility: 'friends',
  };
}

function json(res, status, body) {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
  res.end(text);
}

export async function startHub(options = {}) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'fake-hub-'));
  const identities = [makeIdentity(dir, 'key1'), makeIdentity(dir, 'key2')];
  const hub = {
    identity: 0,
    account: initialAccount(),
    codes: new Map([[LINK_CODE, TEST_PLAYER]]),
    tokens: new Set(),
    online: 3,
    scripts: [],
    log: [],
    silent: false,
    held: new Set(),
    streams: new Set(),
    presence: [],
  };
  if (options.linkedToken) hub.tokens.add(options.linkedToken);

  const authed = (req) => {
    const m = /^Bearer (\S+)$/.exec(req.headers.authorization ?? '');
    return m && hub.tokens.has(m[1]);
  };
  const expired = (res) => json(res, 401, { error: 'your session ended' });

  // method path -> handler(req, res, body); the later Hub features add their rows here.
  const routes = {
    'GET /v1/info': (req, res) => json(res, 200, { name: 'Fake Hub', version: '1.0.0', online: hub.online }),
    'POST /v1/hello': (req, res) => json(res, 200, { online: hub.online }),
    'POST /v1/link': (req, res, body) => {
      let code = '';
      try {
        code = JSON.parse(body).code;
      } catch {}
      const name = hub.codes.get(code);
      if (!name) return json(res, 400, { error: "that code isn't valid or has expired" });
      const token = crypto.randomBytes(24).toString('hex');
      hub.tokens.add(token);
      json(res, 200, { token, name, staff: hub.account.staff });
    },
    'POST /v1/unlink': (req, res) => {
      if (!authed(req)) return expired(res);
      hub.tokens.delete(/^Bearer (\S+)$/.exec(req.headers.authorization)[1]);
      json(res, 200, {});
    },
    'GET /v1/state': (req, res) => (authed(req) ? json(res, 200, hub.account) : expired(res)),
    'POST /v1/presence': (req, res, body) => {
      if (!authed(req)) return expired(res);
      hub.presence.push({ at: Date.now(), ...JSON.parse(body || '{}') });
      json(res, 200, {});
    },
    'GET /v1/events': (req, res) => {
      if (!authed(req)) return expired(res);
      res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
      res.write(': hello\n\n');
      hub.streams.add(res);
      res.on('close', () => hub.streams.delete(res));
    },
  };

  async function handle(req, res, scheme) {
    const url = new URL(req.url, 'http://hub');
    let body = '';
    try {
      body = await readBody(req, 1 << 20);
    } catch (e) {
      return json(res, e.status ?? 400, { error: e.message });
    }
    hub.log.push({ scheme, method: req.method, path: url.pathname, headers: req.headers, body, at: Date.now() });
    if (hub.silent) {
      hub.held.add(res);
      res.on('close', () => hub.held.delete(res));
      return;
    }
    const i = hub.scripts.findIndex((s) => s.path === url.pathname && (!s.method || s.method === req.method));
    if (i >= 0) {
      const s = hub.scripts[i];
      if (s.times !== 0 && --s.left <= 0) hub.scripts.splice(i, 1);
      if (s.delay) await new Promise((r) => setTimeout(r, s.delay));
      const headers = { 'content-type': s.contentType ?? 'application/json', ...(s.headers ?? {}) };
      res.writeHead(s.status ?? 200, headers);
      res.end(s.body === undefined ? '' : typeof s.body === 'string' ? s.body : JSON.stringify(s.body));
      return;
    }
    const route = routes[`${req.method} ${url.pathname}`];
    if (!route) return json(res, 404, { error: 'no such Hub call' });
    route(req, res, body);
  }

  const tlsServer = https.createServer(
    { cert: identities[0].cert, key: identities[0].key, minVersion: 'TLSv1.2' },
    (req, res) => handle(req, res, 'https'),
  );
  const plainServer = http.createServer((req, res) => handle(req, res, 'http'));
  const servers = [tlsServer, plainServer];
  const ports = [options.httpsPort ?? 0, options.httpPort ?? 0];
  const listen = (s, port) =>
    new Promise((resolve, reject) => {
      s.once('error', reject);
      s.listen(port, '127.0.0.1', () => {
        s.off('error', reject);
        resolve(s.address().port);
      });
    });
  const dropAll = () => {
    for (const s of hub.streams) s.destroy();
    for (const s of hub.held) s.destroy();
    for (const s of servers) s.closeAllConnections();
  };
  for (let i = 0; i < servers.length; i++) ports[i] = await listen(servers[i], ports[i]);
  let up = true;

  const control = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://control');
    let input = null;
    try {
      const text = await readBody(req, 1 << 20);
      input = text ? JSON.parse(text) : null;
    } catch (e) {
      return json(res, 400, { error: e.message });
    }
    const key = `${req.method} ${url.pathname}`;
    switch (key) {
      case 'GET /_hub/log':
        return json(res, 200, hub.log);
      case 'DELETE /_hub/log':
        hub.log = [];
        return json(res, 200, {});
      case 'GET /_hub/presence':
        return json(res, 200, hub.presence);
      case 'POST /_hub/script': // [{method?, path, status?, body?, delay?, times? (0: every time)}]
        for (const s of [input].flat()) hub.scripts.push({ ...s, left: s.times ?? 1 });
        return json(res, 200, {});
      case 'DELETE /_hub/script':
        hub.scripts = [];
        return json(res, 200, {});
      case 'GET /_hub/state':
        return json(res, 200, hub.account);
      case 'PUT /_hub/state': // the account state the Hub answers, as it is (for caps and bad values)
        hub.account = input;
        return json(res, 200, {});
      case 'POST /_hub/push': // {text}: written as it is to every open event stream
        for (const s of hub.streams) s.write(input.text);
        return json(res, 200, { streams: hub.streams.size });
      case 'POST /_hub/expire': // every session ends, and with it every open stream
        hub.tokens.clear();
        for (const st of hub.streams) st.destroy();
        return json(res, 200, {});
      case 'POST /_hub/down':
        if (up) {
          up = false;
          dropAll();
          await Promise.all(servers.map((s) => new Promise((r) => s.close(() => r()))));
        }
        return json(res, 200, {});
      case 'POST /_hub/up':
        if (!up) {
          for (let i = 0; i < servers.length; i++) await listen(servers[i], ports[i]);
          up = true;
        }
        return json(res, 200, {});
      case 'POST /_hub/key': { // {which: 1|2}: the TLS side answers with that key from the next handshake
        hub.identity = (input?.which ?? 2) - 1;
        const id = identities[hub.identity];
        tlsServer.setSecureContext({ cert: id.cert, key: id.key, minVersion: 'TLSv1.2' });
        dropAll();
        return json(res, 200, { pin: id.pin });
      }
      case 'POST /_hub/silent': // {on}: requests are taken and never answered
        hub.silent = Boolean(input?.on);
        if (!hub.silent) for (const s of hub.held) s.destroy();
        return json(res, 200, {});
      case 'POST /_hub/reset':
        hub.account = initialAccount();
        hub.tokens = new Set(options.linkedToken ? [options.linkedToken] : []);
        hub.scripts = [];
        hub.log = [];
        hub.presence = [];
        hub.silent = false;
        if (hub.identity !== 0) {
          hub.identity = 0;
          tlsServer.setSecureContext({ cert: identities[0].cert, key: identities[0].key });
        }
        dropAll();
        if (!up) {
          for (let i = 0; i < servers.length; i++) await listen(servers[i], ports[i]);
          up = true;
        }
        return json(res, 200, {});
      default:
        return json(res, 404, { error: `no control ${key}` });
    }
  });
  const controlPort = await listen(control, options.controlPort ?? 0);

  return {
    https: `https://127.0.0.1:${ports[0]}`,
    http: `http://127.0.0.1:${ports[1]}`,
    control: `http://127.0.0.1:${controlPort}`,
    pin: identities[0].pin,
    pin2: identities[1].pin,
    cert: identities[0].certFile,
    cert2: identities[1].certFile,
    async close() {
      dropAll();
      await Promise.all(
        [...servers, control].map((s) => new Promise((r) => (s.listening ? s.close(() => r()) : r()))),
      );
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

async function main() {
  const hub = await startHub();
  const stop = () => hub.close().then(() => process.exit(0), () => process.exit(1));
  process.once('SIGTERM', stop);
  process.once('SIGINT', stop);
  const { close, ...ready } = hub;
  process.stdout.write(JSON.stringify({ ready: true, ...ready }) + '\n');
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) await main();
