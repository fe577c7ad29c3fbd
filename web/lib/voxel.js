// The block world behind the live night scenes: terrain and buildings from a seed, block light in three
// colours plus moonlight, a mesh of only the faces that can be seen (with corner shading and smooth light),
// and the pixel textures the faces use. Pure data in and out, so the worker runs it and tests can too.

// ---- blocks ----

export const AIR = 0;
export const B = {
  grass : 1,
  dirt : 2,
  stone : 3,
  log : 4,
  leaves : 5,
  glowleaves : 6,
  glowcap : 7,
  stem : 8,
  moss : 9,
  water : 10,
  planks : 11,
  cobble : 12,
  lantern : 13,
  path : 14,
  window : 15,
  roof : 16,
  post : 17,
  campfire : 18,
  sand : 19,
  bluecap : 20,
};

// Light each emitting block gives off, per channel 0…15.
export const EMIT = {
  [B.glowleaves] : [ 2, 11, 10 ],
  [B.glowcap] : [ 11, 5, 15 ],
  [B.bluecap] : [ 4, 10, 15 ],
  [B.moss] : [ 2, 8, 6 ],
  [B.lantern] : [ 15, 10, 4 ],
  [B.window] : [ 13, 8, 3 ],
  [B.campfire] : [ 15, 8, 2 ],
};

// Water is the one block that is drawn but lets light and sight through.
export const isSolid = (b) => b !== AIR && b !== B.water;

// ---- random numbers ----

export function rng(seed) {
  let s = seed >>> 0 || 1;
  return () => {
    s ^= s << 13;
    s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5;
    s >>>= 0;
    return s / 4294967296;
  };
}

function hash2(seed, x, z) {
  let h = (seed ^ Math.imul(x, 374761393) ^ Math.imul(z, 668265263)) >>> 0;
  h = Math.imul(h ^ (h >>> 13), 1274126177) >>> 0;
  return ((h ^ (h >>> 16)) >>> 0) / 4294967296;
}

const smooth = (t) => t * t * (3 - 2 * t);

function valueNoise(seed, x, z) {
  const x0 = Math.floor(x);
  const z0 = Math.floor(z);
  const fx = smooth(x - x0);
  const fz = smooth(z - z0);
  const a = hash2(seed, x0, z0);
  const b = hash2(seed, x0 + 1, z0);
  const c = hash2(seed, x0, z0 + 1);
  const d = hash2(seed, x0 + 1, z0 + 1);
  return (a + (b - a) * fx) * (1 - fz) + (c + (d - c) * fx) * fz;
}

// Three octaves, 0…1.
export function fbm(seed, x, z) {
  return (valueNoise(seed, x / 24, z / 24) * 4 + valueNoise(seed + 7, x / 11, z / 11) * 2 +
          valueNoise(seed + 13, x / 5, z / 5)) /
         7;
}

// ---- the world grid ----

export class World {
  constructor(size, height) {
    this.S = size;
    this.H = height;
    this.blocks = new Uint8Array(size * size * height);
  }
  inside(x, y, z) { return x >= 0 && z >= 0 && y >= 0 && x < this.S && z < this.S && y < this.H; }
  index(x, y, z) { return (y * this.S + z) * this.S + x; }
  get(x, y, z) { return this.inside(x, y, z) ? this.blocks[this.index(x, y, z)] : AIR; }
  set(x, y, z, b) {
    if (this.inside(x, y, z)) this.blocks[this.index(x, y, z)] = b;
  }
  // Height of the highest solid block of a column, -1 when there is none.
  top(x, z) {
    for (let y = this.H - 1; y >= 0; y--)
      if (isSolid(this.get(x, y, z))) return y;
    return -1;
  }
}

// ---- scenes ----

export const QUALITY = {
  low : {size : 48, scale : 0.5, particles : 60},
  balanced : {size : 64, scale : 0.75, particles : 140},
  high : {size : 96, scale : 1, particles : 240},
  ultra : {size : 128, scale : 1.5, particles : 400},
};

const HEIGHT = 40;

function ground(w, seed, base, amp, rnd) {
  const S = w.S;
  const h = new Int16Array(S * S);
  for (let z = 0; z < S; z++)
    for (let x = 0; x < S; x++) {
      const y = Math.round(base + (fbm(seed, x, z) - 0.5) * amp * 2);
      h[z * S + x] = y;
      for (let k = 0; k <= y; k++)
        w.set(x, k, z, k < y - 3 ? B.stone : k < y ? B.dirt : B.grass);
      if (y > 2 && rnd() < 0.04) w.set(x, y, z, B.stone);
    }
  return h;
}

