// Choosing and drawing the VGA frames, wherever the drawing runs: in the
// draw worker (draw-worker.js) into the page's canvases handed over as
// OffscreenCanvas, or on the page's own thread where the engine cannot hand
// a canvas over. The machine's worker hands each frame over ahead of its
// moment with the heard sound's clock; at each animation frame the one whose
// moment is nearest the sound heard is drawn, with the window's sharp scaling
// or the CRT view, and those before it are dropped unseen.
//
//   const d = new FrameDrawing({ sharp, crt, newCanvas, crtView, report });
//   d.take(message);         // 'frame', 'layouts' and 'clock' from the machine's worker
//   d.setSize(w, h); d.setView('crt');
//   d.drawAt(force);         // at each animation frame
//   d.picture();             // the frame shown: { ms, width, height, rgba } or null
//
// report(record) hears of each frame drawn ({ drawn: [ms, width, height,
// behind or null, skipped, epoch, when drawn on the shared clock] }), of how long before its moment each frame came
// ({ lead }), of the output size drawn at ({ size }), and once of the first
// picture on the screen ({ firstFrameAt }, on the clock all threads share).

const kFramesPerMs = 70.086 / 1000;
const kHalfFrameMs = 0.5 / kFramesPerMs;
const kMostQueued = 64;

export class FrameDrawing {
  // sharp: the 2D canvas; crt: the CRT view's canvas; newCanvas(): a canvas
  // in memory; crtView(canvas): the CRT view drawing into it, or throws;
  // nextFrame(fn): fn at the next animation frame.
  constructor({ sharp, crt, newCanvas, crtView, nextFrame, report }) {
    Object.assign(this, { sharp, crt, crtView, nextFrame, report });
    this.screen = sharp.getContext('2d', { alpha: false });
    this.source = newCanvas();
    this.wide = newCanvas();
    this.crtDrawing = null;
    this.view = 'sharp';
    this.size = [0, 0];
    this.toldSize = '';
    // The frames handed over ahead of their moment, oldest first; the heard
    // sound's clock as the machine's worker last told it; where it lays out a
    // frame size at an output size ("1280x960/320x200").
    this.queue = [];
    this.clock = { running: false, epoch: 0 };
    this.layouts = new Map();
    this.frame = null;
    this.serial = 0;
    this.drawnSerial = 0;
    this.dirty = true;
    this.firstFrameAsked = false;
  }

  // The CRT view, made at its first use; a reason when it cannot be.
  useView(view) {
    if (view === 'crt' && !this.crtDrawing) {
      try {
        this.crtDrawing = this.crtView(this.crt);
      } catch (e) {
        return String(e.message || e);
      }
    }
    if (view !== this.view) {
      this.view = view;
      this.drawnSerial = -1;  // the frame goes to the newly shown canvas
    }
    this.dirty = true;
    return '';
  }

  setSize(w, h) {
    this.size = [w, h];
    this.dirty = true;
  }

  takeClock(c) {
    this.clock = c;
    // Frames from before a jump are not shown after it.
    while (this.queue.length && this.queue[0].epoch < c.epoch) this.queue.shift();
  }

  take(msg) {
    if (msg.type === 'frame') {
      this.takeClock(msg.clock);
      this.layouts.set(msg.outSize.join('x') + '/' + msg.width + 'x' + msg.height, msg.layout);
      if (msg.epoch >= this.clock.epoch) this.queue.push(msg);
      // How long before its moment is heard a frame comes (less than nothing: too late to be shown in time).
      if (this.clock.running) this.report({ lead: msg.ms - this.heardMs(performance.now()) });
      if (this.queue.length > kMostQueued) this.queue.shift();  // nothing draws them (a hidden page): the oldest go
    } else if (msg.type === 'layouts') {
      for (const [w, h, layout] of msg.layouts) this.layouts.set(msg.outSize.join('x') + '/' + w + 'x' + h, layout);
      this.dirty = true;
    } else if (msg.type === 'clock') {
      this.takeClock(msg.clock);
    }
  }

  // The virtual ms being heard at `now`: the output's frame 0 moved on by the
  // time since it played, never past the sound rendered, less the device's delay.
  heardMs(now) {
    const c = this.clock;
    if (!c.running) return Infinity;
    const since = Math.max(0, performance.timeOrigin + now - c.at);
    return Math.min(c.endMs, c.zeroMs + since) - c.latencyMs;
  }

