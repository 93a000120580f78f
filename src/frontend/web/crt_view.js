// The CRT view in the page: the VGA frame drawn as a VGA monitor showed it,
// with WebGL 2 and the very shader the window uses (crt_shader.js is written
// at build time from frontend/common/crt_view.cpp by kv-crtshader).
//
//   import { CrtView } from './crt_view.js';
//   const view = CrtView.create(canvas);   // null without WebGL 2: stay sharp
//   if (!view) console.log(CrtView.lastError);
//   view.draw(rgb, 320, 200);               // Uint8Array of width * height * 3 bytes, top row first
//   view.redraw();                          // after the canvas changed size
//   view.destroy();
//   storedView() / storeView('crt')         // the page's choice, kept in local storage
//
// The canvas' own width and height are the output in device pixels (set them
// from its CSS size times devicePixelRatio); the screen is drawn 4:3 in the
// middle with black bars, and fades to the sharp view where it is drawn with
// fewer than 3 pixels per scanline pair.
import { kCrtFragmentShader, kCrtSettings, kCrtVertexShader } from './crt_shader.js';

const kViewKey = 'kvdemo.view';

// 'crt' or 'sharp' (the default, also where local storage is refused).
export function storedView() {
  try {
    return localStorage.getItem(kViewKey) === 'crt' ? 'crt' : 'sharp';
  } catch {
    return 'sharp';
  }
}

export function storeView(view) {
  try {
    localStorage.setItem(kViewKey, view === 'crt' ? 'crt' : 'sharp');
  } catch {
    // A page without storage forgets the choice at the next visit.
  }
}

// The 4:3 screen in an output of outW x outH, as frontend::MonitorRect.
export function monitorRect(outW, outH) {
  if (outW <= 0 || outH <= 0) return { x: 0, y: 0, w: 0, h: 0 };
  let w, h;
  if (outW * 3 <= outH * 4) {
    w = outW;
    h = Math.trunc((outW * 3) / 4);
  } else {
    h = outH;
    w = Math.trunc((outH * 4) / 3);
  }
  return { x: Math.trunc((outW - w) / 2), y: Math.trunc((outH - h) / 2), w, h };
}

// The shader's uniforms for a frame of sourceW x sourceH, as frontend::ComputeCrtGeometry.
export function crtGeometry(sourceW, sourceH, outW, outH) {
  const shown = monitorRect(outW, outH);
  if (sourceW <= 0 || sourceH <= 0 || shown.w <= 0 || shown.h <= 0) return null;
  const scanlines = sourceH <= 240 ? sourceH * 2 : sourceH;
  const perPair = (2 * shown.h) / scanlines;
  const s = kCrtSettings;
  const fadePixels = s.fullStrengthPixelsPerPair - s.sharpPixelsPerPair;
  const t = Math.min(1, Math.max(0, (perPair - s.sharpPixelsPerPair) / fadePixels));
  const spot = (s.spotSigma640 * sourceW) / 640;
  const pixel = sourceW / shown.w;
  return {
    shown,
    scanlines,
    strength: t * t * (3 - 2 * t),
    spotSigma: Math.sqrt(spot * spot + (pixel * pixel) / 12),
  };
}

function compile(gl, kind, source) {
  const shader = gl.createShader(kind);
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (gl.getShaderParameter(shader, gl.COMPILE_STATUS)) return shader;
  const log = gl.getShaderInfoLog(shader);
  gl.deleteShader(shader);
  throw new Error(`the shader does not compile: ${log}`);
}

export class CrtView {
  // Why the last create() gave null.
  static lastError = '';

  // A view drawing into `canvas`, or null when the browser has no WebGL 2 or
  // refuses the shader. `options` go to getContext (preserveDrawingBuffer for
  // reading the picture back).
  static create(canvas, options = {}) {
    const gl = canvas.getContext('webgl2', { alpha: false, antialias: false, depth: false, ...options });
    if (!gl) {
      CrtView.lastError = 'no WebGL 2';
      return null;
    }
    try {
      return new CrtView(gl);
    } catch (e) {
      CrtView.lastError = e.message;
      return null;
    }
  }

