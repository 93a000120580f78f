// The drawing off the page's thread, where the engine hands a canvas over
// (transferControlToOffscreen): the page's two canvases (the sharp view's
// and the CRT view's) come here with a port from the machine's worker, whose
// frames and clock arrive on it past the page's thread; at this worker's own
// animation frames the frame whose moment is heard is drawn (drawing.js), so
// that a busy page thread neither holds a picture back nor shows it late.
// The page hands the canvases over first and the port once the machine
// starts; it tells the output size and the view, and hears what was drawn
// (for its hooks) once an animation frame.
import { FrameDrawing } from './drawing.js';

let drawing = null;
let port = null;
let running = false;
let records = [];
let crtModule = null;
let crtError = '';

// What the page needs to choose this side: animation frames in a worker,
// and whether the CRT view's WebGL 2 works here.
function webgl2() {
  try {
    const gl = new OffscreenCanvas(1, 1).getContext('webgl2');
    if (!gl) return false;
    const lose = gl.getExtension('WEBGL_lose_context');
    if (lose) lose.loseContext();
    return true;
  } catch {
    return false;
  }
}
import('./crt_view.js').then((m) => { crtModule = m; }, (e) => { crtError = String(e.message || e); }).finally(() => {
  postMessage({ type: 'hello', raf: typeof requestAnimationFrame === 'function' && typeof OffscreenCanvas === 'function',
    webgl2: webgl2() });
});

function crtView(canvas) {
  if (!crtModule || typeof crtModule.CrtView !== 'function') throw new Error(crtError || 'crt_view.js is incomplete');
  const view = crtModule.CrtView.create(canvas);
  if (!view) throw new Error(crtModule.CrtView.lastError);
  return view;
}

// The size and the first picture go at once; the frames drawn and the leads once an animation frame.
function report(record) {
  if (record.size || record.firstFrameAt !== undefined) postMessage({ type: 'drawn', records: [record] });
  else if (records.length < 4096) records.push(record);
}

function frame() {
  if (!running) return;
  requestAnimationFrame(frame);
  drawing.drawAt(false);
  if (records.length) {
    postMessage({ type: 'drawn', records });
    records = [];
  }
}

onmessage = (e) => {
  const msg = e.data;
  switch (msg.type) {
    case 'canvases':
      drawing = new FrameDrawing({ sharp: msg.sharp, crt: msg.crt, newCanvas: () => new OffscreenCanvas(1, 1), crtView,
        nextFrame: (fn) => requestAnimationFrame(fn), report });
      running = true;
      requestAnimationFrame(frame);
      break;
    case 'port':  // from the machine's worker
      port = msg.port;
      port.onmessage = (m) => drawing.take(m.data);
      break;
    case 'size':
      drawing.setSize(...msg.size);
      break;
    case 'view': {
      const error = drawing.useView(msg.view);
      if (error) postMessage({ type: 'view-failed', error });
      break;
    }
    case 'redraw':
      if (drawing) drawing.drawAt(true);
      break;
    case 'picture': {
      const picture = drawing && drawing.picture();
      postMessage({ type: 'picture', id: msg.id, picture }, picture ? [picture.rgba.buffer] : []);
      break;
    }
    case 'stop':  // the page was left
      running = false;
      if (port) port.close();
      break;
    default:
      break;
  }
};
