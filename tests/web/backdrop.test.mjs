// The backdrop's choices and the block world behind the live scenes, without a browser: which scene and
// quality the settings give, which faces are drawn and which way they face, how light spreads, and that the
// finished scenes leave the camera's path clear.
import assert from 'node:assert/strict';
import {createHash} from 'node:crypto';
import {describe, test} from 'node:test';

import {localDay, pickQuality, pickScene} from '../../web/lib/backdrop.js';
import {atlas, ATLAS, B, build, FACES, isSolid, light, mesh, QUALITY, STRIDE, World} from '../../web/lib/voxel.js';

describe('choosing the backdrop', () => {
  test('scene and quality from the settings', () => {
    const day = new Date(2026, 11, 16, 12);
    const next = new Date(2026, 11, 17, 0, 0, 1);
    const cases = [
      [ {}, day, 'embers' ],
      [ {scene : 'auto'}, day, 'embers' ],
      [ {scene : 'off'}, day, 'still' ],
      [ {scene : 'glowwood'}, day, 'glowwood' ],
      [ {scene : 'lantern'}, day, 'lantern' ],
      [ {scene : 'something-new'}, day, 'embers' ],
    ];
    for (const [settings, date, want] of cases) assert.equal(pickScene(settings, date), want, JSON.stringify(settings));
    // "daily" alternates at local midnight, and stays the same through a day.
    const a = pickScene({scene : 'daily'}, day);
    assert.ok([ 'glowwood', 'lantern' ].includes(a));
    assert.equal(pickScene({scene : 'daily'}, new Date(2026, 11, 16, 23, 59, 59)), a);
    assert.notEqual(pickScene({scene : 'daily'}, next), a);
    assert.equal(localDay(next) - localDay(day), 1);

    const q = [
      [ {lite : true, sceneQuality : 'ultra'}, 16, 'low' ],
      [ {sceneQuality : 'auto'}, 4, 'balanced' ],
      [ {}, 2, 'balanced' ],
      [ {}, 8, 'high' ],
      [ {}, undefined, 'balanced' ],
      [ {sceneQuality : 'ultra'}, 2, 'ultra' ],
      [ {sceneQuality : 'low'}, 32, 'low' ],
      [ {sceneQuality : 'bogus'}, 12, 'high' ],
    ];
    for (const [settings, threads, want] of q)
      assert.equal(pickQuality(settings, threads), want, `${JSON.stringify(settings)} ${threads}`);
  });
});

// Decodes the packed faces back into corners: position, face number, tile, texture corner, shade, light.
function faces(part) {
  const out = [];
  const v = part.vertices;
  for (let f = 0; f < part.faces; f++) {
    const corners = [];
    for (let c = 0; c < 4; c++) {
      const o = (f * 4 + c) * STRIDE;
      corners.push({p : [ v[o], v[o + 1], v[o + 2] ], face : v[o + 3] & 7, low : !!(v[o + 3] & 8), tile : v[o + 4],
                    uv : v[o + 5], shade : v[o + 6], light : [ ...v.subarray(o + 8, o + 12) ]});
    }
    out.push(corners);
  }
  return out;
}

function worldOf(size, height, blocks) {
  const w = new World(size, height);
  for (const [x, y, z, b] of blocks) w.set(x, y, z, b);
  return w;
}

