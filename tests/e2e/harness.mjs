// Runs the real launcher for the browser tests: a temporary game root, a stand-in browser that records the
// start address and waits, and the system's Chromium driven headless by playwright-core.
import {spawn} from 'node:child_process';
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync
} from 'node:fs';
import {tmpdir} from 'node:os';
import {join, resolve} from 'node:path';
import {after, before} from 'node:test';
import {fileURLToPath} from 'node:url';
import {chromium} from 'playwright-core';

export const repo = resolve(fileURLToPath(new URL('../..', import.meta.url)));
export const binary = resolve(repo, process.env.FY_BINARY || 'build/ferrowynd');
export const shots = process.env.FY_SHOTS || '/tmp/fy-shots';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(fn, {timeout = 15000, what = 'condition'} = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// One game root shared by the launcher runs of a test, so a restart finds the same settings.
export function makeRoot() {
  const dir = mkdtempSync(join(tmpdir(), 'fy-e2e-'));
  for (const d of ['appdata', 'home', 'run', 'data', 'config'])
    mkdirSync(join(dir, d), {mode : 0o700});
  const wrapper = join(dir, 'browser.sh');
  // The launcher treats this process as its window: it records how it was started and stays until killed.
  writeFileSync(wrapper, `#!/bin/sh\nprintf '%s\\n' "$@" > "${dir}/args.$$"\nprintf '%s\\n' "$@" > "${
                             dir}/args"\nexec sleep 600\n`);
  chmodSync(wrapper, 0o755);
  const env = {
    PATH : process.env.PATH,
    LANG : 'C.UTF-8',
    APPDATA : join(dir, 'appdata'),
    HOME : join(dir, 'home'),
    XDG_RUNTIME_DIR : join(dir, 'run'),
    XDG_DATA_HOME : join(dir, 'data'),
    XDG_CONFIG_HOME : join(dir, 'config'),
    DBUS_SESSION_BUS_ADDRESS : `unix:path=${join(dir, 'no-bus')}`,
    FERROWYND_BROWSER : wrapper,
  };
  return {dir, env, cleanup : () => rmSync(dir, {recursive : true, force : true})};
}

export class Launcher {
  // `program`: another copy of the launcher, for one that reads a configuration file placed beside it.
  constructor(root, program = binary) {
    this.root = root;
    this.program = program;
    this.proc = null;
    this.output = '';
  }
  async start() {
    rmSync(join(this.root.dir, 'args'), {force : true});
    this.proc =
        spawn(this.program, [], {env : this.root.env, stdio : [ 'ignore', 'pipe', 'pipe' ], detached : false});
    this.proc.stdout.on('data', (d) => (this.output += d));
    this.proc.stderr.on('data', (d) => (this.output += d));
    this.exited = new Promise((r) => this.proc.on('exit', (code, sig) => r({code, sig})));
    const args = await waitFor(() => existsSync(join(this.root.dir, 'args')) &&
                                     readFileSync(join(this.root.dir, 'args'), 'utf8'),
                               {what : `the launcher to open its window\n${this.output}`});
    const app = args.split('\n').find((a) => a.startsWith('--app='));
    if (!app) throw new Error(`no --app= among the browser arguments: ${args}`);
    this.address = app.slice('--app='.length);
    this.origin = new URL(this.address).origin;
    return this.address;
  }
  // A second start with a link hands it to the running launcher and exits.
  async handOver(link) {
    const p = spawn(this.program, [ link ], {env : this.root.env, stdio : 'ignore'});
    const code = await new Promise((r) => p.on('exit', (c) => r(c)));
    return code;
  }
  async stop() {
    if (!this.proc || this.proc.exitCode !== null || this.proc.signalCode) return;
    this.proc.kill('SIGTERM');
    const t = setTimeout(() => this.proc.kill('SIGKILL'), 5000);
    await this.exited;
    clearTimeout(t);
    killWrappers(this.root.dir);
  }
  settingsFile() {
    const file = join(this.root.env.APPDATA, '.ferrowynd', 'launcher.json');
    if (!existsSync(file)) return {}; // nothing saved yet
    return JSON.parse(readFileSync(join(this.root.env.APPDATA, '.ferrowynd', 'launcher.json'), 'utf8'));
  }
}

// Starts a launcher in `root` (another copy of the program when given) and opens its page; fills `s` with
// root, fy, context and page. closeLauncher undoes it.
export async function openLauncher(s, browser, root, program) {
  s.root = root;
  s.fy = new Launcher(root, program);
  await s.fy.start();
  const {context, page} = await newPage(browser);
  Object.assign(s, {context, page});
  await page.goto(s.fy.address);
  await ready(page);
}
export async function closeLauncher(s) {
  await s.context?.close();
  await s.fy?.stop();
  s.root?.cleanup();
}

// The stand-in windows are ours: end each by the id it recorded.
function killWrappers(dir) {
  for (const f of readdirSync(dir)) {
    const m = /^args\.(\d+)$/.exec(f);
    if (!m) continue;
    try {
      process.kill(Number(m[1]), 'SIGTERM');
    } catch { /* already gone */
    }
  }
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath : process.env.FY_CHROMIUM || '/usr/bin/chromium',
    args : [
      '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--disable-background-networking',
      '--disable-component-update', '--no-first-run'
    ],
  });
}

export async function newPage(browser) {
  const context = await browser.newContext({viewport : {width : 1360, height : 860}});
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  page.on('dialog', (d) => {
    page.errors.push(`dialog: ${d.message()}`);
    d.dismiss();
  });
  return {context, page};
}

// The interface is up once the splash is gone and the sidebar has its entries.
export async function ready(page) {
  await page.waitForSelector('#sidebar .nav', {timeout : 15000});
  await page.waitForFunction(() => !document.getElementById('splash'), null, {timeout : 15000});
}

export async function shot(page, name) {
  mkdirSync(shots, {recursive : true});
  await page.screenshot({path : join(shots, `${name}.png`)});
}

// In preview mode: records every action the page sends; `reply` answers chosen action types instead of the
// preview backend.
export async function recordActions(page, reply = {}) {
  await page.evaluate((answers) => {
    window.sent = [];
    const real = window.FYDemo.act;
    window.FYDemo.act = async (type, payload) => {
      window.sent.push({type, payload});
      return answers[type] ?? real(type, payload);
    };
  }, reply);
}
// The payloads of the recorded actions of one type.
export const sentActions = (page, type) =>
    page.evaluate((t) => window.sent.filter((x) => x.type === t).map((x) => x.payload), type);

// A launcher with its own game root for one group of tests, with a page on it; `browser` gives the shared
// browser, `prepare` fills the game root before the launcher starts.
export function withLauncher(browser, prepare) {
  const s = {};
  before(async () => {
    const root = makeRoot();
    prepare?.(root);
    await openLauncher(s, browser(), root);
  });
  after(() => closeLauncher(s));
  return s;
}