// Rolling ground around a centre column; `amp` is how far it rises and falls.
function land(w, seed, amp) {
  const rnd = rng(seed);
  const S = w.S;
  const c = S >> 1;
  const h = ground(w, seed, 13, amp, rnd);
  return {rnd, S, c, h, cy : h[c * S + c]};
}

// A round blob of leaves, ragged at its edge.
function crown(w, rnd, cx, cy, cz, r, glowShare) {
  for (let y = -r; y <= r + 1; y++)
    for (let z = -r; z <= r; z++)
      for (let x = -r; x <= r; x++) {
        const d = Math.hypot(x, y * 1.3, z);
        if (d > r + 0.3 || (d > r - 0.8 && rnd() < 0.45)) continue;
        if (w.get(cx + x, cy + y, cz + z) !== AIR) continue;
        w.set(cx + x, cy + y, cz + z, rnd() < glowShare ? B.glowleaves : B.leaves);
      }
}

function tree(w, rnd, x, gy, z, height, r, glowShare) {
  for (let y = 1; y <= height; y++)
    w.set(x, gy + y, z, B.log);
  crown(w, rnd, x, gy + height, z, r, glowShare);
}

// How far a tree's leaves may reach from its trunk.
const reach = (r) => r + 1;

function mushroom(w, rnd, x, gy, z) {
  const tall = rnd() < 0.3 ? 2 : 1;
  for (let y = 1; y <= tall; y++)
    w.set(x, gy + y, z, B.stem);
  w.set(x, gy + tall + 1, z, rnd() < 0.5 ? B.glowcap : B.bluecap);
}

// Where the camera travels: a circle around the centre, at least `lift` above the centre's ground and always
// three blocks clear of anything built within two blocks of its path.
function ring(w, centre, cy, radius, lift, lookLift) {
  let height = cy + lift;
  const [cx, , cz] = centre;
  for (let a = 0; a < 360; a += 2) {
    const px = cx + Math.cos((a * Math.PI) / 180) * radius;
    const pz = cz + Math.sin((a * Math.PI) / 180) * radius;
    for (let dz = -2; dz <= 2; dz++)
      for (let dx = -2; dx <= 2; dx++) height = Math.max(height, w.top(Math.floor(px + dx), Math.floor(pz + dz)) + 4);
  }
  return {radius, height, lookY : cy + lookLift};
}

function glowwood(w, seed) {
  const {rnd, S, c, h, cy} = land(w, seed, 3);
  const radius = Math.round(S * 0.3);
  // A still pond west of the old tree.
  const px = c - Math.round(S * 0.14);
  const pz = c + 3;
  const pr = Math.max(3, Math.round(S * 0.07));
  for (let z = -pr - 1; z <= pr + 1; z++)
    for (let x = -pr - 1; x <= pr + 1; x++) {
      const d = Math.hypot(x, z * 1.2);
      const gx = px + x;
      const gz = pz + z;
      if (d > pr + 1) continue;
      const top = w.top(gx, gz);
      const water = cy - 1;
      if (d > pr) {
        if (top >= water && w.get(gx, top, gz) === B.grass) w.set(gx, top, gz, B.sand);
        continue;
      }
      for (let y = water - 2; y < w.H; y++)
        w.set(gx, y, gz, y < water - 1 ? B.sand : y <= water ? B.water : AIR);
      h[gz * S + gx] = water;
    }
  // The old tree in the middle of the glade, most of its crown aglow.
  tree(w, rnd, c, cy, c, 9, 4, 0.55);
  for (const [dx, dz] of [[ 1, 0 ], [ 0, 1 ], [ 1, 1 ]])
    for (let y = 1; y <= 7; y++)
      w.set(c + dx, cy + y, c + dz, B.log);
  crown(w, rnd, c - 3, cy + 7, c + 2, 2, 0.5);
  crown(w, rnd, c + 4, cy + 8, c - 1, 2, 0.5);
  // The forest: trees on a jittered grid, kept off the glade, the pond and the camera's ring.
  const step = 5;
  for (let gz = 2; gz < S - 2; gz += step)
    for (let gx = 2; gx < S - 2; gx += step) {
      const x = gx + Math.floor(rnd() * (step - 1));
      const z = gz + Math.floor(rnd() * (step - 1));
      const r = rnd() < 0.3 ? 3 : 2;
      const fromCentre = Math.hypot(x - c, z - c);
      // The glade reaches out to the camera's ring: the old tree is seen across open ground.
      if (fromCentre < radius + reach(r) + 2 || Math.hypot(x - px, z - pz) < pr + 3) continue;
      if (rnd() < 0.2 || x < 1 || z < 1 || x > S - 2 || z > S - 2) continue;
      const gy = h[z * S + x];
      if (w.get(x, gy, z) !== B.grass) continue;
      tree(w, rnd, x, gy, z, 4 + Math.floor(rnd() * 4), r, rnd() < 0.25 ? 0.3 : 0.04);
    }
  // Glowing caps and moss on the forest floor.
  const caps = Math.round(S * S * 0.007);
  for (let i = 0; i < caps; i++) {
    const x = 1 + Math.floor(rnd() * (S - 2));
    const z = 1 + Math.floor(rnd() * (S - 2));
    const gy = h[z * S + x];
    if (w.get(x, gy, z) !== B.grass || w.get(x, gy + 1, z) !== AIR) continue;
    if (Math.abs(Math.hypot(x - c, z - c) - radius) < 2) continue;
    if (rnd() < 0.6)
      mushroom(w, rnd, x, gy, z);
    else
      w.set(x, gy, z, B.moss);
  }
  const centre = [ c + 0.5, cy, c + 0.5 ];
  return {orbit : ring(w, centre, cy, radius, 5, 5), centre, ground : h};
}

