// The page's own code under node, without a browser: its key usages entry by
// entry against SDL's scancodes (the usages the window hands the same PC
// keyboard), and the sound output's worklet with a stub scope: channel
// order, chunks across render quanta, the played count it reports, silence
// and underruns when it runs dry, and its stop; and the drawing's choice of
// frame (drawing.js, wherever it draws): the one nearest the heard sound,
// those before it dropped, none from before a jump or of one not yet heard.
//   node web_page_code_test.js PAGE_DIR SDL_SCANCODE_H
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const [pageDir, scancodeHeader] = process.argv.slice(2);

function keyUsages() {
  const scope = { self: {} };
  vm.runInNewContext(fs.readFileSync(path.join(pageDir, 'keys.js'), 'utf8'), scope);
  return scope.self.kvdemoKeyUsages;
}

function sdlScancodes() {
  const codes = {};
  for (const [, name, value] of fs.readFileSync(scancodeHeader, 'utf8').matchAll(/SDL_SCANCODE_(\w+) = (\d+)/g))
    codes[name] = Number(value);
  return codes;
}

// KeyboardEvent.code (UI Events) to the SDL name of the same physical key.
function sdlNameOf(code) {
  const named = { Enter: 'RETURN', Escape: 'ESCAPE', Backspace: 'BACKSPACE', Tab: 'TAB', Space: 'SPACE',
    Minus: 'MINUS', Equal: 'EQUALS', BracketLeft: 'LEFTBRACKET', BracketRight: 'RIGHTBRACKET', Backslash: 'BACKSLASH',
    Semicolon: 'SEMICOLON', Quote: 'APOSTROPHE', Backquote: 'GRAVE', Comma: 'COMMA', Period: 'PERIOD', Slash: 'SLASH',
    CapsLock: 'CAPSLOCK', PrintScreen: 'PRINTSCREEN', ScrollLock: 'SCROLLLOCK', Pause: 'PAUSE', Insert: 'INSERT',
    Home: 'HOME', PageUp: 'PAGEUP', Delete: 'DELETE', End: 'END', PageDown: 'PAGEDOWN', ArrowRight: 'RIGHT',
    ArrowLeft: 'LEFT', ArrowDown: 'DOWN', ArrowUp: 'UP', NumLock: 'NUMLOCKCLEAR', NumpadDivide: 'KP_DIVIDE',
    NumpadMultiply: 'KP_MULTIPLY', NumpadSubtract: 'KP_MINUS', NumpadAdd: 'KP_PLUS', NumpadEnter: 'KP_ENTER',
    NumpadDecimal: 'KP_PERIOD', IntlBackslash: 'NONUSBACKSLASH', ControlLeft: 'LCTRL', ShiftLeft: 'LSHIFT',
    AltLeft: 'LALT', MetaLeft: 'LGUI', ControlRight: 'RCTRL', ShiftRight: 'RSHIFT', AltRight: 'RALT',
    MetaRight: 'RGUI' };
  if (named[code]) return named[code];
  let m;
  if ((m = /^Key([A-Z])$/.exec(code))) return m[1];
  if ((m = /^Digit(\d)$/.exec(code))) return m[1];
  if ((m = /^Numpad(\d)$/.exec(code))) return 'KP_' + m[1];
  if ((m = /^F(\d+)$/.exec(code))) return code;
  return null;
}

function checkKeys() {
  const usages = keyUsages();
  const sdl = sdlScancodes();
  const wrong = [];
  for (const [code, usage] of Object.entries(usages)) {
    const name = sdlNameOf(code);
    if (name === null || sdl[name] !== usage) wrong.push(code + ' -> ' + usage + ' (SDL_SCANCODE_' + name + ' = ' + sdl[name] + ')');
  }
  assert.deepEqual(wrong, [], 'key usages that are not the key\'s own');
  // Every key the demo's menu and show read is there.
  for (const code of ['ArrowUp', 'ArrowDown', 'Space', 'F1', 'Escape', 'Enter', 'F11', 'Pause', 'KeyM'])
    assert.ok(code in usages, code);
  // Letters, digits, F keys and the keypad whole: 26 + 10 + 12 + 10.
  const count = (re) => Object.keys(usages).filter((c) => re.test(c)).length;
  assert.deepEqual([count(/^Key[A-Z]$/), count(/^Digit\d$/), count(/^F\d+$/), count(/^Numpad\d$/)], [26, 10, 12, 10]);
}

