// The page around the demo: loads the program and its data files, starts the
// machine at the first click or key (browsers allow sound only after one),
// draws the newest VGA frame at each animation frame with the window's sharp
// scaling or the CRT view, passes keys by their USB HID usage, and feeds the
// sound output.
'use strict';
(() => {
  const screenBox = document.getElementById('screen');
  const canvas = document.getElementById('sharp');
  const crtCanvas = document.getElementById('crt');
  const message = document.getElementById('message');
  const controls = document.getElementById('controls');
  const note = document.getElementById('note');
  const viewButtons = [...document.querySelectorAll('#view button')];
  const fullscreenButton = document.getElementById('fullscreen');
  const say = (text) => { message.textContent = text; message.hidden = !text; };

  // What the tests and the curious can see of the page's state.
  const kvdemo = window.kvdemo = {
    state: 'loading', status: null, error: null, missingFiles: [],
    loadedMs: null, startedMs: null, firstFrameMs: null,
    timeline: [], animationFrames: 0, framesDrawn: 0, longGaps: 0, sound: 'none', outputLatencyMs: null, queuedMs: null, underruns: 0,
    chosenView: 'sharp', view: 'sharp', soundPosts: 0, sampleRate: null,
  };

  if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') {
    say('This demo runs in WebAssembly, which this browser does not have.');
    kvdemo.state = 'unsupported';
    return;
  }

  // KeyboardEvent.code to USB HID usage (keyboard page).
  const usages = { Enter: 40, Escape: 41, Backspace: 42, Tab: 43, Space: 44, Minus: 45, Equal: 46,
    BracketLeft: 47, BracketRight: 48, Backslash: 49, Semicolon: 51, Quote: 52, Backquote: 53, Comma: 54,
    Period: 55, Slash: 56, CapsLock: 57, PrintScreen: 70, ScrollLock: 71, Pause: 72, Insert: 73, Home: 74,
    PageUp: 75, Delete: 76, End: 77, PageDown: 78, ArrowRight: 79, ArrowLeft: 80, ArrowDown: 81, ArrowUp: 82,
    NumLock: 83, NumpadDivide: 84, NumpadMultiply: 85, NumpadSubtract: 86, NumpadAdd: 87, NumpadEnter: 88,
    Numpad0: 98, NumpadDecimal: 99, IntlBackslash: 100, ControlLeft: 224, ShiftLeft: 225, AltLeft: 226,
    MetaLeft: 227, ControlRight: 228, ShiftRight: 229, AltRight: 230, MetaRight: 231 };
  for (let i = 0; i < 26; ++i) usages['Key' + String.fromCharCode(65 + i)] = 4 + i;
  for (let i = 1; i <= 9; ++i) usages['Digit' + i] = 29 + i;
  usages.Digit0 = 39;
  for (let i = 1; i <= 12; ++i) usages['F' + i] = 57 + i;
  for (let i = 1; i <= 9; ++i) usages['Numpad' + i] = 88 + i;

  let module = null;
  let started = false;
  let ended = false;
  let closed = false;  // the page was left: the machine, its sound and the animation frames have stopped
  let audio = null;
  let lastContext = null;

  // The CRT view's module, and the view chosen at an earlier visit.
  let crtModule = null;
  const crtLoaded = import('./crt_view.js').then((m) => {
    crtModule = m;
    kvdemo.chosenView = m.storedView();
  }, (e) => console.warn('no CRT view: ' + e));

  function loadFailed(e) {
    kvdemo.state = 'failed';
    kvdemo.error = String(e);
    say('The demo could not be loaded (' + e + ').');
  }

  // The program compiled by the page's head as it arrived, instantiated here.
  const { program, dataFiles } = window.kvdemoEarly;
  function instantiateWasm(imports, receive) {
    program.then((compiled) => WebAssembly.instantiate(compiled, imports).then((instance) => receive(instance, compiled)))
      .catch(loadFailed);
    return {};
  }

  createKvdemo({ printErr: (text) => console.warn(text), instantiateWasm }).then(async (m) => {
    const files = await dataFiles;
    await crtLoaded;
    m.FS.mkdir('/data');
    for (const [name, bytes] of files) {
      if (bytes) m.FS.writeFile('/data/' + name, bytes);
      else kvdemo.missingFiles.push(name);
    }
    m.kvTimeline = kvdemo.timeline;
    module = m;
    kvdemo.state = 'ready';
    kvdemo.loadedMs = performance.now();
    showView();
    say('Click or press a key to start.\nIn the menu: Up and Down choose, Space changes, F1 starts the show, '
      + 'Esc leaves. F11 or a double-click: fullscreen.');
  }).catch(loadFailed);

  // ---- sound ----
  async function openAudio() {
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context || typeof AudioWorkletNode !== 'function') {
      kvdemo.sound = 'unsupported';
      say('This browser has no Web Audio: the show runs silent.');
      setTimeout(() => { if (kvdemo.sound === 'unsupported') say(''); }, 4000);
      return;
    }
    // The smallest buffer the device allows: the queue before it is the page's own.
    const context = new Context({ latencyHint: 0 });
    try {
      await context.audioWorklet.addModule('audio-worklet.js');
      if (ended) {  // while the sound device opened
        context.close();
        return;
      }
      const node = new AudioWorkletNode(context, 'kvdemo-output', { outputChannelCount: [2] });
      node.connect(context.destination);
      let posted = 0, played = 0, reportedAt = performance.now();
      // Each report tops the queue up, also while the demo sleeps between its frames.
      node.port.onmessage = (e) => {
        [played, kvdemo.underruns] = e.data;
        reportedAt = performance.now();
        if (audio && !ended) module._kv_pump_sound();
      };
      audio = {
        context, node,
        buffered() {
          const since = Math.min(performance.now() - reportedAt, 12) * context.sampleRate / 1000;
          return Math.max(0, posted - played - (context.state === 'running' ? since : 0));
        },
        post(chunk) {
          posted += chunk.length / 2;
          ++kvdemo.soundPosts;
          node.port.postMessage(chunk, [chunk.buffer]);
        },
      };
      module.kvAudio = audio;
      lastContext = context;
      module._kv_audio_start(context.sampleRate);
      kvdemo.sampleRate = context.sampleRate;
      kvdemo.sound = 'on';
      // As the device tells it now (it knows its output's part only once it plays).
      Object.defineProperty(kvdemo, 'outputLatencyMs', {
        get: () => 1000 * ((context.baseLatency || 0) + (context.outputLatency || 0)), configurable: true });
      kvdemo.queuedMs = module._kv_sound_ahead_ms();
    } catch (e) {
      kvdemo.sound = 'failed';
      console.warn('no sound: ' + e);
      context.close();
    }
  }

  function closeAudio() {
    if (!audio) return;
    module._kv_audio_start(0);
    module.kvAudio = null;
    audio.node.port.postMessage('stop');
    audio.context.close();
    audio = null;
  }

  // ---- the machine ----
  function start() {
    if (closed) {
      location.reload();
      return;
    }
    if (started || !module) return;
    started = true;
    kvdemo.state = 'running';
    kvdemo.startedMs = performance.now();
    say('');
    module.ccall('kv_run', 'number', [], [], { async: true }).then((status) => {
      kvdemo.status = status;
      if (!closed) finish();
    }, (e) => {
      kvdemo.error = String(e);
      if (closed) return;
      finish();
      say('The demo stopped: ' + e);
    });
    frameRequest = requestAnimationFrame(draw);
  }

  // The screen stays as the program left it, its cursor still blinking: the
  // blink turns every 16 frames of the VGA's 70.086.
  const kFramesPerMs = 70.086 / 1000;
  const kBlinkTurnFrames = 16;
  let endedMs = 0;
  let blinkTurn = -1;
  let frameRequest = 0;
  function finish() {
    ended = true;
    endedMs = performance.now();
    kvdemo.state = 'ended';
    closeAudio();
    drawFrame(true);
  }

  // ---- the picture ----
  const source = document.createElement('canvas');
  const wide = document.createElement('canvas');
  const screen = canvas.getContext('2d', { alpha: false });
  let drawnSerial = 0;
  let dirty = true;
  let lastAnimationMs = null;

  let crtView = null;
  let crtError = null;

  // The newest frame as RGBA, or null before the first.
  function frameImage() {
    const w = module._kv_frame_width(), h = module._kv_frame_height();
    if (!module._kv_frame_serial() || w <= 0 || h <= 0) return null;
    return new ImageData(new Uint8ClampedArray(module.HEAPU8.buffer, module._kv_frame_pixels(), w * h * 4), w, h);
  }

  function drawFrame(force) {
    if (!module) return;
    const target = kvdemo.view === 'crt' ? crtCanvas : canvas;
    const outW = Math.round(screenBox.clientWidth * devicePixelRatio);
    const outH = Math.round(screenBox.clientHeight * devicePixelRatio);
    if (target.width !== outW || target.height !== outH) {
      target.width = outW;
      target.height = outH;
      dirty = true;
    }
    const serial = module._kv_frame_serial();
    let drawn = false;
    if (serial !== drawnSerial) {
      const image = frameImage();
      if (image) {
        if (kvdemo.view === 'crt') {
          const rgb = new Uint8Array(module.HEAPU8.buffer, module._kv_frame_rgb(), image.width * image.height * 3);
          crtView.draw(rgb, image.width, image.height);
          drawn = true;
        } else {
          if (source.width !== image.width || source.height !== image.height) {
            source.width = image.width;
            source.height = image.height;
          }
          source.getContext('2d').putImageData(image, 0, 0);
        }
        drawnSerial = serial;
        dirty = true;
        ++kvdemo.framesDrawn;
      }
    }
    if (!dirty && !force) return;
    dirty = false;
    if (kvdemo.view === 'crt') {
      if (!drawn) crtView.redraw();
    } else {
      drawSharp();
    }
    if (drawnSerial > 0 && kvdemo.firstFrameMs === null) {
      kvdemo.firstFrameMs = performance.now();
      // Opening the sound device takes a while: after the first frame, still
      // within the gesture's grace (the music starts only at F1).
      if (!ended) openAudio();
    }
  }

  function drawSharp() {
    const outW = canvas.width, outH = canvas.height;
    screen.fillStyle = '#000';
    screen.fillRect(0, 0, outW, outH);
    if (drawnSerial <= 0) return;
    const at = module._kv_layout(outW, outH, source.width, source.height, 8192) >> 2;
    const [x, y, w, h, fx, fy] = module.HEAP32.subarray(at, at + 6);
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
  }

  // Shows the chosen view: the CRT view needs WebGL 2, and without it the
  // page says so and stays sharp.
  function showView() {
    let shown = 'sharp';
    let why = '';
    if (kvdemo.chosenView === 'crt') {
      if (!crtView && crtError === null) {
        crtView = crtModule ? crtModule.CrtView.create(crtCanvas) : null;
        crtError = crtView ? '' : crtModule ? crtModule.CrtView.lastError : 'not loaded';
      }
      if (crtView) shown = 'crt';
      else if (crtError === 'no WebGL 2') why = 'No WebGL 2 in this browser: the picture stays sharp.';
      else why = 'The CRT view could not start (' + crtError + '): the picture stays sharp.';
    }
    for (const button of viewButtons) button.setAttribute('aria-checked', String(button.dataset.view === kvdemo.chosenView));
    note.textContent = why;
    note.hidden = !why;
    if (shown !== kvdemo.view) {
      kvdemo.view = shown;
      canvas.hidden = shown !== 'sharp';
      crtCanvas.hidden = shown !== 'crt';
      drawnSerial = -1;  // the frame goes to the newly shown canvas
    }
    drawFrame(true);
  }
  showView();
  for (const button of viewButtons) {
    button.addEventListener('click', () => {
      kvdemo.chosenView = button.dataset.view;
      if (crtModule) crtModule.storeView(kvdemo.chosenView);
      showView();
    });
  }
  // A click on the page's controls takes no focus and starts nothing: the keys stay the demo's.
  controls.addEventListener('mousedown', (e) => e.preventDefault());

  function draw(now) {
    frameRequest = requestAnimationFrame(draw);
    ++kvdemo.animationFrames;
    if (ended) {
      const turn = Math.floor((now - endedMs) * kFramesPerMs / kBlinkTurnFrames);
      if (turn !== blinkTurn) {
        blinkTurn = turn;
        module._kv_show_final(turn * kBlinkTurnFrames);
      }
      drawFrame(false);
      return;
    }
    if (lastAnimationMs !== null && now - lastAnimationMs > 25 && !document.hidden) ++kvdemo.longGaps;
    lastAnimationMs = now;
    drawFrame(false);
  }
  window.addEventListener('resize', () => { dirty = true; if (ended) drawFrame(true); });

  // ---- fullscreen ----
  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (document.documentElement.requestFullscreen) document.documentElement.requestFullscreen().catch(() => {});
  }
  fullscreenButton.addEventListener('click', (e) => { e.stopPropagation(); toggleFullscreen(); });
  screenBox.addEventListener('dblclick', toggleFullscreen);

  // ---- keys ----
  function modifiers(e) {
    return (e.shiftKey ? 1 : 0) | (e.ctrlKey ? 2 : 0) | (e.altKey ? 4 : 0) |
      (e.getModifierState('CapsLock') ? 8 : 0) | (e.getModifierState('NumLock') ? 16 : 0);
  }
  window.addEventListener('keydown', (e) => {
    if (e.metaKey) return;  // the system's and the browser's own
    e.preventDefault();  // arrows and space never scroll; F keys stay the demo's
    if (!started || closed) { start(); return; }
    if (ended || e.repeat) return;  // the PC keyboard makes its own repeats
    const usage = usages[e.code];
    if (usage === undefined) return;
    if (!module._kv_key_down(usage, modifiers(e))) toggleFullscreen();
  });
  window.addEventListener('keyup', (e) => {
    const usage = usages[e.code];
    if (started && !ended && usage !== undefined) module._kv_key_up(usage);
  });
  window.addEventListener('blur', () => { if (started && !ended) module._kv_keys_released(); });
  window.addEventListener('mousedown', (e) => { if (!controls.contains(e.target)) start(); });
  window.addEventListener('touchstart', (e) => { if (!controls.contains(e.target)) start(); }, { passive: true });

  // ---- hidden and closed ----
  document.addEventListener('visibilitychange', () => {
    if (!started || ended) return;
    module._kv_set_hidden(document.hidden ? 1 : 0);
    if (audio) (document.hidden ? audio.context.suspend() : audio.context.resume()).catch(() => {});
  });
  // Leaving the page stops everything there and then: the sound closes, the
  // machine is woken from its sleep to end, the animation frames stop. Kept
  // for the back button, the page offers to start again.
  window.addEventListener('pagehide', () => {
    if (!started || closed) return;
    closed = true;
    closeAudio();
    if (!ended) {
      ended = true;
      module._kv_quit();
      if (module.kvWake) module.kvWake();
    }
    cancelAnimationFrame(frameRequest);
    kvdemo.state = 'closed';
  });
  window.addEventListener('pageshow', (e) => {
    if (e.persisted && closed) say('Click or press a key to start again.');
  });

  // The 80x25 text screen as 25 lines (printable ASCII, others as '.').
  kvdemo.textScreen = () => {
    const at = module && module._kv_text_screen();
    if (!at) return '';
    const cells = module.HEAPU16.subarray(at >> 1, (at >> 1) + 2000);
    let text = '';
    for (let row = 0; row < 25; ++row) {
      for (let col = 0; col < 80; ++col) {
        const c = cells[row * 80 + col] & 0xFF;
        text += c === 0 ? ' ' : c >= 32 && c < 127 ? String.fromCharCode(c) : '.';
      }
      text += '\n';
    }
    return text;
  };
  kvdemo.soundEnergy = () => (module ? module._kv_sound_energy() : 0);
  kvdemo.virtualMs = () => (module ? module._kv_virtual_ms() : 0);
  kvdemo.paused = () => !!(module && module._kv_paused());
  kvdemo.soundQueued = () => (audio ? audio.buffered() : 0);
  kvdemo.audioState = () => (lastContext ? lastContext.state : 'none');
  kvdemo.framePNG = () => {
    const image = module && frameImage();
    if (!image) return null;
    const copy = document.createElement('canvas');
    copy.width = image.width;
    copy.height = image.height;
    copy.getContext('2d').putImageData(image, 0, 0);
    return copy.toDataURL('image/png');
  };
  kvdemo.frameSize = () => {
    const image = module && frameImage();
    return image ? [image.width, image.height] : [0, 0];
  };
})();