// A small house: stone footing, plank walls with lit windows, a stepped roof. Faces the road it stands by.
function house(w, rnd, x0, z0, wd, dp, gy) {
  const wall = 4;
  for (let z = 0; z < dp; z++)
    for (let x = 0; x < wd; x++) {
      for (let y = 1; y < gy + 1; y++)
        if (w.get(x0 + x, y, z0 + z) === AIR) w.set(x0 + x, y, z0 + z, B.dirt);
      w.set(x0 + x, gy, z0 + z, B.cobble);
      const edge = x === 0 || z === 0 || x === wd - 1 || z === dp - 1;
      const corner = (x === 0 || x === wd - 1) && (z === 0 || z === dp - 1);
      for (let y = 1; y <= wall; y++) {
        if (!edge) {
          w.set(x0 + x, gy + y, z0 + z, AIR);
          continue;
        }
        const win = !corner && y === 2 && (x + z) % 2 === 1;
        w.set(x0 + x, gy + y, z0 + z, corner ? B.log : win ? B.window : B.planks);
      }
    }
  // A lamp inside so the windows have something to show.
  w.set(x0 + (wd >> 1), gy + 1, z0 + (dp >> 1), B.lantern);
  for (let k = 0;; k++) {
    const x1 = k - 1;
    const z1 = k - 1;
    const x2 = wd - k;
    const z2 = dp - k;
    if (x1 > x2 || z1 > z2) break;
    for (let z = z1; z <= z2; z++)
      for (let x = x1; x <= x2; x++)
        if (x === x1 || z === z1 || x === x2 || z === z2 || x2 - x1 < 2 || z2 - z1 < 2)
          w.set(x0 + x, gy + wall + 1 + k, z0 + z, B.roof);
  }
  if (rnd() < 0.7) {
    const cx = x0 + (wd >> 1);
    const top = w.top(cx, z0 + 1);
    w.set(cx, top + 1, z0 + 1, B.cobble);
    w.set(cx, top + 2, z0 + 1, B.cobble);
  }
}

function lamppost(w, x, gy, z) {
  for (let y = 1; y <= 3; y++)
    w.set(x, gy + y, z, B.post);
  w.set(x, gy + 4, z, B.lantern);
}

