// The studio's WebGL2 renderer: several point lights, bloom of glowing
// surfaces, a mirror floor and MSAA. Meshes come from the geometry kit
// (studio-geo.js) with colour and material baked into every vertex.
import { m4 } from './studio-geo.js';

const VS = `#version 300 es
layout(location=0) in vec3 a_pos;
layout(location=1) in vec3 a_nrm;
layout(location=2) in vec4 a_m0;
layout(location=3) in vec4 a_m1;
layout(location=4) in vec2 a_uv;
uniform mat4 u_vp, u_model;
uniform mat3 u_nmat;
out vec3 v_w; out vec3 v_n; out vec4 v_m0; out vec4 v_m1; out vec2 v_uv;
void main() {
  vec4 w = u_model * vec4(a_pos, 1.0);
  v_w = w.xyz; v_n = u_nmat * a_nrm; v_m0 = a_m0; v_m1 = a_m1; v_uv = a_uv;
  gl_Position = u_vp * w;
}`;

// u_pass: 0 opaque, 1 transparent, 2 unlit, 3 blended floor over its reflection.
const FS = `#version 300 es
precision highp float;
in vec3 v_w; in vec3 v_n; in vec4 v_m0; in vec4 v_m1; in vec2 v_uv;
uniform vec3 u_eye, u_ambUp, u_ambDn, u_sunDir, u_sunCol;
uniform vec4 u_lp[8];
uniform vec3 u_lc[8];
uniform int u_nl, u_pass;
uniform sampler2D u_tex;
uniform bool u_hasTex, u_noA, u_back, u_a2c;
uniform float u_em, u_sel;
uniform vec4 u_tint;
layout(location=0) out vec4 o_col;
layout(location=1) out vec4 o_glow;
void main() {
  vec3 V = normalize(u_eye - v_w);
  vec3 N = normalize(v_n);
  if (dot(N, V) < 0.0) { if (u_back) discard; N = -N; }
  vec4 t = u_hasTex ? texture(u_tex, v_uv) : vec4(1.0);
  vec3 col = v_m0.rgb * t.rgb * u_tint.rgb;
  float a = v_m1.b * (u_noA ? 1.0 : t.a) * u_tint.a;
  if (u_pass == 2) { if (a < 0.01) discard; o_col = vec4(col, a); o_glow = vec4(0.0); return; }
  if (u_pass == 0) { if (a < (u_a2c ? 0.02 : 0.5)) discard; }
  else if (u_pass == 1) { if (a < 0.01 || a >= 0.99) discard; }
  vec3 alb = pow(col, vec3(2.2));
  float metal = v_m1.r, rough = max(0.04, v_m1.g), em = v_m0.a + u_em;
  vec3 diff = alb * (1.0 - 0.75 * metal);
  vec3 lit = diff * mix(u_ambDn, u_ambUp, N.y * 0.5 + 0.5) + diff * u_sunCol * max(dot(N, u_sunDir), 0.0);
  float shin = mix(6.0, 220.0, pow(1.0 - rough, 1.5));
  float ks = (1.0 - rough) * (0.25 + 0.75 * metal);
  vec3 spc = mix(vec3(1.0), alb, metal);
  for (int i = 0; i < 8; i++) {
    if (i >= u_nl) break;
    vec3 d = u_lp[i].xyz - v_w;
    float d2 = dot(d, d), r = u_lp[i].w;
    float att = clamp(1.0 - d2 / (r * r), 0.0, 1.0);
    att *= att;
    vec3 L = d * inversesqrt(max(d2, 1e-6));
    float nl = max(dot(N, L), 0.0);
    float s = pow(max(dot(N, normalize(L + V)), 0.0), shin) * ks;
    lit += u_lc[i] * att * (diff * nl + spc * s * nl);
  }
  float F = pow(1.0 - max(dot(N, V), 0.0), 4.0);
  vec3 R = reflect(-V, N);
  vec3 env = mix(1.4 * u_ambDn, 2.2 * u_ambUp, R.y * 0.5 + 0.5);
  lit += env * mix(vec3(0.03), alb, metal) * (1.0 - rough) * (0.5 + 2.0 * F) * (0.4 + metal);
  lit += alb * em * 1.4;
  lit += vec3(0.10, 0.45, 0.65) * u_sel * (0.25 + F);
  float outA = (u_pass == 0 && !u_a2c) ? 1.0 : a;
  o_col = vec4(pow(max(lit, 0.0), vec3(1.0 / 2.2)), outA);
  o_glow = vec4(alb * em, outA);
}`;

