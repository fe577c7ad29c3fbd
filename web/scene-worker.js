// Builds a night scene off the page's thread: the block world, its light, the mesh and the textures. The
// buffers are handed over, not copied.
import {build} from './lib/voxel.js';

self.onmessage = (e) => {
  const {kind, quality, seed} = e.data || {};
  try {
    const t0 = performance.now();
    const s = build(kind, quality, seed >>> 0);
    const msg = {
      ok : true,
      kind : s.kind,
      quality : s.quality,
      size : s.size,
      height : s.height,
      scale : s.scale,
      orbit : s.orbit,
      centre : s.centre,
      solid : s.solid,
      water : s.water,
      atlas : s.atlas,
      particles : s.particles,
      buildMs : Math.round(performance.now() - t0),
    };
    self.postMessage(msg, [
      s.solid.vertices.buffer, s.solid.indices.buffer, s.water.vertices.buffer, s.water.indices.buffer,
      s.atlas.pixels.buffer, s.particles.buffer
    ]);
  } catch (err) {
    self.postMessage({ok : false, error : String(err?.message || err)});
  }
};