function lantern(w, seed) {
  const {rnd, S, c, h, cy} = land(w, seed, 1);
  // The camera circles outside the houses and looks in over the roads, so its ring is wider than the glade's.
  const radius = Math.min((S >> 1) - 4, Math.max(19, Math.round(S * 0.36)));
  // The town stands level: flatten a square around the plaza, out past the camera's ring.
  const town = radius + 3;
  for (let z = c - town; z <= c + town; z++)
    for (let x = c - town; x <= c + town; x++) {
      if (!w.inside(x, 0, z)) continue;
      for (let y = 0; y < w.H; y++)
        w.set(x, y, z, y < cy - 3 ? B.stone : y < cy ? B.dirt : y === cy ? B.grass : AIR);
      h[z * S + x] = cy;
    }
  // Two roads crossing at the plaza, and the plaza itself around the fire.
  for (let i = 0; i < S; i++)
    for (const d of [ -1, 0, 1 ]) {
      if (w.get(i, h[(c + d) * S + i], c + d) === B.grass) w.set(i, h[(c + d) * S + i], c + d, B.path);
      if (w.get(c + d, h[i * S + c + d], i) === B.grass) w.set(c + d, h[i * S + c + d], i, B.path);
    }
  for (let z = -4; z <= 4; z++)
    for (let x = -4; x <= 4; x++)
      if (Math.hypot(x, z) <= 4.4) w.set(c + x, cy, c + z, (x + z) % 3 === 0 ? B.cobble : B.path);
  w.set(c, cy + 1, c, B.campfire);
  for (const [dx, dz] of [[ -3, -3 ], [ 3, -3 ], [ -3, 3 ], [ 3, 3 ]])
    lamppost(w, c + dx, cy, c + dz);
  // Lamps along the roads, inside the camera's ring.
  for (let r = 9; r < radius - 3; r += 6)
    for (const [dx, dz] of [[ r, 2 ], [ -r, -2 ], [ 2, -r ], [ -2, r ]])
      lamppost(w, c + dx, cy, c + dz);
  // Houses in the four quarters between the roads, walls from four blocks off the road's middle, and the
  // whole roof three blocks inside the camera's ring.
  const spots = [[ 4, 4 ], [ 4, 12 ], [ 12, 4 ], [ 4, 19 ], [ 19, 4 ], [ 13, 13 ]];
  for (const sx of [ -1, 1 ])
    for (const sz of [ -1, 1 ])
      for (const [ax, az] of spots) {
        const wd = 5 + Math.floor(rnd() * 2);
        const dp = 5 + Math.floor(rnd() * 2);
        const x0 = sx > 0 ? c + ax : c - ax - wd + 1;
        const z0 = sz > 0 ? c + az : c - az - dp + 1;
        if (x0 < 2 || z0 < 2 || x0 + wd > S - 2 || z0 + dp > S - 2) continue;
        if (Math.hypot(ax + wd + 1, az + dp + 1) > radius - 3) continue;
        if (rnd() < 0.15) continue;
        house(w, rnd, x0, z0, wd, dp, cy);
      }
  // Woods around the town, outside the ring.
  for (let gz = 1; gz < S - 1; gz += 4)
    for (let gx = 1; gx < S - 1; gx += 4) {
      const x = gx + Math.floor(rnd() * 3);
      const z = gz + Math.floor(rnd() * 3);
      if (x >= S - 1 || z >= S - 1) continue;
      const r = 2;
      if (Math.hypot(x - c, z - c) < radius + reach(r) + 2 || rnd() < 0.35) continue;
      const gy = h[z * S + x];
      if (w.get(x, gy, z) !== B.grass) continue;
      tree(w, rnd, x, gy, z, 4 + Math.floor(rnd() * 3), r, 0);
    }
  const centre = [ c + 0.5, cy, c + 0.5 ];
  return {orbit : ring(w, centre, cy, radius, 7, 3), centre, ground : h};
}

export const SCENES = {glowwood, lantern};

// ---- light ----

