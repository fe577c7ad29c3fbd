// The intro over the key art, and the drifting embers used by the splash and the backdrop. The splash's bar
// follows the real start: the launcher answering, the fonts, the background.
const reduced = () => matchMedia('(prefers-reduced-motion: reduce)').matches ||
                      document.body.classList.contains('reduce-motion');

class Embers {
  constructor(canvas) {
    this.c = canvas;
    this.g = canvas.getContext('2d');
    this.parts = [];
    this.paused = false;
    this.raf = 0;
    addEventListener('resize', () => this.size());
    this.size();
    for (let i = 0; i < 70; i++)
      this.parts.push(this.spawn(true));
    this.tick = this.tick.bind(this);
    this.start();
  }
  size() {
    const r = devicePixelRatio || 1;
    this.c.width = innerWidth * r;
    this.c.height = innerHeight * r;
    this.r = r;
  }
  spawn(any) {
    const W = this.c.width;
    const H = this.c.height;
    return {
      x : Math.random() * W,
      y : any ? Math.random() * H : H + 10,
      v : (0.3 + Math.random() * 0.9) * this.r,
      s : (0.8 + Math.random() * 2.2) * this.r,
      w : Math.random() * Math.PI * 2,
      a : 0.35 + Math.random() * 0.6
    };
  }
  draw() {
    const g = this.g;
    g.clearRect(0, 0, this.c.width, this.c.height);
    g.globalCompositeOperation = 'lighter';
    for (const p of this.parts) {
      const grad = g.createRadialGradient(p.x, p.y, 0, p.x, p.y, p.s * 4);
      grad.addColorStop(0, `rgba(255,190,110,${p.a})`);
      grad.addColorStop(0.35, `rgba(255,110,40,${p.a * 0.5})`);
      grad.addColorStop(1, 'rgba(255,80,20,0)');
      g.fillStyle = grad;
      g.fillRect(p.x - p.s * 4, p.y - p.s * 4, p.s * 8, p.s * 8);
    }
  }
  tick() {
    this.raf = 0;
    if (this.paused || reduced() || document.hidden) return this.draw();
    for (let i = 0; i < this.parts.length; i++) {
      const p = this.parts[i];
      p.y -= p.v;
      p.w += 0.02;
      p.x += Math.sin(p.w) * 0.4 * this.r;
      if (p.y < -20) this.parts[i] = this.spawn(false);
    }
    this.draw();
    this.start();
  }
  start() {
    if (!this.raf) this.raf = requestAnimationFrame(this.tick);
  }
  pause(on) {
    this.paused = on;
    if (!on) this.start();
  }
}

const el = document.getElementById('splash');
let pct = 0;
let done = false;
const STEPS = {
  link : 35,
  fonts : 70,
  scene : 90,
  ready : 100
};

function set(p, label) {
  pct = Math.max(pct, p);
  if (!el) return;
  el.querySelector('.splash-bar i').style.width = `${pct}%`;
  el.querySelector('.splash-bar').setAttribute('aria-valuenow', String(pct));
  if (label) el.querySelector('.splash-label').textContent = label;
  if (pct >= 100) finish();
}

function finish(now = false) {
  if (done || !el) return;
  done = true;
  document.removeEventListener('keydown', onKey, true);
  const app = document.getElementById('app');
  if (app) app.inert = false;
  // The intro had the focus so screen readers would announce it; the interface takes it over.
  if (el.contains(document.activeElement)) document.getElementById('view')?.focus({preventScroll : true});
  const wait = now || reduced() ? 0 : 450;
  setTimeout(() => {
    el.classList.add('gone');
    setTimeout(() => el.remove(), reduced() ? 0 : 600);
  }, wait);
}

let introOff = false;
try {
  introOff = JSON.parse(localStorage.getItem('fy.intro') || 'null') === 'off';
} catch { /* a broken key means the intro stays on */
}

// Any of these keys skips the intro, as a click does; until then the interface behind it takes no focus.
function onKey(e) {
  if (![ 'Escape', 'Enter', ' ' ].includes(e.key)) return;
  e.preventDefault();
  e.stopPropagation();
  finish(true);
}

if (el) {
  if (introOff) {
    el.remove();
    done = true;
  } else {
    // While the intro covers the interface, the interface is out of reach; the intro itself is a dialog that
    // screen readers announce, with its progress and how to skip it.
    const app = document.getElementById('app');
    if (app) app.inert = true;
    el.focus({preventScroll : true});
    document.addEventListener('keydown', onKey, true);
    el.addEventListener('click', () => finish(true));
    const c = el.querySelector('canvas');
    if (c) new Embers(c);
    document.fonts?.ready.then(() => set(STEPS.fonts, 'Loading fonts'));
  }
}

window.FYEmbers = Embers;
// A live background being built holds the intro at its last step until it is ready (or given up on).
let holds = 0;
let readyLabel = null;

window.FYSplash = {
  step(name, label) {
    if (name === 'ready' && holds) {
      readyLabel = label;
      return set(STEPS.scene, 'Building the background');
    }
    set(STEPS[name] ?? pct, label);
  },
  hold() {
    if (!done) holds++;
  },
  release() {
    if (holds === 0) return;
    holds--;
    if (!holds && readyLabel !== null) set(STEPS.ready, readyLabel);
  },
  finish,
};