const QUAD_VS = `#version 300 es
layout(location=0) in vec2 a_p;
out vec2 v_uv;
void main() { v_uv = a_p * 0.5 + 0.5; gl_Position = vec4(a_p, 0.0, 1.0); }`;

// Nine-tap Gaussian along u_dir (in texels of the source).
const BLUR_FS = `#version 300 es
precision highp float;
in vec2 v_uv;
uniform sampler2D u_src;
uniform vec2 u_dir;
out vec4 o;
void main() {
  float w[5] = float[5](0.2270270, 0.1945946, 0.1216216, 0.0540541, 0.0162162);
  vec3 c = texture(u_src, v_uv).rgb * w[0];
  for (int i = 1; i < 5; i++) {
    c += texture(u_src, v_uv + u_dir * float(i)).rgb * w[i];
    c += texture(u_src, v_uv - u_dir * float(i)).rgb * w[i];
  }
  o = vec4(c, 1.0);
}`;

const COMP_FS = `#version 300 es
precision highp float;
in vec2 v_uv;
uniform sampler2D u_scene, u_blur;
uniform float u_bloom;
out vec4 o;
void main() {
  vec2 d = v_uv - 0.5;
  vec3 c = texture(u_scene, v_uv).rgb + texture(u_blur, v_uv).rgb * u_bloom;
  o = vec4(c * (1.0 - 0.45 * dot(d, d)), 1.0);
}`;

function compile(gl, vs, fs) {
  const p = gl.createProgram();
  for (const [type, src] of [[gl.VERTEX_SHADER, vs], [gl.FRAGMENT_SHADER, fs]]) {
    const s = gl.createShader(type);
    gl.shaderSource(s, src);
    gl.compileShader(s);
    if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(s));
    gl.attachShader(p, s);
  }
  gl.linkProgram(p);
  if (!gl.getProgramParameter(p, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(p));
  const u = {};
  const n = gl.getProgramParameter(p, gl.ACTIVE_UNIFORMS);
  for (let i = 0; i < n; i++) {
    const name = gl.getActiveUniform(p, i).name.replace(/\[0\]$/, '');
    u[name] = gl.getUniformLocation(p, name);
  }
  return { p, u };
}

/** Normal matrix of a model matrix: the inverse transpose of its upper 3×3. */
function normalMatrix(m) {
  const inv = m4.inverse(m);
  return [inv[0], inv[4], inv[8], inv[1], inv[5], inv[9], inv[2], inv[6], inv[10]];
}

const MIRROR = m4.trs(0, 0, 0, 0, 0, 0, 1, -1, 1);