// Light levels per cell: r, g, b from glowing blocks and sky from the moon, each 0…15. Light spreads through
// air and water, one level less per step; solid blocks hold none.
export function light(w) {
  const {S, H} = w;
  const n = S * S * H;
  const out = {r : new Uint8Array(n), g : new Uint8Array(n), b : new Uint8Array(n), sky : new Uint8Array(n)};
  // A ring buffer with a flag per cell: a cell waits in the queue at most once, with its best level so far.
  const queue = new Int32Array(n + 1);
  const waiting = new Uint8Array(n);
  const spread = (level, seeds) => {
    let head = 0;
    let tail = 0;
    const push = (i) => {
      if (waiting[i]) return;
      waiting[i] = 1;
      queue[tail] = i;
      tail = tail === n ? 0 : tail + 1;
    };
    for (const i of seeds) push(i);
    while (head !== tail) {
      const i = queue[head];
      head = head === n ? 0 : head + 1;
      waiting[i] = 0;
      const v = level[i];
      if (v <= 1) continue;
      const x = i % S;
      const z = Math.floor(i / S) % S;
      const y = Math.floor(i / (S * S));
      const next = (nx, ny, nz) => {
        if (!w.inside(nx, ny, nz)) return;
        const j = w.index(nx, ny, nz);
        if (isSolid(w.blocks[j]) && !EMIT[w.blocks[j]]) return;
        const drop = w.blocks[j] === B.water ? 2 : 1;
        if (level[j] + drop < v) {
          level[j] = v - drop;
          push(j);
        }
      };
      next(x + 1, y, z);
      next(x - 1, y, z);
      next(x, y + 1, z);
      next(x, y - 1, z);
      next(x, y, z + 1);
      next(x, y, z - 1);
    }
  };
  // Emitters keep their own level, so faces next to them read it through the neighbouring air cells.
  const seeds = [];
  for (let i = 0; i < n; i++) {
    const e = EMIT[w.blocks[i]];
    if (!e) continue;
    out.r[i] = e[0];
    out.g[i] = e[1];
    out.b[i] = e[2];
    seeds.push(i);
  }
  spread(out.r, seeds);
  spread(out.g, seeds);
  spread(out.b, seeds);
  // Moonlight falls straight down each open column, then spreads sideways under overhangs.
  const sky = [];
  for (let z = 0; z < S; z++)
    for (let x = 0; x < S; x++)
      for (let y = H - 1; y >= 0; y--) {
        const i = w.index(x, y, z);
        if (isSolid(w.blocks[i])) break;
        out.sky[i] = 15;
        sky.push(i);
      }
  spread(out.sky, sky);
  return out;
}

// ---- mesh ----

// The six face directions: normal, then the two axes that span the face, in an order that keeps the
// corners counter-clockwise seen from outside.
export const FACES = [
  {n : [ 1, 0, 0 ], u : [ 0, 1, 0 ], v : [ 0, 0, 1 ]},
  {n : [ -1, 0, 0 ], u : [ 0, 0, 1 ], v : [ 0, 1, 0 ]},
  {n : [ 0, 1, 0 ], u : [ 0, 0, 1 ], v : [ 1, 0, 0 ]},
  {n : [ 0, -1, 0 ], u : [ 1, 0, 0 ], v : [ 0, 0, 1 ]},
  {n : [ 0, 0, 1 ], u : [ 1, 0, 0 ], v : [ 0, 1, 0 ]},
  {n : [ 0, 0, -1 ], u : [ 0, 1, 0 ], v : [ 1, 0, 0 ]},
];

// Atlas tiles: 8 across, 4 down, 16 pixels each.
export const ATLAS = {cols : 8, rows : 4, tile : 16};
const T = {
  grassTop : 0,
  grassSide : 1,
  dirt : 2,
  stone : 3,
  logSide : 4,
  logTop : 5,
  leaves : 6,
  glowleaves : 7,
  glowcap : 8,
  stem : 9,
  moss : 10,
  water : 11,
  planks : 12,
  cobble : 13,
  lantern : 14,
  path : 15,
  window : 16,
  roof : 17,
  post : 18,
  campfire : 19,
  sand : 20,
  bluecap : 21,
  campfireTop : 22,
};

// The tile of a block's face: top (face 2), bottom (3) or side.
export function tileOf(b, face) {
  const top = face === 2;
  const bottom = face === 3;
  switch (b) {
  case B.grass:
    return top ? T.grassTop : bottom ? T.dirt : T.grassSide;
  case B.log:
    return top || bottom ? T.logTop : T.logSide;
  case B.post:
    return top || bottom ? T.logTop : T.post;
  case B.campfire:
    return top ? T.campfireTop : T.campfire;
  case B.glowcap:
    return bottom ? T.stem : T.glowcap;
  case B.bluecap:
    return bottom ? T.stem : T.bluecap;
  default:
    return PLAIN[b] ?? T.stone;
  }
}

// Blocks that look the same on every face use the tile of their own name.
const PLAIN = [];
for (const [name, id] of Object.entries(B))
  if (name in T) PLAIN[id] = T[name];

// Bytes per vertex: position and face (4), tile, corner, shade and spare (4), light r, g, b, sky (4).
export const STRIDE = 12;

