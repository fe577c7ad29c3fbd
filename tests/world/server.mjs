// The world's one HTTP server: generated files below each service's prefix, the runtime API's dynamic
// answers, fault rules, the request log and the control API under /_world/.
import http from 'node:http';
import { adoptiumAsset, SERVICES } from './content.mjs';

const CONTROL = '/_world/';
const MAX_CONTROL_BODY = 16 * 1024 * 1024;
const RULE_KEYS = new Set([
  'path',
  'status',
  'times',
  'redirect',
  'truncate',
  'corrupt',
  'delayMs',
  'slowBytesPerSec',
  'body',
]);
const REDIRECT_STATUSES = new Set([301, 302, 303, 307, 308]);

// A typo in a rule would otherwise leave a fault test passing without any fault, so rules are checked.
export function parseRules(json) {
  if (!Array.isArray(json)) throw new Error('rules must be a JSON list');
  return json.map((r, i) => {
    const what = `rules[${i}]`;
    if (r === null || typeof r !== 'object' || Array.isArray(r)) throw new Error(`${what} must be an object`);
    for (const k of Object.keys(r)) if (!RULE_KEYS.has(k)) throw new Error(`${what}: unknown key "${k}"`);
    if (typeof r.path !== 'string' || !r.path.startsWith('/'))
      throw new Error(`${what}: path must start with "/"`);
    const count = (k, min) => {
      if (r[k] !== undefined && (!Number.isInteger(r[k]) || r[k] < min))
        throw new Error(`${what}: ${k} must be a whole number of at least ${min}`);
    };
    count('times', 1);
    count('truncate', 0);
    count('delayMs', 0);
    count('slowBytesPerSec', 1);
    if (r.status !== undefined && (!Number.isInteger(r.status) || r.status < 100 || r.status > 599))
      throw new Error(`${what}: status must be an HTTP status 100-599`);
    if (r.redirect !== undefined) {
      if (typeof r.redirect !== 'string' || r.redirect === '')
        throw new Error(`${what}: redirect must be a text`);
      if (r.status !== undefined && !REDIRECT_STATUSES.has(r.status))
        throw new Error(`${what}: a redirect's status must be 301, 302, 303, 307 or 308`);
    }
    if (r.body !== undefined && typeof r.body !== 'string') throw new Error(`${what}: body must be a text`);
    if (r.corrupt !== undefined && typeof r.corrupt !== 'boolean')
      throw new Error(`${what}: corrupt must be true or false`);
    const prefix = r.path.endsWith('*');
    return { ...r, prefix, match: prefix ? r.path.slice(0, -1) : r.path, used: 0 };
  });
}

function findRule(rules, path) {
  return rules.find(
    (r) =>
      (r.times === undefined || r.used < r.times) && (r.prefix ? path.startsWith(r.match) : path === r.match),
  );
}

// One "bytes=" range (first-last, first-, or -suffix); anything else is served whole, as HTTP allows.
function parseRange(header, size) {
  const m = /^bytes=(\d*)-(\d*)$/.exec(header.trim());
  if (!m || (m[1] === '' && m[2] === '')) return null;
  let start;
  let end;
  if (m[1] === '') {
    start = Math.max(0, size - Number(m[2]));
    end = size - 1;
  } else {
    start = Number(m[1]);
    end = m[2] === '' ? size - 1 : Math.min(Number(m[2]), size - 1);
  }
  if (start >= size || start > end) return { unsatisfiable: true };
  return { start, end };
}

export async function readBody(req, limit = MAX_CONTROL_BODY) {
  const chunks = [];
  let size = 0;
  for await (const chunk of req) {
    size += chunk.length;
    if (size > limit) throw Object.assign(new Error('request body too large'), { status: 413 });
    chunks.push(chunk);
  }
  return Buffer.concat(chunks).toString('utf8');
}

async function readJson(req) {
  const text = await readBody(req);
  try {
    return JSON.parse(text);
  } catch (e) {
    throw Object.assign(new Error(`body is not JSON: ${e.message}`), { status: 400 });
  }
}

function sendJson(res, status, value) {
  const body = Buffer.from(JSON.stringify(value));
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': body.length });
  res.end(body);
}

