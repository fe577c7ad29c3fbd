// The live night scenes behind the interface: a WebGL 2 renderer for the block world that scene-worker.js
// builds. The camera circles the scene slowly; under reduced motion it stands still and one frame is drawn.
// `FYScene` is what deck.js uses: a scene object per canvas, `ready` once the first frame is on screen.

const PALETTES = {
  glowwood : {
    zenith : [ 0.004, 0.010, 0.026 ],
    horizon : [ 0.022, 0.060, 0.075 ],
    fog : [ 0.012, 0.032, 0.042 ],
    moon : [ 0.16, 0.22, 0.34 ],
    ambient : [ 0.012, 0.018, 0.030 ],
    motes : [[ 0.75, 1.0, 0.35 ], [ 0.35, 1.0, 0.85 ]],
    flicker : 0.15,
    moonDir : [ -0.45, 0.42, -0.78 ],
  },
  lantern : {
    zenith : [ 0.008, 0.008, 0.034 ],
    horizon : [ 0.100, 0.048, 0.066 ],
    fog : [ 0.034, 0.024, 0.038 ],
    moon : [ 0.10, 0.12, 0.21 ],
    ambient : [ 0.018, 0.016, 0.028 ],
    motes : [[ 1.0, 0.55, 0.15 ], [ 1.0, 0.80, 0.40 ]],
    flicker : 1.0,
    moonDir : [ 0.55, 0.35, -0.75 ],
  },
};

const TERRAIN_VS = `#version 300 es
precision highp float;
layout(location = 0) in vec4 a_pos;
layout(location = 1) in vec4 a_tex;
layout(location = 2) in vec4 a_light;
uniform mat4 u_vp;
uniform float u_time;
uniform vec2 u_atlas;
out vec2 v_uv;
out vec3 v_block;
out float v_sky;
out float v_shade;
out vec3 v_world;
flat out float v_face;
flat out float v_low;
void main() {
  float face = mod(a_pos.w, 8.0);
  v_low = step(8.0, a_pos.w);
  vec3 p = a_pos.xyz;
  p.y -= v_low * (0.14 + 0.025 * sin(u_time * 0.9 + p.x * 0.8 + p.z * 0.6));
  vec2 cell = vec2(mod(a_tex.x, u_atlas.x), floor(a_tex.x / u_atlas.x));
  vec2 corner = vec2(mod(a_tex.y, 2.0), floor(a_tex.y / 2.0));
  v_uv = (cell * 16.0 + 0.5 + corner * 15.0) / (u_atlas * 16.0);
  v_block = a_light.rgb / 255.0;
  v_sky = a_light.a / 255.0;
  v_shade = a_tex.z / 3.0;
  v_world = p;
  v_face = face;
  gl_Position = u_vp * vec4(p, 1.0);
}`;

const TERRAIN_FS = `#version 300 es
precision highp float;
uniform sampler2D u_tex;
uniform vec3 u_eye;
uniform vec3 u_fog;
uniform float u_fogDensity;
uniform vec3 u_moon;
uniform vec3 u_ambient;
uniform vec3 u_horizon;
uniform float u_time;
uniform float u_flicker;
uniform float u_alpha;
in vec2 v_uv;
in vec3 v_block;
in float v_sky;
in float v_shade;
in vec3 v_world;
flat in float v_face;
flat in float v_low;
out vec4 o;
void main() {
  vec4 t = texture(u_tex, v_uv);
  vec3 albedo = pow(t.rgb, vec3(2.2));
  float facing = v_face < 1.5 ? 0.72 : v_face < 2.5 ? 1.0 : v_face < 3.5 ? 0.4 : 0.58;
  float ao = 0.3 + 0.7 * v_shade;
  vec3 moon = u_moon * v_sky * v_sky * facing;
  vec3 cell = floor(v_world * 0.25);
  float wave = sin(u_time * 7.1 + dot(cell, vec3(1.7, 3.1, 2.3))) * 0.6 + sin(u_time * 12.7 + cell.x * 5.0) * 0.4;
  vec3 lamp = pow(v_block, vec3(2.6)) * 1.9 * (1.0 + u_flicker * 0.09 * wave);
  vec3 col = albedo * (u_ambient + moon + lamp) * ao + albedo * t.a * 1.5;
  if (v_low > 0.5) {
    // Water: darker, with the sky's glow and the moon's sheen on it.
    vec3 view = normalize(v_world - u_eye);
    float fres = pow(1.0 - max(0.0, -view.y), 4.0);
    col = col * 0.6 + u_horizon * (0.4 + fres) + lamp * 0.25;
  }
  float d = length(v_world - u_eye) * u_fogDensity;
  col = mix(col, u_fog, 1.0 - exp(-d * d));
  col = col / (1.0 + col * 0.55);
  o = vec4(pow(col, vec3(1.0 / 2.2)), u_alpha);
}`;