// The worklet in a scope of its own: a stub processor base whose port keeps what is posted.
function loadWorklet() {
  let registered = null;
  class AudioWorkletProcessor {
    constructor() {
      this.port = { sent: [], onmessage: null, postMessage(m) { this.sent.push(m); } };
    }
  }
  const scope = { AudioWorkletProcessor, registerProcessor: (name, cls) => { registered = { name, cls }; } };
  vm.runInNewContext(fs.readFileSync(path.join(pageDir, 'audio-worklet.js'), 'utf8'), scope);
  assert.equal(registered && registered.name, 'kvdemo-output');
  return registered.cls;
}

const kQuantum = 128;

function quantum(node) {
  const out = [new Float32Array(kQuantum).fill(9), new Float32Array(kQuantum).fill(9)];
  const more = node.process([], [out]);
  return { left: out[0], right: out[1], more };
}

// An interleaved chunk whose left samples count up from `first` and whose right are their negatives.
function chunk(first, frames) {
  const c = new Float32Array(frames * 2);
  for (let i = 0; i < frames; ++i) {
    c[2 * i] = first + i;
    c[2 * i + 1] = -(first + i);
  }
  return c;
}

function checkWorklet() {
  const Output = loadWorklet();
  const node = new Output();
  const post = (data) => node.port.onmessage({ data });

  // Nothing posted yet: silence, and no underrun (the sound has not begun).
  let q = quantum(node);
  assert.ok(q.more && q.left.every((s) => s === 0) && q.right.every((s) => s === 0));

  // Chunks of 100 and 200 frames across two quanta, left and right in order.
  post(chunk(1, 100));
  post(chunk(101, 200));
  const heard = [];
  for (let i = 0; i < 2; ++i) {
    q = quantum(node);
    for (let s = 0; s < kQuantum; ++s) {
      assert.equal(q.right[s], -q.left[s], 'right is the chunk\'s second channel');
      heard.push(q.left[s]);
    }
  }
  assert.deepEqual(heard, Array.from({ length: 256 }, (_, i) => i + 1));
  const reports = node.port.sent.filter((m) => typeof m === 'object').map((m) => Array.from(m));
  assert.deepEqual(reports[reports.length - 1], [256, 0, 0], 'played frames, underruns and frames dropped');

  // 44 frames left: the rest of the quantum is silence, counted as an underrun.
  q = quantum(node);
  assert.deepEqual(Array.from(q.left.slice(0, 44)), Array.from({ length: 44 }, (_, i) => i + 257));
  assert.ok(q.left.slice(44).every((s) => s === 0) && q.right.slice(44).every((s) => s === 0));
  const last = Array.from(node.port.sent[node.port.sent.length - 1]);
  assert.deepEqual(last, [300, 1, 0], 'a dry output reports at once');

  // Stopped, it asks for no more quanta.
  post('stop');
  assert.equal(quantum(node).more, false);

  // Handed a port of its own (the machine worker's), it takes the chunks and reports there.
  const linked = new Output();
  const link = { sent: [], onmessage: null, postMessage(m) { this.sent.push(m); } };
  linked.port.onmessage({ data: { port: link } });
  link.onmessage({ data: chunk(1, 128) });
  q = quantum(linked);
  assert.equal(q.left[127], 128);
  assert.deepEqual(Array.from(link.sent[link.sent.length - 1]), [128, 0, 0]);
  assert.equal(linked.port.sent.length, 0, 'nothing reported on the node\'s own port');

  // Told to drop (a jump), it drops what it holds unplayed, the rest of the
  // chunk it is in the middle of too, says how much, and plays on with what comes after.
  const dropping = new Output();
  const give = (data) => dropping.port.onmessage({ data });
  give(chunk(1, 300));
  quantum(dropping);
  give(chunk(301, 50));
  give('drop');
  give(chunk(1000, 128));
  q = quantum(dropping);
  assert.equal(q.left[0], 1000, 'the sound posted after the drop plays next');
  assert.equal(q.left[127], 1127);
  assert.deepEqual(Array.from(dropping.port.sent[dropping.port.sent.length - 1]), [256, 0, 222]);
}

