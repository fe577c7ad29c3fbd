// A player's look drawn from their skin picture (/api/skin/<name>): the face for heads, the whole front for
// the home screen's character. Skins are 64×64 (or the old 64×32, which has no second layer and no separate
// left limbs); both keep the head and the right limbs in the same place.
import {h} from './dom.js';

const skinURL = (name) => `/api/skin/${encodeURIComponent(name)}`;

// The face with its hat layer, cut out of the skin by CSS: no request beyond the picture itself.
export function skinHead(name, cls = 'head') {
  const url = skinURL(name);
  return h('span', {
    class : `${cls} skin-head`,
    role : 'img',
    'aria-label' : name,
    style : {backgroundImage : `url("${url}"), url("${url}")`},
  });
}

// Front-view boxes: [source x, y, w, h, place x, y] in skin pixels; the second layer follows the first.
const FRONT = [
  [ 8, 8, 8, 8, 4, 0 ],    // head
  [ 20, 20, 8, 12, 4, 8 ], // body
  [ 44, 20, 4, 12, 0, 8 ], // right arm
  [ 4, 20, 4, 12, 4, 20 ], // right leg
];
const FRONT_LEFT = [
  [ 36, 52, 4, 12, 12, 8 ], // left arm
  [ 20, 52, 4, 12, 8, 20 ], // left leg
];
const OVERLAY = [
  [ 40, 8, 8, 8, 4, 0 ],    // hat
  [ 20, 36, 8, 12, 4, 8 ],  // jacket
  [ 44, 36, 4, 12, 0, 8 ],  // right sleeve
  [ 4, 36, 4, 12, 4, 20 ],  // right trouser
  [ 52, 52, 4, 12, 12, 8 ], // left sleeve
  [ 4, 52, 4, 12, 8, 20 ],  // left trouser
];

// Draws the front of a character 16 × 32 skin pixels in size onto a canvas, scaled without smoothing.
export function drawFront(canvas, img, scale) {
  canvas.width = 16 * scale;
  canvas.height = 32 * scale;
  const g = canvas.getContext('2d');
  g.imageSmoothingEnabled = false;
  const part = ([ sx, sy, sw, sh, dx, dy ], mirror) => {
    if (!mirror) return g.drawImage(img, sx, sy, sw, sh, dx * scale, dy * scale, sw * scale, sh * scale);
    // Old skins reuse the right limbs, mirrored, for the left ones.
    g.save();
    g.translate((dx + sw) * scale, dy * scale);
    g.scale(-1, 1);
    g.drawImage(img, sx, sy, sw, sh, 0, 0, sw * scale, sh * scale);
    g.restore();
  };
  for (const p of FRONT) part(p);
  const tall = img.naturalHeight >= 64;
  if (tall)
    for (const p of FRONT_LEFT) part(p);
  else {
    part([ 44, 20, 4, 12, 12, 8 ], true);
    part([ 4, 20, 4, 12, 8, 20 ], true);
  }
  for (const p of tall ? OVERLAY : OVERLAY.slice(0, 1)) part(p);
}

// The home screen's character wearing the player's skin, or the drawn figure when there is none. The last
// one drawn is handed out again while the skin stays the same, so a redraw of home neither loads the skin
// again nor shows the stand-in figure in between.
let lastFigure = null;
export function skinFigure(name, fallback) {
  const key = `${name ? skinURL(name) : ''}|${fallback}`;
  if (lastFigure?.key === key) return lastFigure.box;
  const box = h('div', {class : 'hero-figure', 'aria-hidden' : 'true'});
  lastFigure = {key, box};
  const still = () => box.replaceChildren(h('img', {src : fallback, alt : ''}));
  if (!name) {
    still();
    return box;
  }
  const img = new Image();
  img.onload = () => {
    if (img.naturalWidth !== 64 || (img.naturalHeight !== 64 && img.naturalHeight !== 32)) return still();
    const c = h('canvas', {class : 'skin-figure'});
    drawFront(c, img, 12);
    box.replaceChildren(h('div', {class : 'figure-glow'}), c);
  };
  img.onerror = still;
  img.src = skinURL(name);
  still(); // until the picture arrives
  return box;
}