describe('the mesh', () => {
  test('only faces that can be seen are drawn', () => {
    const cube = [];
    for (let y = 1; y <= 3; y++)
      for (let z = 1; z <= 3; z++)
        for (let x = 1; x <= 3; x++) cube.push([ x, y, z, B.stone ]);
    const cases = [
      [ 'one block in the air', [[ 2, 2, 2, B.stone ]], 6, 0 ],
      [ 'two blocks side by side', [[ 2, 2, 2, B.stone ], [ 3, 2, 2, B.dirt ]], 10, 0 ],
      [ 'a solid 3×3×3 cube', cube, 54, 0 ],
      [ 'a block on the world floor has no bottom', [[ 2, 0, 2, B.stone ]], 5, 0 ],
      [ 'water shows its top only, and the stone under it its face', [[ 2, 2, 2, B.water ], [ 2, 1, 2, B.stone ]], 6, 1 ],
      [ 'water under water shows nothing', [[ 2, 2, 2, B.water ], [ 2, 3, 2, B.water ]], 0, 1 ],
      [ 'nothing at all', [], 0, 0 ],
    ];
    for (const [name, blocks, solid, water] of cases) {
      const w = worldOf(6, 6, blocks);
      const m = mesh(w, light(w));
      assert.equal(m.solid.faces, solid, name);
      assert.equal(m.water.faces, water, name);
      assert.equal(m.solid.indices.length, solid * 6, name);
    }
  });

  test('every face points out of its block, and its triangles wind the same way', () => {
    const w = worldOf(4, 4, [[ 1, 1, 1, B.grass ]]);
    const m = mesh(w, light(w));
    const seen = new Set();
    const verts = faces(m.solid);
    for (const corners of verts) {
      const face = corners[0].face;
      seen.add(face);
      const n = FACES[face].n;
      // The face lies on the block's side that its normal names.
      for (const c of corners)
        for (let k = 0; k < 3; k++)
          if (n[k]) assert.equal(c.p[k], 1 + (n[k] > 0 ? 1 : 0), `face ${face} on its side`);
    }
    assert.equal(seen.size, 6);
    // Both triangles of each quad face outwards (counter-clockwise seen from outside).
    const idx = m.solid.indices;
    for (let t = 0; t < idx.length; t += 3) {
      const [a, b, c] = [ idx[t], idx[t + 1], idx[t + 2] ].map((i) => {
        const o = i * STRIDE;
        return [ m.solid.vertices[o], m.solid.vertices[o + 1], m.solid.vertices[o + 2] ];
      });
      const face = m.solid.vertices[idx[t] * STRIDE + 3] & 7;
      const e1 = [ b[0] - a[0], b[1] - a[1], b[2] - a[2] ];
      const e2 = [ c[0] - a[0], c[1] - a[1], c[2] - a[2] ];
      const cr = [ e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0] ];
      const n = FACES[face].n;
      assert.ok(cr[0] * n[0] + cr[1] * n[1] + cr[2] * n[2] > 0, `triangle ${t / 3} of face ${face} faces out`);
    }
    // The grass keeps its sides upright: the texture's top row is at the block's top.
    for (const corners of verts) {
      if (corners[0].face === 2 || corners[0].face === 3) continue;
      for (const c of corners) assert.equal(c.uv >> 1, c.p[1] === 2 ? 0 : 1, 'side texture upright');
    }
  });

  test('corners crowded by blocks are shaded; open ones are not', () => {
    // A floor with one block standing on it: the floor's corners at the block's foot are darker.
    const blocks = [];
    for (let z = 0; z < 5; z++)
      for (let x = 0; x < 5; x++) blocks.push([ x, 0, z, B.stone ]);
    blocks.push([ 2, 1, 2, B.stone ]);
    const w = worldOf(5, 4, blocks);
    const tops = faces(mesh(w, light(w)).solid).filter((c) => c[0].face === 2 && c[0].p[1] === 1);
    const at = (x, z) => tops.flatMap((c) => c).filter((c) => c.p[0] === x && c.p[2] === z).map((c) => c.shade);
    assert.deepEqual([ ...new Set(at(0, 0)) ], [ 3 ], 'far corner open');
    assert.ok(at(2, 2).every((s) => s < 3), 'corner at the block foot shaded');
  });
});

describe('light', () => {
  test('a lamp in a closed room lights it step by step and nothing outside', () => {
    const blocks = [];
    // A 7×5×7 stone shell, hollow inside, with a lantern in the middle of the floor's air.
    for (let y = 0; y < 5; y++)
      for (let z = 0; z < 7; z++)
        for (let x = 0; x < 7; x++) {
          const shell = x === 0 || z === 0 || y === 0 || x === 6 || z === 6 || y === 4;
          if (shell) blocks.push([ x, y, z, B.stone ]);
        }
    blocks.push([ 3, 1, 3, B.lantern ]);
    const w = worldOf(9, 8, blocks);
    const lit = light(w);
    const at = (x, y, z, ch = 'r') => lit[ch][w.index(x, y, z)];
    assert.equal(at(3, 1, 3), 15);
    assert.equal(at(4, 1, 3), 14);
    assert.equal(at(5, 1, 3), 13);
    assert.equal(at(5, 3, 5), 15 - (2 + 2 + 2));
    assert.equal(at(4, 1, 3, 'b'), 3); // the lantern's blue is weak: 4 at the lamp
    assert.equal(at(3, 2, 3, 'sky'), 0, 'no moonlight inside');
    assert.equal(at(7, 1, 3), 0, 'nothing through the wall');
    assert.equal(at(8, 6, 8, 'sky'), 15, 'open air outside');
    assert.equal(at(3, 6, 3, 'sky'), 15, 'above the roof');
  });

  test('water dims light twice as fast; moonlight reaches under an overhang', () => {
    const blocks = [[ 1, 1, 1, B.campfire ]];
    for (let x = 2; x < 6; x++) blocks.push([ x, 1, 1, B.water ]);
    const w = worldOf(8, 4, blocks);
    const lit = light(w);
    assert.equal(lit.r[w.index(2, 1, 1)], 13);
    assert.equal(lit.r[w.index(3, 1, 1)], 11);

    const roof = [];
    for (let x = 0; x < 4; x++)
      for (let z = 0; z < 8; z++) roof.push([ x, 3, z, B.stone ]);
    const w2 = worldOf(8, 5, roof);
    const l2 = light(w2);
    assert.equal(l2.sky[w2.index(5, 1, 4)], 15);
    assert.equal(l2.sky[w2.index(3, 1, 4)], 14, 'one step in under the edge');
    assert.equal(l2.sky[w2.index(0, 1, 4)], 11, 'four steps in');
  });
});

