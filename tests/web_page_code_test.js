// The page's own code under node, without a browser: its key usages entry by
// entry against SDL's scancodes (the usages the window hands the same PC
// keyboard), and the sound output's worklet with a stub scope: channel
// order, chunks across render quanta, the played count it reports, silence
// and underruns when it runs dry, and its stop.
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

checkKeys();
checkWorklet();
console.log('page code: key usages as SDL\'s scancodes; the worklet\'s channels, queue, counts and stop');