  constructor(gl) {
    this.gl = gl;
    const vertex = compile(gl, gl.VERTEX_SHADER, kCrtVertexShader);
    const fragment = compile(gl, gl.FRAGMENT_SHADER, kCrtFragmentShader);
    const program = gl.createProgram();
    gl.attachShader(program, vertex);
    gl.attachShader(program, fragment);
    gl.linkProgram(program);
    gl.deleteShader(vertex);
    gl.deleteShader(fragment);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS))
      throw new Error(`the shader does not link: ${gl.getProgramInfoLog(program)}`);
    this.program = program;
    this.uniforms = {};
    for (const name of ['uSource', 'uLight', 'uSourceSize', 'uShown', 'uOutputHeight', 'uScanlines', 'uStrength', 'uSpotSigma'])
      this.uniforms[name] = gl.getUniformLocation(program, name);
    this.vertexArray = gl.createVertexArray();
    this.texture = gl.createTexture();
    this.lightTexture = gl.createTexture();
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
    for (const texture of [this.texture, this.lightTexture]) {
      gl.bindTexture(gl.TEXTURE_2D, texture);
      // texelFetch reads texels as they are; a texture needs complete filtering state all the same.
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    }
    // The light of each code, as in the window's table: the frame goes up as
    // it is and the shader looks its bytes up.
    const lightOf = new Float32Array(256);
    for (let i = 0; i < 256; ++i) lightOf[i] = Math.pow(i / 255, kCrtSettings.gamma);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.R32F, 256, 1, 0, gl.RED, gl.FLOAT, lightOf);
    this.sourceW = 0;
    this.sourceH = 0;
  }

  // Puts the frame into the texture and draws it.
  draw(rgb, width, height) {
    const gl = this.gl;
    gl.bindTexture(gl.TEXTURE_2D, this.texture);
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
    if (width !== this.sourceW || height !== this.sourceH) {
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGB8, width, height, 0, gl.RGB, gl.UNSIGNED_BYTE, rgb);
      this.sourceW = width;
      this.sourceH = height;
    } else {
      gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, width, height, gl.RGB, gl.UNSIGNED_BYTE, rgb);
    }
    this.redraw();
  }

  // Draws the last frame again at the canvas' present size.
  redraw() {
    const gl = this.gl;
    const outW = gl.drawingBufferWidth;
    const outH = gl.drawingBufferHeight;
    gl.viewport(0, 0, outW, outH);
    gl.clearColor(0, 0, 0, 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
    const g = crtGeometry(this.sourceW, this.sourceH, outW, outH);
    if (!g) return;
    const u = this.uniforms;
    gl.useProgram(this.program);
    gl.uniform1i(u.uSource, 0);
    gl.uniform1i(u.uLight, 1);
    gl.uniform2i(u.uSourceSize, this.sourceW, this.sourceH);
    gl.uniform4i(u.uShown, g.shown.x, g.shown.y, g.shown.w, g.shown.h);
    gl.uniform1i(u.uOutputHeight, outH);
    gl.uniform1i(u.uScanlines, g.scanlines);
    gl.uniform1f(u.uStrength, g.strength);
    gl.uniform1f(u.uSpotSigma, g.spotSigma);
    gl.activeTexture(gl.TEXTURE1);
    gl.bindTexture(gl.TEXTURE_2D, this.lightTexture);
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, this.texture);
    gl.bindVertexArray(this.vertexArray);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
  }

  destroy() {
    const gl = this.gl;
    gl.deleteProgram(this.program);
    gl.deleteVertexArray(this.vertexArray);
    gl.deleteTexture(this.texture);
    gl.deleteTexture(this.lightTexture);
  }
}
