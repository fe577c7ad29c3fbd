// Whole-process figures of the web mode: time from process start to the first 200 of /api/state, the
// resident memory when idle, and the latency from an action to the `state` event it causes.
// Usage: node bench/webmode.mjs <path to ferrowynd> [rounds]
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import http from 'node:http';

const exe = process.argv[2];
const rounds = Number(process.argv[3] || 10);

function request(port, token, method, path, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path, headers: { 'X-FY-Token': token, 'Content-Type': 'application/json' } }, (res) => {
      let data = '';
      res.on('data', (c) => (data += c));
      res.on('end', () => resolve({ status: res.statusCode, body: data }));
    });
    req.on('error', reject);
    if (body) req.write(body);
    req.end();
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function oneRound() {
  const home = mkdtempSync(join(tmpdir(), 'fy-bench-'));
  mkdirSync(join(home, 'run'));
  const env = { ...process.env, APPDATA: home, HOME: home, XDG_RUNTIME_DIR: join(home, 'run'), XDG_DATA_HOME: join(home, 'data'), XDG_CONFIG_HOME: join(home, 'config') };
  const t0 = process.hrtime.bigint();
  const child = spawn(exe, [], { env, stdio: ['ignore', 'ignore', 'ignore'] });
  const instance = join(home, '.ferrowynd', 'launcher-ui', 'instance.json');
  let info;
  for (;;) {
    try { info = JSON.parse(readFileSync(instance, 'utf8')); break; } catch { await sleep(1); }
  }
  let first;
  for (;;) {
    try {
      const r = await request(info.port, info.token, 'GET', '/api/state');
      if (r.status === 200) { first = Number(process.hrtime.bigint() - t0) / 1e6; break; }
    } catch { /* not listening yet */ }
    await sleep(1);
  }
  await sleep(1500);
  const status = readFileSync(`/proc/${child.pid}/status`, 'utf8');
  const rssKB = Number(/VmRSS:\s+(\d+)/.exec(status)[1]);

  // Action → state event latency, over a live event stream.
  const latencies = [];
  await new Promise((resolve) => {
    const req = http.get({ host: '127.0.0.1', port: info.port, path: '/api/events', headers: { 'X-FY-Token': info.token } }, (res) => {
      let buf = '';
      let sentAt = 0n;
      let n = 0;
      const fire = () => { sentAt = process.hrtime.bigint(); request(info.port, info.token, 'POST', '/api/action', JSON.stringify({ type: 'setSettings', patch: { lite: n % 2 === 0 } })); };
      res.on('data', (chunk) => {
        buf += chunk;
        let at;
        while ((at = buf.indexOf('\n\n')) >= 0) {
          const frame = buf.slice(0, at);
          buf = buf.slice(at + 2);
          if (!frame.startsWith('event: state')) continue;
          if (sentAt === 0n) { fire(); continue; } // the first state comes with the stream itself
          latencies.push(Number(process.hrtime.bigint() - sentAt) / 1e6);
          if (++n >= 20) { req.destroy(); resolve(); return; }
          fire();
        }
      });
    });
  });
  child.kill('SIGTERM');
  await new Promise((r) => child.on('exit', r));
  rmSync(home, { recursive: true, force: true });
  latencies.sort((a, b) => a - b);
  return { first, rssKB, latency: latencies[Math.floor(latencies.length / 2)] };
}

const results = [];
for (let i = 0; i < rounds; i++) results.push(await oneRound());
const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
console.log(`start to first /api/state: ${median(results.map((r) => r.first)).toFixed(1)} ms (median of ${rounds})`);
console.log(`idle resident memory:      ${(median(results.map((r) => r.rssKB)) / 1024).toFixed(1)} MiB`);
console.log(`action to state event:     ${median(results.map((r) => r.latency)).toFixed(1)} ms (median; the push coalesces over 60 ms)`);