const SKY_VS = `#version 300 es
out vec2 v_p;
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2)) * 2.0 - 1.0;
  v_p = p;
  gl_Position = vec4(p, 0.9999, 1.0);
}`;

const SKY_FS = `#version 300 es
precision highp float;
uniform vec3 u_right;
uniform vec3 u_up;
uniform vec3 u_fwd;
uniform vec2 u_half;
uniform vec3 u_zenith;
uniform vec3 u_horizon;
uniform vec3 u_moonDir;
uniform vec3 u_moon;
uniform float u_time;
in vec2 v_p;
out vec4 o;
float hash(vec3 p) {
  p = fract(p * 0.3183099 + 0.1);
  p *= 17.0;
  return fract(p.x * p.y * p.z * (p.x + p.y + p.z));
}
void main() {
  vec3 dir = normalize(u_fwd + u_right * v_p.x * u_half.x + u_up * v_p.y * u_half.y);
  float h = dir.y;
  vec3 col = mix(u_horizon, u_zenith, smoothstep(-0.08, 0.55, h));
  vec3 s = dir * 220.0;
  vec3 cell = floor(s);
  float r = hash(cell);
  if (r > 0.975 && h > 0.02) {
    float d = length(fract(s) - 0.5);
    float tw = 0.65 + 0.35 * sin(u_time * (1.0 + r * 3.0) + r * 40.0);
    col += vec3(0.85, 0.9, 1.0) * smoothstep(0.22, 0.0, d) * (r - 0.975) * 28.0 * tw * smoothstep(0.02, 0.3, h);
  }
  float m = dot(dir, normalize(u_moonDir));
  col += u_moon * 2.5 * smoothstep(0.99955, 0.99975, m);
  col += u_moon * 0.35 * pow(max(m, 0.0), 180.0) + u_moon * 0.12 * pow(max(m, 0.0), 12.0);
  col = col / (1.0 + col * 0.55);
  o = vec4(pow(col, vec3(1.0 / 2.2)), 1.0);
}`;

const MOTE_VS = `#version 300 es
layout(location = 0) in vec4 a_p;
uniform mat4 u_vp;
uniform vec3 u_eye;
uniform float u_time;
uniform float u_px;
uniform vec3 u_c1;
uniform vec3 u_c2;
out float v_a;
out vec3 v_col;
void main() {
  float s = a_p.w;
  vec3 p = a_p.xyz + vec3(sin(u_time * 0.31 + s) * 1.6, sin(u_time * 0.53 + s * 1.7) * 0.7,
                          cos(u_time * 0.27 + s * 2.3) * 1.6);
  float d = length(p - u_eye);
  float blink = 0.5 + 0.5 * sin(u_time * (1.1 + fract(s) * 2.2) + s * 5.0);
  v_a = (0.25 + 0.75 * blink * blink) * exp(-d * 0.02) * 1.6;
  v_col = mix(u_c1, u_c2, fract(s * 0.37));
  gl_PointSize = clamp(u_px * 0.1 / d, 2.0, 18.0);
  gl_Position = u_vp * vec4(p, 1.0);
}`;