// Builds the faces between a block and a cell it does not hide: opaque blocks where the neighbour is air or
// water, water only on top where air is above. Each corner carries the average light of the up to four cells
// around it on the open side, and a shade 0…3 from the blocks that crowd it.
export function mesh(w, lit) {
  const {S, H} = w;
  const solid = [];
  const water = [];
  const lv = (x, y, z, ch) => (w.inside(x, y, z) ? lit[ch][w.index(x, y, z)] : ch === 'sky' ? 15 : 0);
  const open = (x, y, z) => !isSolid(w.get(x, y, z)) && (y >= 0);
  for (let y = 0; y < H; y++)
    for (let z = 0; z < S; z++)
      for (let x = 0; x < S; x++) {
        const b = w.blocks[w.index(x, y, z)];
        if (b === AIR) continue;
        for (let f = 0; f < 6; f++) {
          const {n, u, v} = FACES[f];
          const nx = x + n[0];
          const ny = y + n[1];
          const nz = z + n[2];
          if (ny < 0) continue;
          const nb = w.get(nx, ny, nz);
          if (b === B.water) {
            if (f !== 2 || nb !== AIR) continue;
          } else if (isSolid(nb)) {
            continue;
          }
          const out = b === B.water ? water : solid;
          const tile = tileOf(b, f);
          // The face's plane sits on the positive side for positive normals.
          const ox = x + (n[0] > 0 ? 1 : 0);
          const oy = y + (n[1] > 0 ? 1 : 0);
          const oz = z + (n[2] > 0 ? 1 : 0);
          const corners = [];
          for (const [cu, cv] of [[ 0, 0 ], [ 1, 0 ], [ 1, 1 ], [ 0, 1 ]]) {
            const su = cu ? 1 : -1;
            const sv = cv ? 1 : -1;
            // The cells touching this corner on the open side.
            const s1 = [ nx + u[0] * su, ny + u[1] * su, nz + u[2] * su ];
            const s2 = [ nx + v[0] * sv, ny + v[1] * sv, nz + v[2] * sv ];
            const cc = [ nx + u[0] * su + v[0] * sv, ny + u[1] * su + v[1] * sv, nz + u[2] * su + v[2] * sv ];
            const o1 = !open(...s1);
            const o2 = !open(...s2);
            const oc = !open(...cc);
            const shade = o1 && o2 ? 0 : 3 - (o1 + o2 + oc);
            const cells = [[ nx, ny, nz ]];
            if (!o1) cells.push(s1);
            if (!o2) cells.push(s2);
            if (!oc && !(o1 && o2)) cells.push(cc);
            const avg = (ch) => {
              let t = 0;
              for (const c of cells) t += lv(c[0], c[1], c[2], ch);
              return Math.min(255, Math.round((t / cells.length) * 17));
            };
            // Side faces keep their texture upright: t follows the height, s the horizontal axis.
            const up = u[1] ? cu : v[1] ? cv : -1;
            const across = u[1] ? cv : cu;
            const s = up < 0 ? cu : n[0] + n[2] > 0 ? 1 - across : across;
            const t = up < 0 ? cv : 1 - up;
            corners.push({
              p : [ ox + u[0] * cu + v[0] * cv, oy + u[1] * cu + v[1] * cv, oz + u[2] * cu + v[2] * cv ],
              c : s + t * 2,
              shade,
              l : [ avg('r'), avg('g'), avg('b'), avg('sky') ],
            });
          }
          out.push({f, tile, corners, low : b === B.water});
        }
      }
  return {solid : pack(solid), water : pack(water)};
}

// Writes faces into a vertex buffer and an index buffer. Quads are split along the diagonal with the smaller
// difference in shade, which keeps dark corners from bleeding across the face.
function pack(faces) {
  const vbuf = new Uint8Array(faces.length * 4 * STRIDE);
  const ibuf = new Uint32Array(faces.length * 6);
  let v = 0;
  let k = 0;
  faces.forEach((face, i) => {
    const base = i * 4;
    for (const c of face.corners) {
      vbuf[v++] = c.p[0];
      vbuf[v++] = c.p[1];
      vbuf[v++] = c.p[2];
      // Bit 3 marks a surface that sits a little lower than the block's top (water).
      vbuf[v++] = face.f | (face.low ? 8 : 0);
      vbuf[v++] = face.tile;
      vbuf[v++] = c.c;
      vbuf[v++] = c.shade;
      vbuf[v++] = 0;
      vbuf.set(c.l, v);
      v += 4;
    }
    const [a, b, c, d] = face.corners.map((x) => x.shade + (x.l[3] + x.l[0] + x.l[1] + x.l[2]) / 64);
    if (a + c < b + d)
      ibuf.set([ base + 1, base + 2, base + 3, base + 1, base + 3, base ], k);
    else
      ibuf.set([ base, base + 1, base + 2, base, base + 2, base + 3 ], k);
    k += 6;
  });
  return {vertices : vbuf, indices : ibuf, faces : faces.length};
}

