// Chooses the backdrop behind the interface from the settings and runs it: the key art with embers, the same
// picture standing still, or a live night scene. A scene that fails turns the live backdrop off for this
// window; one that is slow never holds the intro longer than 15 seconds.
import {pickQuality, pickScene, SEEDS} from './lib/backdrop.js';

const FY = window.FY;
const READY_WAIT_MS = 15000;

let embers = null;
let mode = '';
let live = null; // {key, scene, canvas, shown}
let liveOff = false;
let holding = false;

const reduced = (s) => !!s?.reduceMotion || matchMedia('(prefers-reduced-motion: reduce)').matches;

function release() {
  if (!holding) return;
  holding = false;
  window.FYSplash?.release();
}

function stopLive() {
  if (!live) return;
  live.scene.destroy();
  live.canvas.remove();
  live = null;
  document.body.classList.remove('live-scene');
}

function startLive(kind, quality, st) {
  const backdrop = document.getElementById('backdrop');
  // A fresh canvas each time: a canvas keeps the graphics context it lost.
  const canvas = document.createElement('canvas');
  canvas.id = 'backdrop-scene';
  canvas.hidden = true;
  backdrop.append(canvas);
  const scene = new window.FYScene(canvas, {kind, quality, seed : SEEDS[kind], still : reduced(st.settings)});
  const mine = {key : `${kind}/${quality}`, scene, canvas, shown : false};
  live = mine;
  if (!FY.UI?.booted) {
    holding = true;
    window.FYSplash?.hold();
  }
  const timer = setTimeout(release, READY_WAIT_MS);
  scene.ready.then(
      () => {
        clearTimeout(timer);
        if (live !== mine) return;
        mine.shown = true;
        canvas.hidden = false;
        document.body.classList.add('live-scene');
        apply(window.FY.ST);
        release();
      },
      (err) => {
        clearTimeout(timer);
        if (live !== mine) return;
        console.warn('live background off:', err?.message || err);
        liveOff = true;
        stopLive();
        mode = '';
        apply(window.FY.ST);
        release();
      });
}

// Pauses and motion follow the game and the window without rebuilding anything.
function sync(st) {
  const s = st?.settings || {};
  const running = !!st?.game?.running;
  // Hidden embers stop too: under a live scene they would only burn the processor.
  const hidden = document.getElementById('backdrop-embers')?.hidden;
  embers?.pause(running || !!s.lite || document.hidden || !!hidden);
  if (live) {
    live.scene.setStill(reduced(s));
    live.scene.pause(running || document.hidden);
  }
}

function apply(st) {
  if (!st) return;
  const s = st.settings || {};
  let want = pickScene(s, new Date());
  const isLive = want !== 'embers' && want !== 'still';
  if (isLive && (liveOff || !window.FYScene)) want = 'embers';
  const key = isLive && want !== 'embers' ? `${want}/${pickQuality(s, navigator.hardwareConcurrency)}` : want;
  if (key !== mode) {
    mode = key;
    document.body.dataset.scene = want;
    stopLive();
    if (key.includes('/')) {
      const [kind, quality] = key.split('/');
      startLive(kind, quality, st);
    }
  }
  // The key art stays under a live scene until its first frame is ready.
  const canvas = document.getElementById('backdrop-embers');
  const showEmbers = want === 'embers' || (live && !live.shown);
  if (showEmbers && !embers && canvas && window.FYEmbers) embers = new window.FYEmbers(canvas);
  if (canvas) canvas.hidden = !showEmbers;
  sync(st);
}

if (FY) {
  FY.hooks.norm.push(apply);
  FY.hooks.ready.push((st) => {
    window.FYSplash?.step('scene', 'Building the background');
    apply(st);
  });
  document.addEventListener('visibilitychange', () => sync(FY.ST));
  FY.deck = {
    get mode() { return mode; },
    get scene() { return live?.scene || null; },
    get liveOff() { return liveOff; },
  };
  if (FY.ST?.settings) apply(FY.ST);
}