const MOTE_FS = `#version 300 es
precision mediump float;
in float v_a;
in vec3 v_col;
out vec4 o;
void main() {
  float r = length(gl_PointCoord - 0.5);
  float a = smoothstep(0.5, 0.0, r);
  o = vec4(v_col * a * a * v_a, 1.0);
}`;

// ---- small matrix helpers (column-major, as GL reads them) ----

function perspective(fovy, aspect, near, far) {
  const f = 1 / Math.tan(fovy / 2);
  const nf = 1 / (near - far);
  return new Float32Array([ f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, (far + near) * nf, -1, 0, 0, 2 * far * near * nf, 0 ]);
}

const sub = (a, b) => [ a[0] - b[0], a[1] - b[1], a[2] - b[2] ];
const cross = (a, b) => [ a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0] ];
const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const norm = (a) => {
  const l = Math.hypot(a[0], a[1], a[2]) || 1;
  return [ a[0] / l, a[1] / l, a[2] / l ];
};

function view(eye, at) {
  const f = norm(sub(at, eye));
  const r = norm(cross(f, [ 0, 1, 0 ]));
  const u = cross(r, f);
  const m = new Float32Array([ r[0], u[0], -f[0], 0, r[1], u[1], -f[1], 0, r[2], u[2], -f[2], 0, -dot(r, eye), -dot(u, eye),
                               dot(f, eye), 1 ]);
  return {m, f, r, u};
}

function multiply(a, b) {
  const o = new Float32Array(16);
  for (let c = 0; c < 4; c++)
    for (let r = 0; r < 4; r++) {
      let s = 0;
      for (let k = 0; k < 4; k++) s += a[k * 4 + r] * b[c * 4 + k];
      o[c * 4 + r] = s;
    }
  return o;
}

// ---- GL plumbing ----

function program(gl, vs, fs) {
  const make = (type, src) => {
    const sh = gl.createShader(type);
    gl.shaderSource(sh, src);
    gl.compileShader(sh);
    if (!gl.getShaderParameter(sh, gl.COMPILE_STATUS) && !gl.isContextLost())
      throw new Error(`shader: ${gl.getShaderInfoLog(sh)}`);
    return sh;
  };
  const p = gl.createProgram();
  gl.attachShader(p, make(gl.VERTEX_SHADER, vs));
  gl.attachShader(p, make(gl.FRAGMENT_SHADER, fs));
  gl.linkProgram(p);
  if (!gl.getProgramParameter(p, gl.LINK_STATUS) && !gl.isContextLost())
    throw new Error(`program: ${gl.getProgramInfoLog(p)}`);
  const uniforms = {};
  const n = gl.getProgramParameter(p, gl.ACTIVE_UNIFORMS) || 0;
  for (let i = 0; i < n; i++) {
    const info = gl.getActiveUniform(p, i);
    uniforms[info.name] = gl.getUniformLocation(p, info.name);
  }
  return {p, u : uniforms};
}

function meshVAO(gl, part) {
  const vao = gl.createVertexArray();
  gl.bindVertexArray(vao);
  const vb = gl.createBuffer();
  gl.bindBuffer(gl.ARRAY_BUFFER, vb);
  gl.bufferData(gl.ARRAY_BUFFER, part.vertices, gl.STATIC_DRAW);
  for (let i = 0; i < 3; i++) {
    gl.enableVertexAttribArray(i);
    gl.vertexAttribPointer(i, 4, gl.UNSIGNED_BYTE, false, 12, i * 4);
  }
  const ib = gl.createBuffer();
  gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, ib);
  gl.bufferData(gl.ELEMENT_ARRAY_BUFFER, part.indices, gl.STATIC_DRAW);
  gl.bindVertexArray(null);
  return {vao, buffers : [ vb, ib ], count : part.indices.length};
}

// ---- the scene ----

const TURN_SECONDS = 300;