// ---- textures ----

function px(img, tile, x, y, rgb, a = 0) {
  const col = tile % ATLAS.cols;
  const row = Math.floor(tile / ATLAS.cols);
  const W = ATLAS.cols * ATLAS.tile;
  const o = ((row * ATLAS.tile + y) * W + col * ATLAS.tile + x) * 4;
  img[o] = Math.max(0, Math.min(255, rgb[0]));
  img[o + 1] = Math.max(0, Math.min(255, rgb[1]));
  img[o + 2] = Math.max(0, Math.min(255, rgb[2]));
  img[o + 3] = a;
}

const vary = (rgb, d) => rgb.map((c) => c + d);

// The texture atlas: colour in RGB, how much a pixel glows by itself in alpha.
export function atlas(seed = 1) {
  const W = ATLAS.cols * ATLAS.tile;
  const Hh = ATLAS.rows * ATLAS.tile;
  const img = new Uint8Array(W * Hh * 4);
  const rnd = rng(seed * 31 + 5);
  const N = ATLAS.tile;
  const each = (tile, fn) => {
    for (let y = 0; y < N; y++)
      for (let x = 0; x < N; x++) {
        const r = fn(x, y, rnd());
        px(img, tile, x, y, r[0], r[1] || 0);
      }
  };
  const noisy = (base, amount) => (x, y, r) => [ vary(base, (r - 0.5) * amount) ];
  const dirt = [ 121, 85, 58 ];
  each(T.dirt, noisy(dirt, 40));
  each(T.grassTop, (x, y, r) => [ vary([ 86, 125, 58 ], (r - 0.5) * 44) ]);
  each(T.grassSide, (x, y, r) => {
    const edge = 3 + ((x * 7 + 3) % 3 === 0 ? 1 : 0) + (x % 5 === 0 ? 1 : 0);
    return [ y < edge ? vary([ 86, 125, 58 ], (r - 0.5) * 40) : vary(dirt, (r - 0.5) * 40) ];
  });
  each(T.stone, (x, y, r) => [ vary([ 118, 118, 122 ], (r - 0.5) * 30 - ((x * 3 + y * 5) % 11 === 0 ? 28 : 0)) ]);
  each(T.logSide, (x, y, r) => [ vary([ 92, 68, 44 ], (x % 4 === 0 ? -22 : 0) + (r - 0.5) * 18) ]);
  each(T.logTop, (x, y, r) => {
    const d = Math.hypot(x - 7.5, y - 7.5);
    return [ d > 6.5 ? vary([ 92, 68, 44 ], -10) : vary([ 170, 136, 88 ], Math.round(d) % 3 === 0 ? -30 : (r - 0.5) * 14) ];
  });
  each(T.leaves, (x, y, r) => [ vary([ 48, 92, 46 ], (r - 0.5) * 50 - (r < 0.12 ? 30 : 0)) ]);
  each(T.glowleaves, (x, y, r) => r < 0.22 ? [ [ 170, 255, 236 ], 255 ] : [ vary([ 40, 150, 140 ], (r - 0.5) * 40), 90 ]);
  const cap = (base, spot) => (x, y, r) => {
    const s = (x - 4) % 6 === 0 && (y - 3) % 5 === 0 || (x - 10) % 7 === 0 && (y - 9) % 6 === 0;
    return s ? [ spot, 255 ] : [ vary(base, (r - 0.5) * 30), 170 ];
  };
  each(T.glowcap, cap([ 170, 70, 220 ], [ 255, 210, 255 ]));
  each(T.bluecap, cap([ 60, 130, 230 ], [ 210, 245, 255 ]));
  each(T.stem, noisy([ 214, 204, 180 ], 24));
  each(T.moss, (x, y, r) => r < 0.18 ? [ [ 150, 255, 190 ], 230 ] : [ vary([ 52, 112, 74 ], (r - 0.5) * 36), 40 ]);
  each(T.water, (x, y, r) => [ vary([ 36, 72, 120 ], (r - 0.5) * 16) ]);
  each(T.planks, (x, y, r) => [ vary([ 150, 108, 66 ], (y % 4 === 0 ? -34 : 0) + ((x + (y >> 2) * 5) % 8 === 0 ? -24 : 0) + (r - 0.5) * 14) ]);
  each(T.cobble, (x, y, r) => {
    const edge = (x + (y >> 2) * 3) % 5 === 0 || y % 4 === 0;
    return [ vary([ 112, 110, 108 ], edge ? -36 : (r - 0.5) * 34) ];
  });
  each(T.lantern, (x, y) => {
    const frame = x < 2 || x > 13 || y < 2 || y > 13 || y === 7 || x === 7;
    return frame ? [ [ 48, 44, 42 ] ] : [ [ 255, 196 - Math.abs(y - 8) * 6, 110 ], 255 ];
  });
  each(T.path, noisy([ 128, 112, 86 ], 36));
  each(T.window, (x, y) => {
    const frame = x < 2 || x > 13 || y < 2 || y > 13 || x === 7 || x === 8 || y === 7 || y === 8;
    return frame ? [ [ 96, 66, 40 ] ] : [ [ 255, 186 - y * 3, 96 ], 235 ];
  });
  each(T.roof, (x, y, r) => [ vary([ 92, 56, 48 ], (y % 4 === 3 ? -40 : 0) + ((x + (y >> 2) * 2) % 4 === 0 ? -18 : 0) + (r - 0.5) * 16) ]);
  each(T.post, (x, y, r) => [ vary([ 64, 46, 32 ], (x % 5 === 0 ? -16 : 0) + (r - 0.5) * 14) ]);
  each(T.campfire, (x, y, r) => y < 10 ? (r < 0.5 ? [ [ 255, 150 + y * 6, 40 ], 255 ] : [ [ 255, 90, 20 ], 255 ]) : [ vary([ 70, 50, 34 ], (r - 0.5) * 20) ]);
  each(T.campfireTop, (x, y, r) => r < 0.6 ? [ [ 255, 170, 60 ], 255 ] : [ [ 90, 40, 20 ], 120 ]);
  each(T.sand, noisy([ 196, 182, 132 ], 26));
  return {pixels : img, width : W, height : Hh};
}