describe('the scenes', () => {
  for (const kind of [ 'glowwood', 'lantern' ]) {
    test(`${kind}: the same seed gives the same world; every quality leaves the camera's path clear`, () => {
      const digest = (s) => createHash('sha256').update(s.solid.vertices).update(s.solid.indices).update(s.water.vertices).digest('hex');
      assert.equal(digest(build(kind, 'low', 11)), digest(build(kind, 'low', 11)));
      assert.notEqual(digest(build(kind, 'low', 11)), digest(build(kind, 'low', 12)));
      for (const quality of Object.keys(QUALITY)) {
        const s = build(kind, quality, 20261);
        const w = s.world;
        assert.equal(s.size, QUALITY[quality].size);
        assert.ok(s.solid.faces > 1000, `${quality}: a world to look at`);
        let glowing = 0;
        for (const b of w.blocks) if ([ B.lantern, B.glowleaves, B.glowcap, B.bluecap, B.window, B.campfire ].includes(b)) glowing++;
        assert.ok(glowing > 10, `${quality}: lights in the night`);
        // The camera circles at its height; nothing solid within a block and a half of it, all the way round.
        const {orbit, centre} = s;
        assert.ok(orbit.radius + 2 < s.size / 2 + 2, `${quality}: the ring stays in the world`);
        for (let a = 0; a < 360; a += 1) {
          const ex = centre[0] + Math.cos((a * Math.PI) / 180) * orbit.radius;
          const ez = centre[2] + Math.sin((a * Math.PI) / 180) * orbit.radius;
          for (let dy = -1; dy <= 1; dy++)
            for (let dz = -1; dz <= 1; dz++)
              for (let dx = -1; dx <= 1; dx++) {
                const b = w.get(Math.floor(ex + dx * 1.5), Math.floor(orbit.height + dy * 1.5), Math.floor(ez + dz * 1.5));
                assert.ok(!isSolid(b), `${quality}: the camera at ${a}° meets block ${b}`);
              }
        }
        // Positions are written as bytes.
        assert.ok(s.size <= 255 && s.height <= 255);
      }
    });
  }

  test('the texture atlas: every tile drawn, only lamps and glowing things glow', () => {
    const {pixels, width, height} = atlas(3);
    assert.equal(width, ATLAS.cols * ATLAS.tile);
    assert.equal(height, ATLAS.rows * ATLAS.tile);
    const tileAlpha = (t) => {
      let max = 0;
      let any = 0;
      for (let y = 0; y < ATLAS.tile; y++)
        for (let x = 0; x < ATLAS.tile; x++) {
          const o = (((Math.floor(t / ATLAS.cols) * ATLAS.tile + y) * width) + (t % ATLAS.cols) * ATLAS.tile + x) * 4;
          max = Math.max(max, pixels[o + 3]);
          any += pixels[o] + pixels[o + 1] + pixels[o + 2];
        }
      return {max, any};
    };
    // A block's tile, through the same lookup the mesh uses (the first face of a lone block).
    const lit = (b) => {
      const w = worldOf(3, 3, [[ 1, 1, 1, b ]]);
      return tileAlpha(mesh(w, light(w)).solid.vertices[4]);
    };
    for (const b of [ B.lantern, B.window, B.glowleaves, B.glowcap, B.campfire ]) assert.ok(lit(b).max > 200, `block ${b} glows`);
    for (const b of [ B.stone, B.dirt, B.planks, B.leaves, B.roof ]) {
      assert.equal(lit(b).max, 0, `block ${b} does not glow`);
      assert.ok(lit(b).any > 0, `block ${b} is drawn`);
    }
  });
});