export class Scene {
  // kind: "glowwood" or "lantern"; quality: "low" … "ultra"; seed: the world's seed.
  constructor(canvas, {kind, quality, seed, still = false, worker = 'scene-worker.js'}) {
    this.canvas = canvas;
    this.kind = kind;
    this.pal = PALETTES[kind] || PALETTES.glowwood;
    this.still = still;
    this.paused = false;
    this.raf = 0;
    this.gone = false;
    this.frames = 0;
    this.t0 = performance.now();
    this.info = null;
    this.onerror = null;
    this.ready = new Promise((resolve, reject) => {
      this.resolve = resolve;
      this.reject = reject;
    });
    this.ready.catch(() => {});
    this.tick = this.tick.bind(this);
    this.resize = this.resize.bind(this);
    try {
      const gl = canvas.getContext('webgl2', {antialias : false, alpha : false, depth : true, powerPreference : 'low-power'});
      if (!gl) throw new Error('WebGL 2 is not available');
      this.gl = gl;
      canvas.addEventListener('webglcontextlost', (e) => {
        e.preventDefault();
        this.fail(new Error('the graphics context was lost'));
      });
      this.terrain = program(gl, TERRAIN_VS, TERRAIN_FS);
      this.sky = program(gl, SKY_VS, SKY_FS);
      this.motes = program(gl, MOTE_VS, MOTE_FS);
      this.skyVAO = gl.createVertexArray();
      this.worker = new Worker(worker, {type : 'module'});
      this.worker.onmessage = (e) => this.take(e.data);
      this.worker.onerror = (e) => {
        e.preventDefault?.();
        this.fail(new Error(e.message || 'the scene could not be built'));
      };
      this.worker.postMessage({kind, quality, seed});
    } catch (e) {
      queueMicrotask(() => this.fail(e));
    }
  }

  fail(err) {
    if (this.gone) return;
    this.destroy();
    this.error = err;
    this.reject(err);
    this.onerror?.(err);
  }