function sendText(res, status, text, extra = {}) {
  const body = Buffer.from(text);
  res.writeHead(status, {
    'Content-Type': 'text/plain; charset=utf-8',
    'Content-Length': body.length,
    ...extra,
  });
  res.end(body);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// hooks: { manifest(), content, pack (pack.mjs), game: { get(), set(json), clear() } }
export function createWorldServer(hooks) {
  let rules = [];
  let log = [];
  const timers = new Set();

  // Writes body (already cut to what is declared) the way the rule asks: whole, trickled, and/or cut short.
  function sendBody(req, res, body, rule) {
    let limit = body.length;
    if (rule?.truncate !== undefined) limit = Math.min(limit, rule.truncate);
    const cut = limit < body.length;
    const finish = () => {
      if (cut) {
        res.socket?.destroy();
      } else {
        res.end();
      }
    };
    if (!rule?.slowBytesPerSec) {
      if (limit === 0) {
        res.flushHeaders();
        if (cut) setImmediate(() => res.socket?.destroy());
        else res.end();
        return;
      }
      res.write(body.subarray(0, limit), finish);
      return;
    }
    // Small steps every 50 ms at most, so a slow rule still yields a steady stream.
    const step = Math.max(1, Math.floor(rule.slowBytesPerSec / 20));
    const interval = Math.max(1, Math.round((step * 1000) / rule.slowBytesPerSec));
    let offset = 0;
    res.flushHeaders();
    const timer = setInterval(() => {
      if (res.destroyed || req.socket.destroyed) {
        clearInterval(timer);
        timers.delete(timer);
        return;
      }
      const next = Math.min(limit, offset + step);
      const last = next >= limit;
      res.write(body.subarray(offset, next), last ? finish : undefined);
      offset = next;
      if (last) {
        clearInterval(timer);
        timers.delete(timer);
      }
    }, interval);
    timers.add(timer);
  }

  function serveFile(req, res, entry, rule) {
    let body = entry.body;
    const headers = {
      'Content-Type': entry.type,
      'Accept-Ranges': 'bytes',
      ETag: `"${entry.sha1}"`,
      'Last-Modified': 'Thu, 03 Dec 2015 09:24:39 GMT',
    };
    if (!rule && req.headers['if-none-match'] === headers.ETag) {
      res.writeHead(304, headers);
      res.end();
      return 304;
    }
    let status = 200;
    if (req.headers.range) {
      const range = parseRange(req.headers.range, body.length);
      if (range?.unsatisfiable) {
        sendText(res, 416, 'range not satisfiable\n', { 'Content-Range': `bytes */${body.length}` });
        return 416;
      }
      if (range) {
        headers['Content-Range'] = `bytes ${range.start}-${range.end}/${body.length}`;
        body = body.subarray(range.start, range.end + 1);
        status = 206;
      }
    }
    if (rule?.corrupt && body.length > 0) {
      body = Buffer.from(body);
      body[Math.floor(body.length / 2)] ^= 0xff;
    }
    headers['Content-Length'] = body.length;
    res.writeHead(status, headers);
    if (req.method === 'HEAD') res.end();
    else sendBody(req, res, body, rule);
    return status;
  }

  // The runtime API's two dynamic answers: /v3/assets/latest/<feature>/hotspot (the listing) and
  // /v3/binary/latest/<feature>/ga/<os>/<arch>/<image>/hotspot/normal/eclipse (a redirect to the archive).
  function adoptium(req, res, path, query) {
    const runtimes = hooks.content.runtimes;
    const store = hooks.content.store;
    let m = /^\/v3\/assets\/latest\/(\d+)\/hotspot$/.exec(path);
    if (m) {
      const filters = ['architecture', 'os', 'image_type', 'vendor'].map((k) => [k, query.get(k)]);
      const list =
        m[1] !== '8'
          ? []
          : runtimes
              .map((rt) => adoptiumAsset(store, rt))
              .filter((a) =>
                filters.every(([k, v]) => v === null || (k === 'vendor' ? a.vendor : a.binary[k]) === v),
              );
      sendJson(res, 200, list);
      return 200;
    }
    m = /^\/v3\/binary\/latest\/(\d+)\/ga\/([^/]+)\/([^/]+)\/([^/]+)\/hotspot\/normal\/eclipse$/.exec(path);
    if (m) {
      const rt = runtimes.find((r) => m[1] === '8' && r.os === m[2] && r.arch === m[3] && m[4] === 'jre');
      if (!rt) {
        sendJson(res, 404, { errorMessage: 'No releases match the request' });
        return 404;
      }
      res.writeHead(307, { Location: rt.archive.url, 'Content-Length': 0 });
      res.end();
      return 307;
    }
    return 0;
  }

  async function control(req, res, path) {
    const route = `${req.method} ${path.slice(CONTROL.length - 1)}`;
    switch (route) {
      case 'GET /manifest':
        return sendJson(res, 200, hooks.manifest());
      case 'GET /log':
        return sendJson(res, 200, log);
      case 'DELETE /log':
        log = [];
        return sendJson(res, 200, { cleared: true });
      case 'GET /rules':
        return sendJson(
          res,
          200,
          rules.map(({ prefix, match, ...r }) => r),
        );
      case 'POST /rules':
        rules = parseRules(await readJson(req));
        return sendJson(res, 200, { rules: rules.length });
      case 'DELETE /rules':
        rules = [];
        return sendJson(res, 200, { cleared: true });
      case 'GET /game':
        return sendJson(res, 200, await hooks.game.get());
      case 'POST /game':
        await hooks.game.set(await readJson(req));
        return sendJson(res, 200, { written: true });
      case 'DELETE /game':
        await hooks.game.clear();
        return sendJson(res, 200, { cleared: true });
      case 'GET /pack':
        return sendJson(res, 200, hooks.pack.describe());
      case 'POST /pack': {
        const body = await readJson(req);
        if (body?.reserialise) hooks.pack.reserialise();
        else await hooks.pack.publish(body ?? {});
        return sendJson(res, 200, hooks.pack.describe());
      }
      case 'DELETE /pack':
        await hooks.pack.reset();
        return sendJson(res, 200, hooks.pack.describe());
      default:
        return sendText(res, 404, `no control route ${route}\n`);
    }
  }

  async function handle(req, res) {
    const url = new URL(req.url, 'http://127.0.0.1');
    const path = url.pathname;
    if (path.startsWith(CONTROL)) {
      try {
        await control(req, res, path);
      } catch (e) {
        if (!res.headersSent) sendText(res, e.status ?? 400, `${e.message}\n`);
      }
      return;
    }

    if (!hooks.content) {
      sendText(res, 503, 'world: still generating\n');
      return;
    }
    const entry = {
      method: req.method,
      path: req.url,
      status: 0,
      time: new Date().toISOString(),
      headers: req.headers,
    };
    log.push(entry);
    const rule = findRule(rules, path);
    if (rule) {
      rule.used++;
      entry.rule = rules.indexOf(rule);
    }
    if (rule?.delayMs) {
      await sleep(rule.delayMs);
      if (req.socket.destroyed) return;
    }
    if (rule?.redirect !== undefined) {
      entry.status = rule.status ?? 302;
      res.writeHead(entry.status, { Location: rule.redirect, 'Content-Length': 0 });
      res.end();
      return;
    }
    if (rule?.body !== undefined) {
      entry.status = rule.status ?? 200;
      const type = /^\s*[[{]/.test(rule.body) ? 'application/json' : 'text/plain';
      res.writeHead(entry.status, { 'Content-Type': type, 'Content-Length': Buffer.byteLength(rule.body) });
      res.end(req.method === 'HEAD' ? undefined : rule.body);
      return;
    }
    if (rule?.status !== undefined) {
      entry.status = rule.status;
      sendText(res, rule.status, `world: status ${rule.status} set by a rule\n`);
      return;
    }
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      entry.status = 405;
      sendText(res, 405, 'method not allowed\n', { Allow: 'GET, HEAD' });
      return;
    }
    const file = hooks.content.store.files.get(path) ?? hooks.pack.files.get(path);
    if (file) {
      entry.status = serveFile(req, res, file, rule);
      return;
    }
    if (path.startsWith(SERVICES.adoptium + '/')) {
      const status = adoptium(req, res, path.slice(SERVICES.adoptium.length), url.searchParams);
      if (status) {
        entry.status = status;
        return;
      }
    }
    entry.status = 404;
    sendText(res, 404, `not found: ${path}\n`);
  }

  const server = http.createServer((req, res) => {
    handle(req, res).catch((e) => {
      if (!res.headersSent) sendText(res, 500, `world: ${e.message}\n`);
      else res.destroy();
    });
  });
  server.keepAliveTimeout = 5000;

  server.stopTimers = () => {
    for (const t of timers) clearInterval(t);
    timers.clear();
  };
  return server;
}