  // Takes the frame whose moment is nearest the sound heard at `now` (the
  // newest up to half a VGA frame ahead of it; on the wall clock the newest
  // of all) as the one to show; those before it are dropped unseen. Returns
  // how far the heard sound is past the frame's moment (less than nothing:
  // the picture a little ahead), or null.
  choose(now) {
    const heard = this.heardMs(now);
    const q = this.queue;
    let pick = -1;
    for (let i = 0; i < q.length; ++i) {
      if (q[i].epoch > this.clock.epoch || q[i].ms > heard + kHalfFrameMs) break;
      pick = i;
    }
    if (pick < 0) return undefined;
    this.frame = q[pick];
    ++this.serial;
    this.skipped = pick;
    q.splice(0, pick + 1);
    return this.clock.running ? heard - this.frame.ms : null;
  }

  drawAt(force) {
    const target = this.view === 'crt' ? this.crt : this.sharp;
    const [outW, outH] = this.size;
    if (target.width !== outW || target.height !== outH) {
      target.width = outW;
      target.height = outH;
      this.dirty = true;
    }
    if (this.toldSize !== outW + 'x' + outH) {
      this.toldSize = outW + 'x' + outH;
      this.report({ size: [outW, outH] });
    }
    const behind = this.choose(performance.now());
    const f = this.frame;
    let drawn = false;
    if (f && this.serial !== this.drawnSerial) {
      if (this.view === 'crt') {
        this.crtDrawing.draw(frameRGB(f), f.width, f.height);
        drawn = true;
      } else {
        if (this.source.width !== f.width || this.source.height !== f.height) {
          this.source.width = f.width;
          this.source.height = f.height;
        }
        this.source.getContext('2d').putImageData(frameImage(f), 0, 0);
      }
      this.drawnSerial = this.serial;
      // How far the sound heard now is past the moment of the picture drawn now.
      const picked = behind !== undefined;
      this.report({ drawn: [f.ms, f.width, f.height, picked ? behind : null, picked ? this.skipped : 0, f.epoch,
        performance.timeOrigin + performance.now()] });
      this.dirty = true;
    }
    if (!this.dirty && !force) return;
    this.dirty = false;
    if (this.view === 'crt') {
      if (!drawn) this.crtDrawing.redraw();
    } else if (!this.drawSharp()) {
      this.dirty = true;  // again once the machine's worker has laid the frame out at this size
    }
    if (this.drawnSerial > 0 && !this.firstFrameAsked) {
      this.firstFrameAsked = true;
      // The next animation frame comes once this one's picture is on the screen.
      this.nextFrame(() => this.report({ firstFrameAt: performance.timeOrigin + performance.now() }));
    }
  }

  drawSharp() {
    const [outW, outH] = this.size;
    const f = this.frame;
    const layout = f && this.layouts.get(outW + 'x' + outH + '/' + f.width + 'x' + f.height);
    if (this.drawnSerial > 0 && f && !layout) return false;
    const screen = this.screen;
    screen.fillStyle = '#000';
    screen.fillRect(0, 0, outW, outH);
    if (this.drawnSerial <= 0 || !f) return true;
    const [x, y, w, h, fx, fy] = layout;
    const { source, wide } = this;
    // Whole pixels first, then the smooth step to the shown size.
    if (wide.width !== source.width * fx || wide.height !== source.height * fy) {
      wide.width = source.width * fx;
      wide.height = source.height * fy;
    }
    const widening = wide.getContext('2d', { alpha: false });
    widening.imageSmoothingEnabled = false;
    widening.drawImage(source, 0, 0, wide.width, wide.height);
    screen.imageSmoothingEnabled = true;
    screen.imageSmoothingQuality = 'low';  // bilinear, as the window's
    screen.drawImage(wide, x, y, w, h);
    return true;
  }

  // The frame shown, with its moment, as RGBA (a copy), or null before the first.
  picture() {
    const f = this.frame;
    return f ? { ms: f.ms, width: f.width, height: f.height, rgba: frameImage(f).data.slice() } : null;
  }
}

// A frame as RGBA (frames for the CRT view come as RGB).
function frameImage(f) {
  if (f.format === 'rgba') return new ImageData(new Uint8ClampedArray(f.pixels.buffer), f.width, f.height);
  const rgba = new Uint8ClampedArray(f.width * f.height * 4);
  for (let i = 0, j = 0; i < f.pixels.length; i += 3, j += 4) {
    rgba[j] = f.pixels[i];
    rgba[j + 1] = f.pixels[i + 1];
    rgba[j + 2] = f.pixels[i + 2];
    rgba[j + 3] = 255;
  }
  return new ImageData(rgba, f.width, f.height);
}

// The same as RGB bytes, for the CRT view (frames made before a change of view come as RGBA).
function frameRGB(f) {
  if (f.format === 'rgb') return f.pixels;
  const rgb = new Uint8Array(f.width * f.height * 3);
  for (let i = 0, j = 0; j < rgb.length; i += 4, j += 3) {
    rgb[j] = f.pixels[i];
    rgb[j + 1] = f.pixels[i + 1];
    rgb[j + 2] = f.pixels[i + 2];
  }
  return rgb;
}