  take(msg) {
    if (this.gone) return;
    this.worker?.terminate();
    this.worker = null;
    if (!msg?.ok) return this.fail(new Error(msg?.error || 'the scene could not be built'));
    try {
      const gl = this.gl;
      this.info = msg;
      this.solid = meshVAO(gl, msg.solid);
      this.water = meshVAO(gl, msg.water);
      this.tex = gl.createTexture();
      gl.bindTexture(gl.TEXTURE_2D, this.tex);
      gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, msg.atlas.width, msg.atlas.height, 0, gl.RGBA, gl.UNSIGNED_BYTE,
                    msg.atlas.pixels);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
      this.moteVAO = gl.createVertexArray();
      gl.bindVertexArray(this.moteVAO);
      this.moteBuf = gl.createBuffer();
      gl.bindBuffer(gl.ARRAY_BUFFER, this.moteBuf);
      gl.bufferData(gl.ARRAY_BUFFER, msg.particles, gl.STATIC_DRAW);
      gl.enableVertexAttribArray(0);
      gl.vertexAttribPointer(0, 4, gl.FLOAT, false, 16, 0);
      gl.bindVertexArray(null);
      this.moteCount = msg.particles.length / 4;
      addEventListener('resize', this.resize);
      this.resize();
      this.draw(this.clock());
      if (gl.isContextLost()) throw new Error('the graphics context was lost');
      this.resolve(this.stats());
      this.start();
    } catch (e) {
      this.fail(e);
    }
  }

  // Seconds of scene time; a still scene always shows the same moment.
  clock() { return this.still ? 40 : (performance.now() - this.t0) / 1000; }

  resize() {
    if (this.gone || !this.info) return;
    // Ultra draws above the screen's resolution on ordinary screens, never beyond twice it.
    const ratio = Math.min(2, (devicePixelRatio || 1) * this.info.scale);
    const w = Math.max(1, Math.round(this.canvas.clientWidth * ratio || innerWidth * ratio));
    const h = Math.max(1, Math.round(this.canvas.clientHeight * ratio || innerHeight * ratio));
    if (this.canvas.width !== w || this.canvas.height !== h) {
      this.canvas.width = w;
      this.canvas.height = h;
    }
    if (!this.raf) this.draw(this.clock());
  }

  camera(t) {
    const {orbit, centre} = this.info;
    const a = (t / TURN_SECONDS) * Math.PI * 2 + 0.12;
    const eye = [ centre[0] + Math.cos(a) * orbit.radius, orbit.height + Math.sin(t * 0.21) * 0.35,
                  centre[2] + Math.sin(a) * orbit.radius ];
    const at = [ centre[0], orbit.lookY, centre[2] ];
    return {eye, at};
  }

  draw(t) {
    const gl = this.gl;
    if (!gl || gl.isContextLost()) return;
    const W = this.canvas.width;
    const H = this.canvas.height;
    gl.viewport(0, 0, W, H);
    const {eye, at} = this.camera(t);
    const fov = (55 * Math.PI) / 180;
    const aspect = W / H;
    const v = view(eye, at);
    const far = this.info.size * 2.5;
    const vp = multiply(perspective(fov, aspect, 0.1, far), v.m);
    const pal = this.pal;
    const fogDensity = 1 / (this.info.orbit.radius * 1.9);

    gl.disable(gl.BLEND);
    gl.enable(gl.DEPTH_TEST);
    gl.depthMask(true);
    gl.clearColor(pal.fog[0], pal.fog[1], pal.fog[2], 1);
    gl.clear(gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT);

    // The world, solid first.
    const T = this.terrain;
    gl.useProgram(T.p);
    gl.enable(gl.CULL_FACE);
    gl.uniformMatrix4fv(T.u.u_vp, false, vp);
    gl.uniform1f(T.u.u_time, t);
    gl.uniform2f(T.u.u_atlas, 8, 4);
    gl.uniform3fv(T.u.u_eye, eye);
    gl.uniform3fv(T.u.u_fog, pal.fog);
    gl.uniform1f(T.u.u_fogDensity, fogDensity);
    gl.uniform3fv(T.u.u_moon, pal.moon);
    gl.uniform3fv(T.u.u_ambient, pal.ambient);
    gl.uniform3fv(T.u.u_horizon, pal.horizon);
    gl.uniform1f(T.u.u_flicker, pal.flicker);
    gl.uniform1f(T.u.u_alpha, 1);
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, this.tex);
    gl.uniform1i(T.u.u_tex, 0);
    gl.bindVertexArray(this.solid.vao);
    gl.drawElements(gl.TRIANGLES, this.solid.count, gl.UNSIGNED_INT, 0);

    // The sky behind everything, drawn where nothing else is.
    const S = this.sky;
    gl.useProgram(S.p);
    gl.depthFunc(gl.LEQUAL);
    const th = Math.tan(fov / 2);
    gl.uniform3fv(S.u.u_right, v.r);
    gl.uniform3fv(S.u.u_up, v.u);
    gl.uniform3fv(S.u.u_fwd, v.f);
    gl.uniform2f(S.u.u_half, th * aspect, th);
    gl.uniform3fv(S.u.u_zenith, pal.zenith);
    gl.uniform3fv(S.u.u_horizon, pal.horizon);
    gl.uniform3fv(S.u.u_moonDir, pal.moonDir);
    gl.uniform3fv(S.u.u_moon, pal.moon);
    gl.uniform1f(S.u.u_time, t);
    gl.bindVertexArray(this.skyVAO);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
    gl.depthFunc(gl.LESS);

    // Water, see-through, then the drifting lights added on top.
    gl.enable(gl.BLEND);
    if (this.water.count) {
      gl.useProgram(T.p);
      gl.blendFunc(gl.SRC_ALPHA, gl.ONE_MINUS_SRC_ALPHA);
      gl.uniform1f(T.u.u_alpha, 0.78);
      gl.bindVertexArray(this.water.vao);
      gl.drawElements(gl.TRIANGLES, this.water.count, gl.UNSIGNED_INT, 0);
    }
    if (this.moteCount) {
      const M = this.motes;
      gl.useProgram(M.p);
      gl.blendFunc(gl.ONE, gl.ONE);
      gl.depthMask(false);
      gl.uniformMatrix4fv(M.u.u_vp, false, vp);
      gl.uniform3fv(M.u.u_eye, eye);
      gl.uniform1f(M.u.u_time, t);
      gl.uniform1f(M.u.u_px, H);
      gl.uniform3fv(M.u.u_c1, pal.motes[0]);
      gl.uniform3fv(M.u.u_c2, pal.motes[1]);
      gl.bindVertexArray(this.moteVAO);
      gl.drawArrays(gl.POINTS, 0, this.moteCount);
      gl.depthMask(true);
    }
    gl.bindVertexArray(null);
    this.frames++;
  }

  tick(now) {
    this.raf = 0;
    if (this.gone || this.paused || this.still) return;
    // The lighter qualities draw at most 30 frames a second: a backdrop should not cost a game's worth of power.
    const every = this.info.quality === 'low' || this.info.quality === 'balanced' ? 1000 / 30 - 2 : 0;
    if (!this.last || now - this.last >= every) {
      this.last = now;
      this.draw(this.clock());
    }
    this.raf = requestAnimationFrame(this.tick);
  }

  start() {
    if (!this.raf && !this.paused && !this.still && !this.gone && this.info) this.raf = requestAnimationFrame(this.tick);
  }

  // Paused while the game runs or the window is hidden; the last frame stays on screen.
  pause(on) {
    this.paused = !!on;
    if (on && this.raf) {
      cancelAnimationFrame(this.raf);
      this.raf = 0;
    }
    this.start();
  }

  // Reduced motion: one still frame.
  setStill(on) {
    if (this.still === !!on) return;
    this.still = !!on;
    if (this.info) this.draw(this.clock());
    this.start();
  }

  stats() {
    return {
      kind : this.kind,
      quality : this.info?.quality,
      faces : (this.info?.solid.faces || 0) + (this.info?.water.faces || 0),
      buildMs : this.info?.buildMs,
      frames : this.frames,
      width : this.canvas.width,
      height : this.canvas.height,
    };
  }

  // Draws a frame and reads a grid of its pixels back: the mean brightness and how much it varies, so a test
  // can tell a picture from an empty screen.
  sample() {
    const gl = this.gl;
    if (!this.info || !gl) return null;
    this.draw(this.clock());
    const W = this.canvas.width;
    const H = this.canvas.height;
    const px = new Uint8Array(W * H * 4);
    gl.readPixels(0, 0, W, H, gl.RGBA, gl.UNSIGNED_BYTE, px);
    let sum = 0;
    let sq = 0;
    let n = 0;
    const step = Math.max(1, Math.floor(Math.min(W, H) / 48));
    for (let y = 0; y < H; y += step)
      for (let x = 0; x < W; x += step) {
        const o = (y * W + x) * 4;
        const l = 0.2126 * px[o] + 0.7152 * px[o + 1] + 0.0722 * px[o + 2];
        sum += l;
        sq += l * l;
        n++;
      }
    const mean = sum / n;
    return {mean, spread : Math.sqrt(Math.max(0, sq / n - mean * mean))};
  }

  destroy() {
    if (this.gone) return;
    this.gone = true;
    if (this.raf) cancelAnimationFrame(this.raf);
    this.raf = 0;
    removeEventListener('resize', this.resize);
    this.worker?.terminate();
    this.worker = null;
    const gl = this.gl;
    if (gl && !gl.isContextLost()) {
      for (const m of [ this.solid, this.water ])
        if (m) {
          gl.deleteVertexArray(m.vao);
          for (const b of m.buffers) gl.deleteBuffer(b);
        }
      if (this.moteVAO) gl.deleteVertexArray(this.moteVAO);
      if (this.moteBuf) gl.deleteBuffer(this.moteBuf);
      if (this.tex) gl.deleteTexture(this.tex);
      for (const p of [ this.terrain, this.sky, this.motes ])
        if (p) gl.deleteProgram(p.p);
      gl.getExtension('WEBGL_lose_context')?.loseContext();
    }
    this.gl = null;
  }
}

window.FYScene = Scene;