// ---- particles ----

// Drifting lights: fireflies among the trees, sparks and moths near the lamps. Each is x, y, z and a seed.
export function motes(w, info, count, rnd) {
  const {S} = w;
  const out = new Float32Array(count * 4);
  const glowing = [];
  for (let i = 0; i < w.blocks.length && glowing.length < 4000; i++)
    if (EMIT[w.blocks[i]]) glowing.push(i);
  for (let i = 0; i < count; i++) {
    let x;
    let y;
    let z;
    if (glowing.length && rnd() < 0.5) {
      const j = glowing[Math.floor(rnd() * glowing.length)];
      x = (j % S) + 0.5 + (rnd() - 0.5) * 5;
      z = (Math.floor(j / S) % S) + 0.5 + (rnd() - 0.5) * 5;
      y = Math.floor(j / (S * S)) + 0.5 + rnd() * 2;
    } else {
      x = rnd() * S;
      z = rnd() * S;
      const gx = Math.min(S - 1, Math.max(0, Math.floor(x)));
      const gz = Math.min(S - 1, Math.max(0, Math.floor(z)));
      y = info.ground[gz * S + gx] + 1.5 + rnd() * 5;
    }
    out.set([ x, y, z, rnd() * 1000 ], i * 4);
  }
  return out;
}

// Everything the renderer needs for one scene.
export function build(kind, quality, seed) {
  const q = QUALITY[quality] || QUALITY.balanced;
  const make = SCENES[kind];
  if (!make) throw new Error(`unknown scene ${kind}`);
  const w = new World(q.size, HEIGHT);
  const info = make(w, seed);
  const lit = light(w);
  const m = mesh(w, lit);
  const tex = atlas(seed);
  const particles = motes(w, info, q.particles, rng(seed ^ 0x5bd1e995));
  return {kind, quality, size : q.size, height : HEIGHT, scale : q.scale, orbit : info.orbit, centre : info.centre,
          solid : m.solid, water : m.water, atlas : tex, particles, world : w};
}
