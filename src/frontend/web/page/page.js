// The page around the demo: loads the program and its data files, starts the
// machine at the first click, key or tap (browsers allow sound only after
// one), draws at each animation frame the newest VGA frame whose sound has
// been heard, with the window's sharp scaling or the CRT view, passes keys by
// their USB HID usage (and offers the demo's keys on a touch screen), and
// says in words what it is doing: loading, stopped by an error, ended, and
// the state of the sound.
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
  const loadingBar = document.getElementById('loading');
  const panel = document.getElementById('panel');
  const soundButton = document.getElementById('sound');
  const soundState = document.getElementById('sound-state');
  const volumeInput = document.getElementById('volume');
  const touchPad = document.getElementById('touch');
  const early = window.kvdemoEarly;
  const say = (text) => {
    if (early && early.failure) return;  // the failure's sentence stays
    message.textContent = text;
    message.hidden = !text;
  };

  // What the tests and the curious can see of the page's state.
  const kvdemo = window.kvdemo = {
    state: 'loading', status: null, error: null, missingFiles: [],
    loadedMs: null, startedMs: null, firstFrameMs: null,
    timeline: [], animationFrames: 0, framesDrawn: 0, longGaps: 0, sound: 'none', outputLatencyMs: null, queuedMs: null, underruns: 0,
    chosenView: 'sharp', view: 'sharp', soundPosts: 0, sampleRate: null, muted: false, volume: 1,
    pausedByKey: false, touch: false, endedMs: null, pictureBehindMs: 0,
  };
  if (early && early.failure) Object.assign(kvdemo, { state: 'failed', error: early.failure });

  if (early && early.failure) {
    loadingBar.hidden = true;
    return;
  }
  if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') {
    loadingBar.hidden = true;
    say('This demo runs in WebAssembly, which this browser does not have.');
    kvdemo.state = 'unsupported';
    return;
  }

  const usages = self.kvdemoKeyUsages;
  // The window's own keys that stay the browser's: its zoom, its developer keys.
  const kPageActions = { fullscreen: 1, pause: 2, mute: 4 };

  let module = null;
  let started = false;
  let ended = false;
  let closed = false;  // the page was left: the machine, its sound and the animation frames have stopped
  let audio = null;
  let lastContext = null;

  // The CRT view's module, and the view chosen at an earlier visit.
  let crtModule = null;
  let crtView = null;
  let crtError = null;
  // A CRT script that fails, or loads without its parts, leaves the sharp view.
  const crtLoaded = import('./crt_view.js').then((m) => {
    if (typeof m.storedView !== 'function' || typeof m.CrtView !== 'function') throw new Error('crt_view.js is incomplete');
    kvdemo.chosenView = m.storedView();
    crtModule = m;
  }).catch((e) => {
    crtError = String(e.message || e);
    console.warn('no CRT view: ' + crtError);
    try {  // the choice stays the visitor's, and the note says why the picture is sharp
      if (localStorage.getItem('kvdemo.view') === 'crt') kvdemo.chosenView = 'crt';
    } catch {
      // No storage: no choice was kept.
    }
  });

  function loadFailed(e) {
    const text = String((e && e.message) || e);
    loadingBar.hidden = true;
    if (early.failure) return;
    kvdemo.state = 'failed';
    kvdemo.error = text;
    early.fail(/could not|cut short|empty|no program|stopped/.test(text) ? text : 'The demo could not be loaded (' + text + ').');
  }

  // The loading bar, with the bytes.
  const loadingFill = loadingBar.firstElementChild;
  (function showProgress() {
    if (kvdemo.state !== 'loading' || early.failure) {
      loadingBar.hidden = true;
      return;
    }
    const { loaded, total } = early;
    loadingFill.style.width = total ? Math.min(100, 100 * loaded / total) + '%' : '0';
    message.textContent = 'Loading… ' + (loaded / 1e6).toFixed(1) + (total ? ' of ' + (total / 1e6).toFixed(1) : '') + ' MB';
    kvdemo.loadedBytes = loaded;
    setTimeout(showProgress, 100);
  })();

  // The program compiled by the page's head as it arrived, instantiated here.
  const { program, dataFiles } = early;
  function instantiateWasm(imports, receive) {
    program.then((compiled) => WebAssembly.instantiate(compiled, imports).then((instance) => receive(instance, compiled)))
      .catch(loadFailed);
    return {};
  }

  if (typeof createKvdemo !== 'function') {
    loadFailed(new Error('kvdemo.js could not be loaded: the demo cannot start'));
    return;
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
    loadingBar.hidden = true;
    showView();
    say(kvdemo.touch
      ? 'Tap to start.'
      : 'Click or press a key to start.\nIn the menu: Up and Down choose, Space changes, F1 starts the show, '
        + 'Esc leaves. F11 or a double-click: fullscreen. Ctrl+M: sound off and on. Pause: pause.');
  }).catch(loadFailed);

  // ---- sound ----
  // The output's played samples are the show's clock (the program runs a
  // small queue ahead of them). A running context whose output has not
  // reported for this long stands: the wall clock takes over.
  const kDeviceStandsMs = 500;
  try {
    const stored = JSON.parse(localStorage.getItem('kvdemo.sound') || '{}');
    if (typeof stored.volume === 'number') kvdemo.volume = Math.min(1, Math.max(0, stored.volume));
    kvdemo.muted = stored.muted === true;
  } catch {
    // A page without storage starts with full sound.
  }
  volumeInput.value = String(Math.round(kvdemo.volume * 100));

  async function openAudio() {
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context || typeof AudioWorkletNode !== 'function') {
      kvdemo.sound = 'unsupported';
      showSound();
      return;
    }
    // The smallest buffer the device allows: the queue before it is the page's own.
    const context = new Context({ latencyHint: 0 });
    lastContext = context;
    context.onstatechange = showSound;
    try {
      await context.audioWorklet.addModule('audio-worklet.js');
      if (ended) {  // while the sound device opened
        context.close();
        return;
      }
      const node = new AudioWorkletNode(context, 'kvdemo-output', { outputChannelCount: [2] });
      const gain = context.createGain();
      node.connect(gain).connect(context.destination);
      let posted = 0, played = 0, reportedAt = performance.now();
      node.port.onmessage = (e) => {
        [played, kvdemo.underruns] = e.data;
        reportedAt = performance.now();
      };
      audio = {
        context, node, gain,
        // Samples played so far, as the output last told it and moved on since
        // (never past what was posted); -1 while the output does not play.
        heard() {
          if (context.state !== 'running') return -1;
          const since = performance.now() - reportedAt;
          if (since > kDeviceStandsMs) return -1;
          return Math.min(posted, played + Math.min(since, 12) * context.sampleRate / 1000);
        },
        buffered() { return Math.max(0, posted - played); },
        post(chunk) {
          posted += chunk.length / 2;
          ++kvdemo.soundPosts;
          node.port.postMessage(chunk, [chunk.buffer]);
        },
      };
      module.kvAudio = audio;
      module._kv_audio_start(context.sampleRate);
      kvdemo.sampleRate = context.sampleRate;
      kvdemo.sound = 'on';
      // As the device tells it now (it knows its output's part only once it plays).
      Object.defineProperty(kvdemo, 'outputLatencyMs', {
        get: () => 1000 * ((context.baseLatency || 0) + (context.outputLatency || 0)), configurable: true });
      kvdemo.queuedMs = module._kv_sound_ahead_ms();
      applyVolume();
      // A context the browser keeps suspended resumes at the next gesture.
      if (context.state !== 'running') context.resume().catch(() => {});
    } catch (e) {
      kvdemo.sound = 'failed';
      console.warn('no sound: ' + e);
      context.close();
    }
    showSound();
  }

  function closeAudio() {
    if (!audio) return;
    module._kv_audio_start(0);
    module.kvAudio = null;
    audio.node.port.postMessage('stop');
    audio.context.close();
    audio = null;
    showSound();
  }

  function applyVolume() {
    if (audio) audio.gain.gain.value = kvdemo.muted ? 0 : kvdemo.volume;
    try {
      localStorage.setItem('kvdemo.sound', JSON.stringify({ volume: kvdemo.volume, muted: kvdemo.muted }));
    } catch {
      // Forgotten at the next visit.
    }
    showSound();
  }

  function toggleMute() {
    kvdemo.muted = !kvdemo.muted;
    applyVolume();
  }

  // The sound's real state, in words beside the control.
  kvdemo.soundState = () => {
    if (kvdemo.sound === 'unsupported') return 'no sound in this browser';
    if (kvdemo.sound === 'failed') return 'no sound device';
    if (!lastContext || ended) return 'off';
    if (lastContext.state === 'suspended' && !kvdemo.pausedByKey && !document.hidden)
      return 'sound suspended by the browser: click or press a key';
    if (lastContext.state !== 'running') return 'off';
    if (kvdemo.muted) return 'muted';
    return audio && audio.heard() < 0 ? 'no sound from the device' : 'on';
  };
  function showSound() {
    const state = kvdemo.soundState();
    const quiet = state !== 'on';
    document.getElementById('sound-waves').toggleAttribute('hidden', quiet);
    document.getElementById('sound-off').toggleAttribute('hidden', !quiet);
    soundState.textContent = state === 'on' || state === 'off' ? '' : state;
    soundState.hidden = !soundState.textContent;
    soundButton.setAttribute('aria-pressed', String(!kvdemo.muted));
  }
  setInterval(showSound, 1000);  // a device that stops or starts playing says so
  soundButton.addEventListener('click', (e) => { e.stopPropagation(); resumeSound(); toggleMute(); });
  volumeInput.addEventListener('input', () => {
    kvdemo.volume = Number(volumeInput.value) / 100;
    kvdemo.muted = false;
    applyVolume();
  });
  function resumeSound() {
    if (audio && audio.context.state === 'suspended' && !kvdemo.pausedByKey && !document.hidden)
      audio.context.resume().then(showSound, () => {});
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
    endedMs = kvdemo.endedMs = performance.now();
    kvdemo.state = 'ended';
    closeAudio();
    drawFrame(true);
    showEnd();
    placeTouchPad();
  }

  // How it ended, in words: a run-time error shows its line (in the page's
  // own colours, whatever the palette left on the screen); else the way on.
  function showEnd() {
    const lines = kvdemo.textScreen().split('\n').map((line) => line.trimEnd()).filter((line) => line);
    let text = 'The demo has ended.';
    let line = '';
    if (kvdemo.error !== null) {
      text = 'The demo stopped with an error.';
      line = kvdemo.error;
    } else if (kvdemo.status !== 0) {
      text = 'The demo stopped with an error (exit code ' + kvdemo.status + '):';
      // DOS wraps the line at the screen's edge: joined again from its first row on.
      const at = lines.findIndex((l) => /error/i.test(l));
      line = at >= 0 ? lines.slice(at).join('') : lines.slice(-2).join('\n');
    }
    kvdemo.endText = line ? text + '\n' + line : text;
    document.getElementById('panel-text').textContent = text;
    const shown = document.getElementById('panel-line');
    shown.textContent = line;
    shown.hidden = !line;
    panel.hidden = false;
    panel.style.top = line ? '50%' : 'auto';
    panel.style.bottom = line ? 'auto' : '12px';
    panel.style.transform = line ? 'translate(-50%, -50%)' : 'translateX(-50%)';
  }
  document.getElementById('again').addEventListener('click', (e) => {
    e.stopPropagation();
    location.reload();
  });
  panel.addEventListener('mousedown', (e) => e.stopPropagation());

  // ---- the picture ----
  const source = document.createElement('canvas');
  const wide = document.createElement('canvas');
  const screen = canvas.getContext('2d', { alpha: false });
  let drawnSerial = 0;
  let firstFrameAsked = false;
  let dirty = true;
  let lastAnimationMs = null;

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
    // The newest frame whose sound has reached the ear (the device's own delay after the output).
    const latencyMs = audio ? 1000 * ((audio.context.baseLatency || 0) + (audio.context.outputLatency || 0)) : 0;
    const serial = started && !ended ? module._kv_present(latencyMs) : module._kv_frame_serial();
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
        // How far the picture drawn now lies behind the sound heard now.
        if (started && !ended && module._kv_sound_clock()) {
          const behind = module._kv_clock_ms() - latencyMs - module._kv_presented_ms();
          kvdemo.pictureBehindMs = Math.max(kvdemo.pictureBehindMs, behind);
        }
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
    if (drawnSerial > 0 && kvdemo.firstFrameMs === null && !firstFrameAsked) {
      firstFrameAsked = true;
      // The next animation frame comes once this one's picture is on the
      // screen. Opening the sound device then blocks for a while: in a task
      // of its own after that, still within the gesture's grace (the music
      // starts only at F1).
      requestAnimationFrame(() => {
        kvdemo.firstFrameMs = performance.now();
        setTimeout(() => { if (!ended) openAudio(); }, 0);
      });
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

  let timelineSeen = 0;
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
    for (; !showStarted && timelineSeen < kvdemo.timeline.length; ++timelineSeen) {
      if (kvdemo.timeline[timelineSeen].endsWith(' player start')) {
        showStarted = true;
        placeTouchPad();
      }
    }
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

  // ---- pause ----
  function togglePause() {
    if (!started || ended) return;
    kvdemo.pausedByKey = !kvdemo.pausedByKey;
    module._kv_set_hidden(document.hidden || kvdemo.pausedByKey ? 1 : 0);
    if (audio) (kvdemo.pausedByKey ? audio.context.suspend() : audio.context.resume()).catch(() => {});
    say(kvdemo.pausedByKey ? 'Paused: press Pause to go on.' : '');
  }

  // ---- keys ----
  function modifiers(e) {
    return (e.shiftKey ? 1 : 0) | (e.ctrlKey ? 2 : 0) | (e.altKey ? 4 : 0) |
      (e.getModifierState('CapsLock') ? 8 : 0) | (e.getModifierState('NumLock') ? 16 : 0);
  }
  // The browser's own keys, never the page's: zoom, reload, developer tools, tabs and windows.
  const kBrowserCtrlKeys = new Set(['Equal', 'Minus', 'Digit0', 'NumpadAdd', 'NumpadSubtract', 'Numpad0', 'KeyR',
    'KeyW', 'KeyT', 'KeyN', 'KeyQ', 'KeyL', 'Tab', 'PageUp', 'PageDown']);
  function browsersOwn(e) {
    if (e.metaKey || e.code === 'F5' || e.code === 'F12') return true;
    if (e.ctrlKey && e.shiftKey && ['KeyI', 'KeyJ', 'KeyC'].includes(e.code)) return true;
    return e.ctrlKey && !e.altKey && kBrowserCtrlKeys.has(e.code);
  }
  kvdemo.browsersOwn = (code, ctrl, shift) => browsersOwn({ code, ctrlKey: !!ctrl, shiftKey: !!shift, altKey: false,
    metaKey: false });
  window.addEventListener('keydown', (e) => {
    if (browsersOwn(e)) return;
    e.preventDefault();  // arrows and space never scroll; F keys stay the demo's
    if (e.code === 'F11') {
      if (!e.repeat) toggleFullscreen();
      return;
    }
    resumeSound();
    if (!started || closed) { start(); return; }
    if (ended || e.repeat) return;  // the PC keyboard makes its own repeats
    const usage = usages[e.code];
    if (usage === undefined) return;
    const action = module._kv_key_down(usage, modifiers(e));
    if (action === kPageActions.pause) togglePause();
    else if (action === kPageActions.mute) toggleMute();
  });
  window.addEventListener('keyup', (e) => {
    const usage = usages[e.code];
    if (started && !ended && usage !== undefined) module._kv_key_up(usage);
  });
  window.addEventListener('blur', () => { if (started && !ended) module._kv_keys_released(); });
  const outsideControls = (e) => !controls.contains(e.target) && !panel.contains(e.target) && !touchPad.contains(e.target);
  window.addEventListener('mousedown', (e) => {
    resumeSound();
    if (outsideControls(e)) start();
  });

  // ---- touch screens ----
  // Without a keyboard, the demo's keys as buttons in the black bars, each with its line.
  kvdemo.touch = matchMedia('(pointer: coarse)').matches;
  let showStarted = false;  // once the music plays, a tap is "a key"
  function pressKey(code) {
    if (!started || ended) return;
    module._kv_key_down(usages[code], 0);
    module._kv_key_up(usages[code]);
  }
  for (const button of touchPad.querySelectorAll('button')) {
    button.addEventListener('pointerdown', (e) => {
      e.preventDefault();
      e.stopPropagation();
      resumeSound();
      if (!started) start();
      else pressKey(button.dataset.key);
    });
  }
  window.addEventListener('touchstart', (e) => {
    resumeSound();
    if (!outsideControls(e)) return;
    if (!started || closed) start();
    else if (showStarted) pressKey('Space');
  }, { passive: true });
  function placeTouchPad() {
    touchPad.hidden = !kvdemo.touch || ended;
    if (touchPad.hidden) return;
    document.getElementById('touch-show').hidden = !showStarted;
    const w = innerWidth, h = innerHeight;
    const pictureW = Math.min(w, h * 4 / 3), pictureH = pictureW * 3 / 4;
    const side = (w - pictureW) / 2, below = (h - pictureH) / 2;
    // Two keys a row in a side bar, all five in a row under the picture.
    touchPad.style.maxWidth = side > below ? '142px' : '364px';
    const padW = touchPad.offsetWidth, padH = touchPad.offsetHeight;
    Object.assign(touchPad.style, { left: '', right: '', top: '', bottom: '', background: '' });
    if (side >= padW + 16) {  // landscape: the right bar
      Object.assign(touchPad.style, { right: Math.max(8, (side - padW) / 2) + 'px', top: Math.max(8, (h - padH) / 2) + 'px' });
    } else if (below >= padH + 16) {  // portrait: under the picture
      Object.assign(touchPad.style, { left: Math.max(8, (w - padW) / 2) + 'px', bottom: Math.max(8, (below - padH) / 2) + 'px' });
    } else {  // no bar large enough: over the picture's corner
      Object.assign(touchPad.style, { left: '8px', bottom: '48px', background: 'rgba(0, 0, 0, 0.6)' });
    }
  }
  window.addEventListener('resize', placeTouchPad);
  placeTouchPad();

  // ---- the pointer hides after a moment without movement ----
  let idleTimer = 0;
  function pointerMoved() {
    document.body.classList.remove('idle');
    clearTimeout(idleTimer);
    idleTimer = setTimeout(() => document.body.classList.add('idle'), 2500);
  }
  window.addEventListener('mousemove', pointerMoved);
  pointerMoved();

  // ---- hidden and closed ----
  document.addEventListener('visibilitychange', () => {
    if (!started || ended) return;
    module._kv_set_hidden(document.hidden || kvdemo.pausedByKey ? 1 : 0);
    if (audio && !kvdemo.pausedByKey) (document.hidden ? audio.context.suspend() : audio.context.resume()).catch(() => {});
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
  // The show's clock and the moment of the picture shown (virtual ms), whether
  // the clock is the heard sound, how far the music moved against the
  // program's clock (skips, ms), and the rate the machine renders at.
  kvdemo.sync = () => (module ? {
    clockMs: module._kv_clock_ms(), shownMs: module._kv_presented_ms(), soundClock: !!module._kv_sound_clock(),
    musicDriftMs: module._kv_music_drift_ms(), renderRate: module._kv_render_rate(),
    contextRate: lastContext ? lastContext.sampleRate : null,
  } : null);
  // The rendered sound's energy per 10 ms of virtual time, from `from` on.
  kvdemo.envelope = (from) => {
    if (!module) return [];
    const n = module._kv_envelope_size(), at = module._kv_envelope() >> 2;
    return Array.from(module.HEAPF32.subarray(at + Math.min(from || 0, n), at + n));
  };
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