// The drawing's choice of frame at a moment of heard sound, with a stub canvas.
async function checkFrameChoice() {
  const { FrameDrawing } = await import(require('node:url').pathToFileURL(path.join(pageDir, 'drawing.js')));
  const canvas = () => ({ getContext: () => ({}) });
  const newDrawing = () => new FrameDrawing({ sharp: canvas(), crt: canvas(), newCanvas: canvas, crtView: null,
    nextFrame: null, report: () => {} });
  // The output's frame 0 played at wall ms 1000 (this thread's clock) and was
  // virtual ms 0; 5 ms of device delay; rendered up to virtual ms 400.
  const atWall = 1000, latencyMs = 5;
  const running = (epoch) => ({ running: true, epoch, zeroMs: 0, at: performance.timeOrigin + atWall, endMs: 400, latencyMs });
  const frame = (ms, epoch = 1) => ({ type: 'frame', ms, epoch, width: 320, height: 200, outSize: [640, 400], layout: [],
    clock: running(epoch) });
  const frameMs = 1000 / 70.086;
  const moments = [0, 1, 2, 3, 4].map((i) => 100 + i * frameMs);
  // [what, heard virtual ms, clock running, the moment chosen or undefined, behind, frames dropped, frames left]
  const cases = [
    ['the one heard now, those before it dropped', 130, true, moments[2], 130 - moments[2], 2, 2],
    ['up to half a frame ahead of the sound', moments[3] - 0.45 * frameMs, true, moments[3], -0.45 * frameMs, 3, 1],
    ['not more than half a frame ahead', moments[3] - 0.55 * frameMs, true, moments[2], moments[3] - 0.55 * frameMs - moments[2], 2, 2],
    ['none before the first is heard', 100 - 0.6 * frameMs, true, undefined, undefined, 0, 5],
    ['never past the sound rendered', 1000, true, moments[4], 400 - latencyMs - moments[4], 4, 0],
    ['on the wall clock the newest', 0, false, moments[4], null, 4, 0],
  ];
  for (const [what, heard, isRunning, chosen, behind, dropped, left] of cases) {
    const d = newDrawing();
    for (const ms of moments) d.take(frame(ms));
    d.takeClock(isRunning ? running(1) : { running: false, epoch: 1 });
    const got = d.choose(atWall + heard + latencyMs);
    assert.equal(d.frame ? d.frame.ms : undefined, chosen, what);
    if (behind === undefined || behind === null) assert.equal(got, behind, what);
    else assert.ok(Math.abs(got - behind) < 1e-3, what + ': ' + got + ' behind, not ' + behind);
    if (chosen !== undefined) assert.equal(d.skipped, dropped, what);
    assert.equal(d.queue.length, left, what);
  }

  // A jump: the frames made before it go once its clock comes, with its first frame or a status.
  const d = newDrawing();
  d.take(frame(10, 1));
  d.take(frame(20, 1));
  d.take(frame(5, 2));
  assert.deepEqual(d.queue.map((f) => f.ms), [5]);
  d.take(frame(15, 2));
  d.take({ type: 'clock', clock: { running: false, epoch: 3 } });
  assert.deepEqual(d.queue.map((f) => f.ms), []);
  assert.equal(d.choose(atWall), undefined, 'nothing of before the jump is shown');

  // Nothing draws (a hidden page): the queue keeps the newest 64.
  const hidden = newDrawing();
  for (let i = 0; i < 100; ++i) hidden.take(frame(i * frameMs));
  assert.equal(hidden.queue.length, 64);
  assert.equal(hidden.queue[0].ms, 36 * frameMs);
}

checkKeys();
checkWorklet();
checkFrameChoice().then(() => {
  console.log('page code: key usages as SDL\'s scancodes; the worklet\'s channels, queue, counts and stop; '
    + 'the frame drawn at the heard sound');
}, (e) => {
  console.error(e);
  process.exit(1);
});
