// Median build time of each live background per quality, with the faces and bytes handed to the renderer.
import {build, QUALITY} from '../web/lib/voxel.js';

const rounds = Number(process.argv[2] || 5);
const median = (xs) => xs.sort((a, b) => a - b)[xs.length >> 1];
console.log('scene     quality    build ms   faces    vertex+index bytes');
for (const kind of [ 'glowwood', 'lantern' ])
  for (const quality of Object.keys(QUALITY)) {
    const times = [];
    let s;
    for (let i = 0; i < rounds; i++) {
      const t = performance.now();
      s = build(kind, quality, 20261);
      times.push(performance.now() - t);
    }
    const bytes = s.solid.vertices.byteLength + s.solid.indices.byteLength + s.water.vertices.byteLength +
                  s.water.indices.byteLength;
    console.log(`${kind.padEnd(10)}${quality.padEnd(11)}${median(times).toFixed(0).padStart(8)}` +
                `${String(s.solid.faces + s.water.faces).padStart(8)}${String(bytes).padStart(14)}`);
  }