class Engine {
  /** Throws when the canvas offers no WebGL2. */
  constructor(canvas) {
    const gl = canvas.getContext('webgl2', { antialias: false, alpha: false, preserveDrawingBuffer: true });
    if (!gl) throw new Error('WebGL2 wird von diesem Fenster nicht unterstützt.');
    this.canvas = canvas;
    this.gl = gl;
    this.main = compile(gl, VS, FS);
    this.blur = compile(gl, QUAD_VS, BLUR_FS);
    this.comp = compile(gl, QUAD_VS, COMP_FS);
    this.aniso = gl.getExtension('EXT_texture_filter_anisotropic');
    this.samples = Math.min(4, gl.getParameter(gl.MAX_SAMPLES) || 0);
    this.quad = gl.createVertexArray();
    gl.bindVertexArray(this.quad);
    const qb = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, qb);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
    gl.bindVertexArray(null);
    this.white = this.tex(new ImageData(new Uint8ClampedArray([255, 255, 255, 255]), 1, 1));
    this.w = 0;
    this.h = 0;
    this.rt = null;
    /** Counts of the last frame: draw calls and triangles. */
    this.stats = { draws: 0, tris: 0 };
  }

  /** Uploads a mesh of the geometry kit; returns a part to draw. */
  upload(mesh) {
    const gl = this.gl;
    const vao = gl.createVertexArray();
    gl.bindVertexArray(vao);
    const bufs = [];
    const attr = (loc, data, size, type, norm, stride = 0, off = 0, buf = null) => {
      let b = buf;
      if (!b) {
        b = gl.createBuffer();
        bufs.push(b);
        gl.bindBuffer(gl.ARRAY_BUFFER, b);
        gl.bufferData(gl.ARRAY_BUFFER, data, gl.STATIC_DRAW);
      } else gl.bindBuffer(gl.ARRAY_BUFFER, b);
      gl.enableVertexAttribArray(loc);
      gl.vertexAttribPointer(loc, size, type, norm, stride, off);
      return b;
    };
    attr(0, mesh.pos, 3, gl.FLOAT, false);
    attr(1, mesh.nrm, 3, gl.FLOAT, false);
    const mb = attr(2, mesh.mat, 4, gl.UNSIGNED_BYTE, true, 8, 0);
    attr(3, null, 4, gl.UNSIGNED_BYTE, true, 8, 4, mb);
    attr(4, mesh.uv, 2, gl.FLOAT, false);
    const ib = gl.createBuffer();
    bufs.push(ib);
    gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, ib);
    gl.bufferData(gl.ELEMENT_ARRAY_BUFFER, mesh.idx, gl.STATIC_DRAW);
    gl.bindVertexArray(null);
    let alpha = false;
    for (let i = 6; i < mesh.mat.length; i += 8) if (mesh.mat[i] < 250) { alpha = true; break; }
    return {
      vao, bufs, count: mesh.idx.length, type: mesh.idx instanceof Uint32Array ? gl.UNSIGNED_INT : gl.UNSIGNED_SHORT,
      bmin: mesh.bmin, bmax: mesh.bmax, alpha, tex: null, em: 0, tint: [1, 1, 1, 1], a2c: false, back: false, noA: false,
    };
  }

  free(part) {
    if (!part || !part.vao) return;
    const gl = this.gl;
    gl.deleteVertexArray(part.vao);
    for (const b of part.bufs) gl.deleteBuffer(b);
    part.vao = null;
  }

  /** A mip-mapped, trilinear texture of an image source (no row flip, no premultiplication). */
  tex(src, repeat = false) {
    const gl = this.gl;
    const t = gl.createTexture();
    gl.bindTexture(gl.TEXTURE_2D, t);
    gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
    gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, src);
    gl.generateMipmap(gl.TEXTURE_2D);
    const wrap = repeat ? gl.REPEAT : gl.CLAMP_TO_EDGE;
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, wrap);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, wrap);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR_MIPMAP_LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
    if (this.aniso) gl.texParameterf(gl.TEXTURE_2D, this.aniso.TEXTURE_MAX_ANISOTROPY_EXT, 8);
    return t;
  }

  freeTex(t) {
    if (t && t !== this.white) this.gl.deleteTexture(t);
  }

  // A colour texture of w × h for render targets.
  target(w, h) {
    const gl = this.gl;
    const t = gl.createTexture();
    gl.bindTexture(gl.TEXTURE_2D, t);
    gl.texStorage2D(gl.TEXTURE_2D, 1, gl.RGBA8, w, h);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    const f = gl.createFramebuffer();
    gl.bindFramebuffer(gl.FRAMEBUFFER, f);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, t, 0);
    return { t, f, w, h };
  }

  /** Recreates the render targets for a drawing buffer of w × h pixels (only when the size changed). */
  resize(w, h) {
    w = Math.max(1, Math.round(w));
    h = Math.max(1, Math.round(h));
    if (w === this.w && h === this.h && this.rt) return;
    this.releaseTargets();
    const gl = this.gl;
    this.w = w;
    this.h = h;
    this.canvas.width = w;
    this.canvas.height = h;
    const ms = gl.createFramebuffer();
    gl.bindFramebuffer(gl.FRAMEBUFFER, ms);
    const rbs = [];
    const rb = (fmt, attach) => {
      const r = gl.createRenderbuffer();
      gl.bindRenderbuffer(gl.RENDERBUFFER, r);
      if (this.samples > 0) gl.renderbufferStorageMultisample(gl.RENDERBUFFER, this.samples, fmt, w, h);
      else gl.renderbufferStorage(gl.RENDERBUFFER, fmt, w, h);
      gl.framebufferRenderbuffer(gl.FRAMEBUFFER, attach, gl.RENDERBUFFER, r);
      rbs.push(r);
    };
    rb(gl.RGBA8, gl.COLOR_ATTACHMENT0);
    rb(gl.RGBA8, gl.COLOR_ATTACHMENT1);
    rb(gl.DEPTH_COMPONENT24, gl.DEPTH_ATTACHMENT);
    const hw = Math.max(1, w >> 1), hh = Math.max(1, h >> 1);
    this.rt = { ms, rbs, scene: this.target(w, h), glow: this.target(w, h), a: this.target(hw, hh), b: this.target(hw, hh) };
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
  }

  releaseTargets() {
    if (!this.rt) return;
    const gl = this.gl;
    gl.deleteFramebuffer(this.rt.ms);
    for (const r of this.rt.rbs) gl.deleteRenderbuffer(r);
    for (const k of ['scene', 'glow', 'a', 'b']) {
      gl.deleteFramebuffer(this.rt[k].f);
      gl.deleteTexture(this.rt[k].t);
    }
    this.rt = null;
  }

  setFrame(fr) {
    const gl = this.gl;
    const u = this.main.u;
    gl.useProgram(this.main.p);
    gl.uniformMatrix4fv(u.u_vp, false, fr.vp);
    gl.uniform3fv(u.u_eye, fr.eye);
    gl.uniform3fv(u.u_ambUp, fr.ambUp);
    gl.uniform3fv(u.u_ambDn, fr.ambDown);
    gl.uniform3fv(u.u_sunDir, fr.sunDir);
    gl.uniform3fv(u.u_sunCol, fr.sunCol);
    const lights = (fr.lights || []).slice(0, 8);
    const lp = new Float32Array(32), lc = new Float32Array(24);
    lights.forEach((l, i) => {
      lp.set([l.p[0], l.p[1], l.p[2], l.r], i * 4);
      lc.set(l.c, i * 3);
    });
    gl.uniform4fv(u.u_lp, lp);
    gl.uniform3fv(u.u_lc, lc);
    gl.uniform1i(u.u_nl, lights.length);
    gl.uniform1i(u.u_tex, 0);
    gl.activeTexture(gl.TEXTURE0);
  }

  // Draws one record {part, m, sel} in a pass; mirrored records flip y.
  draw(rec, pass, mirror = false) {
    const gl = this.gl;
    const u = this.main.u;
    const p = rec.part;
    if (!p || !p.vao || !p.count) return;
    const m = mirror ? m4.multiply(MIRROR, rec.m) : rec.m;
    gl.uniformMatrix4fv(u.u_model, false, m);
    gl.uniformMatrix3fv(u.u_nmat, false, normalMatrix(m));
    gl.uniform1i(u.u_pass, pass);
    gl.uniform1i(u.u_hasTex, p.tex ? 1 : 0);
    gl.bindTexture(gl.TEXTURE_2D, p.tex || this.white);
    gl.uniform1i(u.u_noA, p.noA ? 1 : 0);
    gl.uniform1i(u.u_back, p.back ? 1 : 0);
    gl.uniform1i(u.u_a2c, p.a2c ? 1 : 0);
    gl.uniform1f(u.u_em, p.em || 0);
    gl.uniform1f(u.u_sel, rec.sel || 0);
    gl.uniform4fv(u.u_tint, rec.tint || p.tint || [1, 1, 1, 1]);
    const a2c = pass === 0 && p.a2c && this.samples > 0;
    if (a2c) gl.enable(gl.SAMPLE_ALPHA_TO_COVERAGE);
    gl.bindVertexArray(p.vao);
    gl.drawElements(gl.TRIANGLES, p.count, p.type, 0);
    if (a2c) gl.disable(gl.SAMPLE_ALPHA_TO_COVERAGE);
    this.stats.draws++;
    this.stats.tris += p.count / 3;
  }

  // The passes of one frame into the bound framebuffer (two colour targets).
  drawScene(sc, both) {
    const gl = this.gl;
    const bg = sc.bg || [0, 0, 0];
    gl.clearBufferfv(gl.COLOR, 0, [bg[0], bg[1], bg[2], 1]);
    if (both) gl.clearBufferfv(gl.COLOR, 1, [0, 0, 0, 0]);
    gl.clearBufferfi(gl.DEPTH_STENCIL, 0, 1, 0);
    gl.enable(gl.DEPTH_TEST);
    gl.depthFunc(gl.LEQUAL);
    gl.disable(gl.CULL_FACE);
    gl.disable(gl.BLEND);
    gl.depthMask(true);
    this.setFrame(sc.frame);
    const walls = sc.walls || [], objs = sc.objects || [], floor = sc.floor || [];
    const opaque = (list, mirror) => { for (const r of list) this.draw(r, 0, mirror); };
    const sceneOnly = () => { if (both) gl.drawBuffers([gl.COLOR_ATTACHMENT0, gl.NONE]); };
    const allTargets = () => { if (both) gl.drawBuffers([gl.COLOR_ATTACHMENT0, gl.COLOR_ATTACHMENT1]); };
    if ((sc.refl || 0) > 0.01) {
      opaque(walls, true);
      opaque(objs, true);
      // The floor covers its reflection with its own alpha.
      gl.clearBufferfi(gl.DEPTH_STENCIL, 0, 1, 0);
      sceneOnly();
      gl.enable(gl.BLEND);
      gl.blendFunc(gl.SRC_ALPHA, gl.ONE_MINUS_SRC_ALPHA);
      for (const r of floor) this.draw(r, 3);
      gl.disable(gl.BLEND);
      allTargets();
    } else {
      opaque(floor, false);
    }
    opaque(walls, false);
    opaque(objs, false);
    // Transparent pass: scene target only, blended, no depth writes.
    sceneOnly();
    gl.enable(gl.BLEND);
    gl.blendFunc(gl.SRC_ALPHA, gl.ONE_MINUS_SRC_ALPHA);
    gl.depthMask(false);
    for (const s of sc.shadows || []) this.draw({ part: s.part, m: s.m, tint: [0, 0, 0, s.a] }, 2);
    for (const r of objs) if (r.part && r.part.alpha) this.draw(r, 1);
    for (const r of walls) if (r.part && r.part.alpha) this.draw(r, 1);
    gl.disable(gl.DEPTH_TEST);
    for (const r of sc.lines || []) this.draw(r, 2);
    gl.enable(gl.DEPTH_TEST);
    gl.depthMask(true);
    gl.disable(gl.BLEND);
    allTargets();
  }

  /** Draws one frame of the scene record to the canvas. */
  render(sc) {
    const gl = this.gl;
    const rt = this.rt;
    if (!rt) return;
    this.stats = { draws: 0, tris: 0 };
    gl.bindFramebuffer(gl.FRAMEBUFFER, rt.ms);
    gl.drawBuffers([gl.COLOR_ATTACHMENT0, gl.COLOR_ATTACHMENT1]);
    gl.viewport(0, 0, this.w, this.h);
    this.drawScene(sc, true);
    // Resolve both colour targets.
    gl.bindFramebuffer(gl.READ_FRAMEBUFFER, rt.ms);
    for (const [i, dst] of [[0, rt.scene], [1, rt.glow]]) {
      gl.readBuffer(gl.COLOR_ATTACHMENT0 + i);
      gl.bindFramebuffer(gl.DRAW_FRAMEBUFFER, dst.f);
      gl.drawBuffers([gl.COLOR_ATTACHMENT0]);
      gl.blitFramebuffer(0, 0, this.w, this.h, 0, 0, this.w, this.h, gl.COLOR_BUFFER_BIT, gl.NEAREST);
    }
    gl.readBuffer(gl.COLOR_ATTACHMENT0);
    gl.disable(gl.DEPTH_TEST);
    // Bloom at half resolution: two rounds of a horizontal and a vertical pass.
    gl.useProgram(this.blur.p);
    gl.bindVertexArray(this.quad);
    gl.activeTexture(gl.TEXTURE0);
    gl.uniform1i(this.blur.u.u_src, 0);
    gl.viewport(0, 0, rt.a.w, rt.a.h);
    let src = rt.glow;
    for (let it = 1; it <= 2; it++) {
      for (const [dst, dir] of [[rt.a, [1, 0]], [rt.b, [0, 1]]]) {
        gl.bindFramebuffer(gl.FRAMEBUFFER, dst.f);
        gl.bindTexture(gl.TEXTURE_2D, src.t);
        gl.uniform2f(this.blur.u.u_dir, (dir[0] * 1.6 * it) / rt.a.w, (dir[1] * 1.6 * it) / rt.a.h);
        gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
        src = dst;
      }
    }
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.viewport(0, 0, this.w, this.h);
    gl.useProgram(this.comp.p);
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, rt.scene.t);
    gl.uniform1i(this.comp.u.u_scene, 0);
    gl.activeTexture(gl.TEXTURE1);
    gl.bindTexture(gl.TEXTURE_2D, rt.b.t);
    gl.uniform1i(this.comp.u.u_blur, 1);
    gl.uniform1f(this.comp.u.u_bloom, sc.bloom || 0);
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
    gl.activeTexture(gl.TEXTURE0);
    gl.bindVertexArray(null);
    gl.enable(gl.DEPTH_TEST);
  }

  /**
   * Renders parts ([{part, m}]) framed by box {min, max} into a size × size
   * PNG data URL: no multisampling, no bloom, one white light above the eye.
   */
  thumb(parts, box, size = 112) {
    const gl = this.gl;
    const c = [(box.min[0] + box.max[0]) / 2, (box.min[1] + box.max[1]) / 2, (box.min[2] + box.max[2]) / 2];
    const rad = Math.max(0.05, Math.hypot(box.max[0] - box.min[0], box.max[1] - box.min[1], box.max[2] - box.min[2]) / 2);
    const d = 2.6 * rad, yaw = 0.62, pitch = 0.38;
    const eye = [c[0] + d * Math.sin(yaw) * Math.cos(pitch), c[1] + d * Math.sin(pitch), c[2] + d * Math.cos(yaw) * Math.cos(pitch)];
    const vp = m4.multiply(m4.perspective(0.7, 1, d * 0.05, d * 4), m4.lookAt(eye, c));
    const t = this.target(size, size);
    const depth = gl.createRenderbuffer();
    gl.bindRenderbuffer(gl.RENDERBUFFER, depth);
    gl.renderbufferStorage(gl.RENDERBUFFER, gl.DEPTH_COMPONENT24, size, size);
    gl.framebufferRenderbuffer(gl.FRAMEBUFFER, gl.DEPTH_ATTACHMENT, gl.RENDERBUFFER, depth);
    gl.drawBuffers([gl.COLOR_ATTACHMENT0]);
    gl.viewport(0, 0, size, size);
    this.drawScene({
      bg: [0.30, 0.34, 0.42],
      frame: {
        vp, eye, ambUp: [0.45, 0.47, 0.52], ambDown: [0.2, 0.2, 0.22], sunDir: [0.3, 0.8, 0.5], sunCol: [0.5, 0.5, 0.5],
        lights: [{ p: [eye[0], eye[1] + 2 * rad, eye[2]], r: 6 * d, c: [1.2, 1.2, 1.2] }],
      },
      objects: parts,
    }, false);
    const px = new Uint8Array(size * size * 4);
    gl.readPixels(0, 0, size, size, gl.RGBA, gl.UNSIGNED_BYTE, px);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.deleteRenderbuffer(depth);
    gl.deleteFramebuffer(t.f);
    gl.deleteTexture(t.t);
    const cv = document.createElement('canvas');
    cv.width = cv.height = size;
    const g2 = cv.getContext('2d');
    const img = g2.createImageData(size, size);
    for (let y = 0; y < size; y++) img.data.set(px.subarray((size - 1 - y) * size * 4, (size - y) * size * 4), y * size * 4);
    g2.putImageData(img, 0, 0);
    return cv.toDataURL('image/png');
  }

  /** Releases the GL context. */
  dispose() {
    this.releaseTargets();
    const lose = this.gl.getExtension('WEBGL_lose_context');
    if (lose) lose.loseContext();
  }
}

export { Engine, normalMatrix };
