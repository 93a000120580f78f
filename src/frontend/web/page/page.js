// The page around the demo: loads the program and its data files and hands
// them to the machine's worker (machine-worker.js), starts the machine at the
// first click, key or tap (browsers allow sound only after one), opens the
// sound output and joins it to the worker, has the VGA frame whose moment is
// being heard drawn at each animation frame (of those the worker handed over
// ahead), with the window's sharp scaling or the CRT view (drawing.js: in a
// draw worker of its own where the engine hands canvases over, else on this
// thread), tells the drawing the output's size and the view, passes keys by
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
    pausedByKey: false, touch: false, endedMs: null,
    // The sound heard less each drawn frame's moment, those moments, how long
    // before its moment each frame came, the frames never drawn, the time in
    // the page's own handlers, and the longest wait for an animation frame.
    pictureBehindMs: 0, pictureBehind: [], pictureMoments: [], frameLeads: [], framesSkipped: 0,
    pageWorkMs: 0, longestGapMs: 0,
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

  let machine = null;  // the worker, once its machine is ready
  let started = false;
  let ended = false;
  let closed = false;  // the page was left: the machine, its sound and the animation frames have stopped
  let audio = null;
  let lastContext = null;

  // The CRT view's module, and the view chosen at an earlier visit.
  let crtModule = null;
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

  // Where the frames are drawn: in a draw worker of its own (draw-worker.js)
  // where the engine hands a canvas over and gives a worker animation frames,
  // else on this thread; either way by drawing.js. The worker says first
  // what it has; one that does not load or answer leaves the drawing here.
  let drawing = null;  // on this thread
  let drawer = null;  // the draw worker
  let drawerWebgl2 = false;
  const kDrawerAnswerMs = 15000;
  // WebKit has it all, but its page process crashes within a minute of a
  // worker drawing the show into a handed-over canvas (WebKitGTK 2.50): it
  // draws here.
  const handOverCrashes = /AppleWebKit/.test(navigator.userAgent) && !/Chrome\//.test(navigator.userAgent);
  function drawWorker() {
    return new Promise((resolve) => {
      if (typeof canvas.transferControlToOffscreen !== 'function' || handOverCrashes) {
        resolve(null);
        return;
      }
      let w = null;
      const give = (answer) => {
        clearTimeout(timer);
        if (!answer || !answer.raf) w.terminate();
        resolve(answer && answer.raf ? { worker: w, webgl2: answer.webgl2 } : null);
      };
      const timer = setTimeout(() => give(null), kDrawerAnswerMs);
      try {
        w = new Worker('draw-worker.js', { type: 'module' });
      } catch (e) {
        console.warn('drawing on the page: ' + e);
        clearTimeout(timer);
        resolve(null);
        return;
      }
      w.onerror = (e) => {
        e.preventDefault();
        console.warn('drawing on the page: ' + (e.message || 'draw-worker.js did not start'));
        give(null);
      };
      w.onmessage = (e) => { if (e.data.type === 'hello') give(e.data); };
    });
  }
  const drawingChosen = drawWorker().then(async (answer) => {
    if (answer) {
      drawer = answer.worker;
      drawerWebgl2 = answer.webgl2;
      const sharp = canvas.transferControlToOffscreen(), crt = crtCanvas.transferControlToOffscreen();
      drawer.postMessage({ type: 'canvases', sharp, crt }, [sharp, crt]);
      drawer.onmessage = (e) => {
        const began = performance.now();
        onDrawerMessage(e.data);
        kvdemo.pageWorkMs += performance.now() - began;
      };
      drawer.onerror = (e) => {
        e.preventDefault();
        console.warn('the draw worker failed: ' + e.message);
      };
      kvdemo.drawing = 'worker';
    } else {
      let FrameDrawing;
      try {
        ({ FrameDrawing } = await import('./drawing.js'));
      } catch (e) {
        throw new Error('drawing.js could not be loaded: the demo cannot start');
      }
      drawing = new FrameDrawing({ sharp: canvas, crt: crtCanvas, newCanvas: () => document.createElement('canvas'),
        crtView: (c) => {
          const view = crtModule.CrtView.create(c);
          if (!view) throw new Error(crtModule.CrtView.lastError);
          return view;
        },
        nextFrame: (fn) => requestAnimationFrame(fn), report: tookDrawn });
      kvdemo.drawing = 'page';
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

  // The machine runs in a worker of its own: the program compiled by the
  // page's head and the data files go to it; what it shows and says comes back.
  const worker = new Worker('machine-worker.js');
  // The frame drawn last (its moment and size), as the drawing side told it.
  const shown = { frame: null, status: null, envelope: new Float32Array(0) };
  worker.onerror = (e) => {
    e.preventDefault();
    const text = String(e.message || '');
    if (machine) {
      kvdemo.error = text;
      if (!ended && !closed) finish();
    } else {
      loadFailed(new Error(/importScripts|kvdemo\.js/.test(text) ? 'kvdemo.js could not be loaded: the demo cannot start'
        : 'machine-worker.js could not be loaded (' + text + '): the demo cannot start'));
    }
  };
  worker.onmessage = (e) => {
    const began = performance.now();
    onWorkerMessage(e.data);
    kvdemo.pageWorkMs += performance.now() - began;
  };
  function onWorkerMessage(msg) {
    if (msg.type === 'frame' || msg.type === 'layouts') {  // drawn on this thread
      drawing.take(msg);
    } else if (msg.type === 'status') {
      if (drawing) drawing.takeClock(msg.clock);
      shown.status = msg;
      for (const line of msg.timeline) kvdemo.timeline.push(line);
      kvdemo.underruns = msg.underruns;
      kvdemo.soundPosts = msg.soundPosts;
      kvdemo.queuedMs = msg.soundAheadMs;
      showChapters(msg);
    } else if (msg.type === 'ready') {
      machine = worker;
      kvdemo.queuedMs = msg.soundAheadMs;
      kvdemo.state = 'ready';
      kvdemo.loadedMs = performance.now();
      loadingBar.hidden = true;
      showView();
      startWarmUp();
      say(kvdemo.touch
        ? 'Tap to start.'
        : 'Click or press a key to start.\nIn the menu: Up and Down choose, Space changes, F1 starts the show, '
          + 'Esc leaves. F11 or a double-click: fullscreen. Ctrl+M: sound off and on. Pause: pause.');
    } else if (msg.type === 'ended') {
      shown.envelope = msg.envelope;
      kvdemo.status = msg.status;
      kvdemo.error = msg.error;
      if (!closed) finish();
    } else if (msg.type === 'action') {
      if (msg.action === kPageActions.pause) togglePause();
      else if (msg.action === kPageActions.mute) toggleMute();
    } else if (msg.type === 'failed') {
      loadFailed(new Error(msg.error));
    } else if (msg.type === 'log') {
      console.warn(msg.text);
    }
  }
  Promise.all([early.program, early.dataFiles, crtLoaded, drawingChosen]).then(([program, files]) => {
    for (const [name, bytes] of files) if (!bytes) kvdemo.missingFiles.push(name);
    const present = files.filter(([, bytes]) => bytes);
    warmUpWith = { program, files: present.map(([name, bytes]) => [name, bytes.slice()]) };
    if (drawer) {  // the frames go to the draw worker on a port of their own
      const channel = new MessageChannel();
      drawer.postMessage({ type: 'port', port: channel.port1 }, [channel.port1]);
      worker.postMessage({ type: 'draw-port', port: channel.port2 }, [channel.port2]);
    }
    worker.postMessage({ type: 'init', program, files: present }, present.map(([, bytes]) => bytes.buffer));
  }).catch(loadFailed);

  // ---- the warm-up ----
  // Once the machine is ready, a run of the program's own in another worker
  // (warm-up-worker.js) has the browser optimise the code a far jump runs,
  // before the viewer's first one; it ends by itself, or with the page or the
  // show. Only where a processor is left for it beside the page's thread and
  // the machine's worker.
  let warmUp = null;
  let warmUpWith = null;  // the compiled program and copies of the data files, until it starts
  kvdemo.warmUp = { state: 'off' };
  function startWarmUp() {
    if (!warmUpWith) return;
    const { program, files } = warmUpWith;
    warmUpWith = null;
    if (closed || !(navigator.hardwareConcurrency >= 3)) {
      kvdemo.warmUp.state = 'skipped';
      return;
    }
    warmUp = new Worker('warm-up-worker.js');
    kvdemo.warmUp = { state: 'running', startedMs: performance.now() };
    warmUp.onmessage = (e) => stopWarmUp(e.data.done ? 'done' : 'failed', e.data);
    warmUp.onerror = (e) => {
      e.preventDefault();
      stopWarmUp('failed', { error: String(e.message || 'warm-up-worker.js failed') });
    };
    warmUp.postMessage({ program, seed: link.seed >= 0 ? link.seed : 1, files }, files.map(([, bytes]) => bytes.buffer));
  }
  function stopWarmUp(state, told) {
    if (!warmUp) return;
    warmUp.terminate();
    warmUp = null;
    Object.assign(kvdemo.warmUp, told, { state, endedMs: performance.now() });
  }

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
    context.onstatechange = () => {
      tellAudioState();
      showSound();
    };
    try {
      await context.audioWorklet.addModule('audio-worklet.js');
      if (ended) {  // while the sound device opened
        context.close();
        return;
      }
      const node = new AudioWorkletNode(context, 'kvdemo-output', { outputChannelCount: [2] });
      const gain = context.createGain();
      node.connect(gain).connect(context.destination);
      // The worker and the worklet talk on a channel of their own, past this thread.
      const channel = new MessageChannel();
      node.port.postMessage({ port: channel.port1 }, [channel.port1]);
      worker.postMessage({ type: 'audio', port: channel.port2, rate: context.sampleRate }, [channel.port2]);
      audio = { context, node, gain };
      tellAudioState();
      kvdemo.sampleRate = context.sampleRate;
      kvdemo.sound = 'on';
      // As the device tells it now (it knows its output's part only once it plays).
      Object.defineProperty(kvdemo, 'outputLatencyMs', {
        get: () => 1000 * ((context.baseLatency || 0) + (context.outputLatency || 0)), configurable: true });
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
    worker.postMessage({ type: 'audio-close' });
    audio.context.close();
    audio = null;
    showSound();
  }

  // The worker's clock needs the context's state and the device's delay.
  const latencyMs = () => (audio ? 1000 * ((audio.context.baseLatency || 0) + (audio.context.outputLatency || 0)) : 0);
  function tellAudioState() {
    if (audio) worker.postMessage({ type: 'audio-state', state: audio.context.state, latencyMs: latencyMs() });
  }
  setInterval(tellAudioState, 500);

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
    return shown.status && !shown.status.sync.soundClock ? 'no sound from the device' : 'on';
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
    if (started || !machine) return;
    started = true;
    kvdemo.state = 'running';
    kvdemo.startedMs = performance.now();
    say('');
    worker.postMessage({ type: 'run', seed: link.seed, script: linkScript(link) });
    frameRequest = requestAnimationFrame(draw);
  }

  // ---- links: the start state from the address ----
  // #seed=N&sound=speaker|blaster&tune=1|2&t=SECONDS: the run's seed, the
  // menu's choices (typed for the visitor when the menu waits) and the moment
  // of the show to start at (F1 is typed with the choices, the run made
  // again up to there). The moment counts from a run whose F1 came then.
  const kLinkKeysMs = 2500;
  const kLongestLinkS = 3600;
  function readLink(hash) {
    const link = { seed: -1, sound: null, tune: null, t: null };
    const bad = [];
    for (const part of hash.replace(/^#/, '').split('&')) {
      if (!part) continue;
      const eq = part.indexOf('=');
      let name, value;
      try {
        name = decodeURIComponent(eq < 0 ? part : part.slice(0, eq));
        value = eq < 0 ? '' : decodeURIComponent(part.slice(eq + 1));
      } catch {
        bad.push(part);
        continue;
      }
      if (name === 'seed' && /^[0-9]{1,10}$/.test(value) && Number(value) <= 0xFFFFFFFF) link.seed = Number(value);
      else if (name === 'sound' && (value === 'speaker' || value === 'blaster')) link.sound = value;
      else if (name === 'tune' && (value === '1' || value === '2')) link.tune = Number(value);
      else if (name === 't' && /^[0-9]+(\.[0-9]+)?$/.test(value) && Number(value) <= kLongestLinkS) link.t = Number(value);
      else bad.push(part);
    }
    return { link, bad };
  }
  // The menu starts on the device line with the sound card and the first tune.
  function linkScript(l) {
    const keys = [];
    if (l.sound === 'speaker') keys.push('Space');
    if (l.tune === 2) keys.push('Up', 'Space');
    const jumpMs = l.t === null ? -1 : l.t * 1000;
    if (jumpMs > kLinkKeysMs) keys.push('F1');
    if (!keys.length && jumpMs < 0) return null;
    return { keys: keys.join(','), atMs: kLinkKeysMs, jumpMs };
  }
  const { link, bad: badLink } = readLink(location.hash);
  kvdemo.link = link;
  const linkNote = document.getElementById('link-note');
  if (badLink.length) {
    linkNote.textContent = 'Ignored in the address: ' + badLink.join(', ').slice(0, 120);
    linkNote.hidden = false;
  }
  kvdemo.linkNote = () => (linkNote.hidden ? '' : linkNote.textContent);
  // The address of the moment shown now, in this run.
  function linkHere() {
    const j = shown.status && shown.status.jumps;
    if (!j) return null;
    const parts = ['seed=' + j.seed, 'sound=' + (j.choices & 1 ? 'speaker' : 'blaster'), 'tune=' + (j.choices & 2 ? 2 : 1)];
    const now = kvdemo.sync() ? kvdemo.sync().shownMs : kvdemo.virtualMs();
    if (j.showKeyMs >= 0) parts.push('t=' + ((now - j.showKeyMs + kLinkKeysMs) / 1000).toFixed(1));
    return location.href.replace(/#.*$/, '') + '#' + parts.join('&');
  }
  kvdemo.linkHere = linkHere;
  const linkButton = document.getElementById('link');
  const linkText = document.getElementById('link-text');
  linkButton.addEventListener('click', (e) => {
    e.stopPropagation();
    const address = linkHere();
    if (!address) return;
    const showIt = () => {
      linkText.value = address;
      linkText.hidden = false;
      linkText.focus();
      linkText.select();
    };
    if (navigator.clipboard && window.isSecureContext) {
      navigator.clipboard.writeText(address).then(() => {
        linkButton.textContent = 'copied';
        setTimeout(() => { linkButton.textContent = 'link'; }, 1500);
      }, showIt);
    } else {
      showIt();
    }
  });

  // ---- chapters: the scenes the run has reached, on a bar with the position ----
  // Each scene is a named mark standing over its start; marks that would
  // overlap go up a row. With a coarse pointer the marks are finger-sized.
  const chapters = document.getElementById('chapters');
  const chapterBar = document.getElementById('chapter-bar');
  const chapterDone = document.getElementById('chapter-done');
  let chapterSpanMs = 0;
  let shownMarks = '';
  // How long each jump took from the ask to the first status after it landed (wall ms).
  kvdemo.jumpTimes = [];
  // And from the ask to the landing's first picture drawn (its animation frame).
  kvdemo.landingDrawnTimes = [];
  let jumpAskedAt = null;
  let landingsSeen = 0;
  let landingAsked = null;  // { at, epoch }: a jump's ask, until its first picture is drawn
  function jump(kind, ms) {
    if (!started || ended) return;
    jumpAskedAt = performance.now();
    landingAsked = { at: jumpAskedAt, epoch: shown.status ? shown.status.clock.epoch : 0 };
    worker.postMessage({ type: 'jump', kind, ms });
  }
  kvdemo.jumpTo = (ms) => jump(0, ms);
  kvdemo.jumpsNow = () => (shown.status ? shown.status.jumps : null);
  kvdemo.scenes = () => (shown.status ? shown.status.jumps.scenes : []);
  kvdemo.sceneNames = () => (shown.status ? shown.status.jumps.names : []);
  kvdemo.landings = () => (shown.status ? shown.status.jumps.landings : 0);
  kvdemo.landedMs = () => (shown.status ? shown.status.jumps.landedMs : 0);
  kvdemo.chaptersShown = () => !chapters.hidden && getComputedStyle(chapters).display !== 'none';
  const minutes = (ms) => Math.floor(ms / 60000) + ':' + String(Math.floor(ms / 1000) % 60).padStart(2, '0');
  function showChapters(status) {
    const { scenes, names } = status.jumps;
    if (status.jumps.landings > landingsSeen) {
      landingsSeen = status.jumps.landings;
      if (jumpAskedAt !== null) kvdemo.jumpTimes.push(performance.now() - jumpAskedAt);
      jumpAskedAt = null;
    }
    chapters.hidden = ended || !scenes.length;
    if (chapters.hidden) return;
    chapterSpanMs = Math.max(chapterSpanMs, status.virtualMs, scenes[scenes.length - 1]);
    chapterDone.style.width = (100 * status.virtualMs / chapterSpanMs) + '%';
    const key = scenes.join() + names.join();
    if (key !== shownMarks) {
      shownMarks = key;
      for (const old of chapterBar.querySelectorAll('.mark')) old.remove();
      scenes.forEach((ms, i) => {
        const mark = document.createElement('button');
        mark.type = 'button';
        mark.tabIndex = -1;
        mark.className = 'mark';
        mark.dataset.ms = String(ms);
        mark.textContent = names[i];
        mark.title = names[i] + ' (' + minutes(ms) + ')';
        mark.addEventListener('click', (e) => {
          e.stopPropagation();
          jump(0, ms);
        });
        chapterBar.appendChild(mark);
      });
    }
    placeChapters();
  }
  // Marks in time order, each in the lowest row where it clears the one
  // before; a mark near the bar's end moves left, its tick stays at its start.
  function layOutMarks() {
    const width = chapterBar.clientWidth;
    if (!width) return;  // hidden: laid out when shown
    const rows = [];
    for (const mark of chapterBar.querySelectorAll('.mark')) {
      const x = width * mark.dataset.ms / chapterSpanMs;
      const left = Math.max(0, Math.min(x, width - mark.offsetWidth));
      let row = rows.findIndex((right) => right + 4 <= left);
      if (row < 0) row = rows.push(0) - 1;
      rows[row] = left + mark.offsetWidth;
      mark.style.left = left + 'px';
      mark.style.setProperty('--row', String(row));
      mark.style.setProperty('--tick', (x - left) + 'px');
    }
    chapterBar.style.setProperty('--rows', String(Math.max(1, rows.length)));
  }
  chapterBar.addEventListener('click', (e) => {
    const box = chapterBar.getBoundingClientRect();
    jump(0, Math.max(0, Math.min(1, (e.clientX - box.left) / box.width)) * chapterSpanMs);
  });
  document.getElementById('next-scene').addEventListener('click', (e) => {
    e.stopPropagation();
    jump(1, 0);
  });

  // The screen stays as the program left it, its cursor still blinking: the
  // blink turns every 16 frames of the VGA's 70.086.
  const kFramesPerMs = 70.086 / 1000;
  const kBlinkTurnFrames = 16;
  let endedMs = 0;
  let blinkTurn = -1;
  let frameRequest = 0;
  function finish() {
    ended = true;
    stopWarmUp('stopped');
    endedMs = kvdemo.endedMs = performance.now();
    kvdemo.state = 'ended';
    closeAudio();
    chapters.hidden = true;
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
  let outputSize = [0, 0];  // as the drawing last drew at
  let firstFrameAsked = false;
  let lastAnimationMs = null;

  // What the drawing side tells of its work, for the hooks: each frame drawn
  // (its moment and size, how far the heard sound was past it, the frames
  // dropped before it), how long before its moment each frame came, the size
  // drawn at, and the moment the first picture reached the screen.
  function tookDrawn(r) {
    if (r.drawn) {
      const [ms, width, height, behind, skipped, epoch, at] = r.drawn;
      shown.frame = { ms, width, height };
      ++kvdemo.framesDrawn;
      kvdemo.framesSkipped += skipped;
      if (behind !== null) {
        kvdemo.pictureBehindMs = Math.max(kvdemo.pictureBehindMs, Math.abs(behind));
        if (kvdemo.pictureBehind.length < 20000) {
          kvdemo.pictureBehind.push(behind);
          kvdemo.pictureMoments.push(ms);
        }
      }
      if (landingAsked && epoch > landingAsked.epoch) {
        kvdemo.landingDrawnTimes.push(at - performance.timeOrigin - landingAsked.at);
        landingAsked = null;
      }
    }
    if (r.lead !== undefined && kvdemo.frameLeads.length < 20000) kvdemo.frameLeads.push(r.lead);
    if (r.size) outputSize = r.size;
    if (r.firstFrameAt !== undefined && started && !firstFrameAsked) {
      firstFrameAsked = true;
      kvdemo.firstFrameMs = r.firstFrameAt - performance.timeOrigin;
      // Opening the sound device blocks for a while: in a task of its own
      // after the picture, still within the gesture's grace (the music
      // starts only at F1).
      setTimeout(() => { if (!ended) openAudio(); }, 0);
    }
  }
  kvdemo.outputSize = () => outputSize;

  const pictureAsks = new Map();
  let pictureAsked = 0;
  function onDrawerMessage(msg) {
    if (msg.type === 'drawn') {
      for (const r of msg.records) tookDrawn(r);
    } else if (msg.type === 'picture') {
      pictureAsks.get(msg.id)(msg.picture);
      pictureAsks.delete(msg.id);
    } else if (msg.type === 'view-failed') {
      crtError = msg.error;
      showView();
    }
  }
  // The frame shown, with its moment, as RGBA ({ ms, width, height, rgba }), or null before the first.
  function picture() {
    if (drawing) return Promise.resolve(drawing.picture());
    if (!drawer) return Promise.resolve(null);
    return new Promise((resolve) => {
      pictureAsks.set(++pictureAsked, resolve);
      drawer.postMessage({ type: 'picture', id: pictureAsked });
    });
  }

  // WebGL 2 as this page may have it: a browser that turns it off for pages
  // may still give it to workers, and the visitor's choice holds there too.
  function pageHasWebgl2() {
    const gl = document.createElement('canvas').getContext('webgl2');
    const lose = gl && gl.getExtension('WEBGL_lose_context');
    if (lose) lose.loseContext();
    return !!gl;
  }

  // The output's size in device pixels to the drawing, and to the worker that lays the frames out for it.
  let toldSize = '';
  function followSize() {
    const outW = Math.round(screenBox.clientWidth * devicePixelRatio);
    const outH = Math.round(screenBox.clientHeight * devicePixelRatio);
    if (toldSize === outW + 'x' + outH) return;
    toldSize = outW + 'x' + outH;
    worker.postMessage({ type: 'size', size: [outW, outH] });
    if (drawing) drawing.setSize(outW, outH);
    if (drawer) drawer.postMessage({ type: 'size', size: [outW, outH] });
  }

  // Draws at once, whether or not a new frame came (after a change of size or view, at the end).
  function drawFrame(force) {
    if (!machine) return;
    followSize();
    if (drawing) drawing.drawAt(force);
    else if (drawer && force) drawer.postMessage({ type: 'redraw' });
  }

  // Shows the chosen view: the CRT view needs WebGL 2, and without it the
  // page says so and stays sharp.
  function showView() {
    let view = 'sharp';
    let why = '';
    if (kvdemo.chosenView === 'crt' && (drawing || drawer)) {
      if (crtError === null) {
        if (!crtModule) crtError = 'not loaded';
        else if (drawer) crtError = drawerWebgl2 && pageHasWebgl2() ? '' : 'no WebGL 2';
        else crtError = drawing.useView('crt');
      }
      if (!crtError) view = 'crt';
      else if (crtError === 'no WebGL 2') why = 'No WebGL 2 in this browser: the picture stays sharp.';
      else why = 'The CRT view could not start (' + crtError + '): the picture stays sharp.';
    }
    for (const button of viewButtons) button.setAttribute('aria-checked', String(button.dataset.view === kvdemo.chosenView));
    note.textContent = why;
    note.hidden = !why;
    if (view !== kvdemo.view) {
      kvdemo.view = view;
      canvas.hidden = view !== 'sharp';
      crtCanvas.hidden = view !== 'crt';
      worker.postMessage({ type: 'view', view });
    }
    // A CRT view the draw worker cannot start comes back as 'view-failed'.
    if (drawing) drawing.useView(view);
    if (drawer) drawer.postMessage({ type: 'view', view });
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
    const began = performance.now();
    frameRequest = requestAnimationFrame(draw);
    ++kvdemo.animationFrames;
    drawAt(now);
    kvdemo.pageWorkMs += performance.now() - began;
  }
  function drawAt(now) {
    if (ended) {
      const turn = Math.floor((now - endedMs) * kFramesPerMs / kBlinkTurnFrames);
      if (turn !== blinkTurn) {
        blinkTurn = turn;
        worker.postMessage({ type: 'final', frames: turn * kBlinkTurnFrames });
      }
      drawFrame(false);
      return;
    }
    if (lastAnimationMs !== null && !document.hidden) {
      if (now - lastAnimationMs > 25) ++kvdemo.longGaps;
      kvdemo.longestGapMs = Math.max(kvdemo.longestGapMs, now - lastAnimationMs);
    }
    for (; !showStarted && timelineSeen < kvdemo.timeline.length; ++timelineSeen) {
      if (kvdemo.timeline[timelineSeen].endsWith(' player start')) {
        showStarted = true;
        placeTouchPad();
      }
    }
    lastAnimationMs = now;
    drawFrame(false);
  }
  window.addEventListener('resize', () => drawFrame(ended));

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
    worker.postMessage({ type: 'hidden', hidden: document.hidden || kvdemo.pausedByKey });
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
    // The worker answers a key of the page's (pause, mute) with its action.
    worker.postMessage({ type: 'key', usage, mods: modifiers(e) });
  });
  window.addEventListener('keyup', (e) => {
    const usage = usages[e.code];
    if (started && !ended && usage !== undefined) worker.postMessage({ type: 'key-up', usage });
  });
  window.addEventListener('blur', () => { if (started && !ended) worker.postMessage({ type: 'keys-released' }); });
  const outsideControls = (e) => !controls.contains(e.target) && !panel.contains(e.target) && !touchPad.contains(e.target);
  window.addEventListener('mousedown', (e) => {
    resumeSound();
    if (outsideControls(e)) start();
  });

  // ---- touch screens ----
  // Without a keyboard, the demo's keys as buttons in the black bars, each with its line.
  kvdemo.touch = matchMedia('(pointer: coarse)').matches;
  let showStarted = false;  // once the music plays, a tap is "a key" (once the controls show)
  function pressKey(code) {
    if (!started || ended) return;
    worker.postMessage({ type: 'key', usage: usages[code], mods: 0 });
    worker.postMessage({ type: 'key-up', usage: usages[code] });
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
    // The first tap shows the chapter bar and the controls, as a video
    // player's does; one while they show is a key.
    else if (showStarted && !document.body.classList.contains('idle')) pressKey('Space');
  }, { passive: true });
  function placeTouchPad() {
    touchPad.hidden = !kvdemo.touch || ended;
    placeChapters();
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
    placeChapters();
  }
  // On a touch screen the chapter bar keeps clear of the keys' pad: above
  // the picture when the bar there has room for it, else over the picture's
  // foot between the side bars (the pad's in the right one), else at the top.
  function placeChapters() {
    Object.assign(chapters.style, { left: '', right: '', top: '', bottom: '' });
    if (!chapters.offsetWidth) return;  // hidden: placed when shown
    layOutMarks();
    if (!kvdemo.touch || touchPad.hidden) return;
    const w = innerWidth, h = innerHeight;
    const pictureW = Math.min(w, h * 4 / 3), pictureH = pictureW * 3 / 4;
    const side = (w - pictureW) / 2, above = (h - pictureH) / 2;
    chapters.style.bottom = (h - above + 8) + 'px';
    layOutMarks();
    if (chapters.getBoundingClientRect().top >= 8) return;
    if (side >= touchPad.offsetWidth + 16) {
      Object.assign(chapters.style, { left: (side + 8) + 'px', right: (side + 8) + 'px', bottom: Math.max(48, above + 8) + 'px' });
    } else {
      Object.assign(chapters.style, { top: '8px', bottom: 'auto' });
    }
    layOutMarks();
  }
  window.addEventListener('resize', placeTouchPad);
  placeTouchPad();

  // ---- the pointer hides after a moment without movement ----
  let idleTimer = 0;
  // A finger needs longer to find a mark than a mouse does; a test that
  // has seen them hide may keep them shown (kvdemo.idleMs).
  kvdemo.idleMs = null;
  function pointerMoved() {
    const wasIdle = document.body.classList.contains('idle');
    document.body.classList.remove('idle');
    if (wasIdle) placeChapters();
    clearTimeout(idleTimer);
    idleTimer = setTimeout(() => document.body.classList.add('idle'), kvdemo.idleMs || (kvdemo.touch ? 5000 : 2500));
  }
  window.addEventListener('mousemove', pointerMoved);
  window.addEventListener('touchstart', pointerMoved, { passive: true });
  pointerMoved();

  // ---- hidden and closed ----
  document.addEventListener('visibilitychange', () => {
    if (!started || ended) return;
    worker.postMessage({ type: 'hidden', hidden: document.hidden || kvdemo.pausedByKey });
    if (audio && !kvdemo.pausedByKey) (document.hidden ? audio.context.suspend() : audio.context.resume()).catch(() => {});
  });
  // Leaving the page stops everything there and then: the sound closes, the
  // machine is woken from its sleep to end, the animation frames stop. Kept
  // for the back button, the page offers to start again.
  window.addEventListener('pagehide', () => {
    stopWarmUp('stopped');
    if (!started || closed) return;
    closed = true;
    closeAudio();
    if (!ended) {
      ended = true;
      worker.postMessage({ type: 'quit' });
    }
    cancelAnimationFrame(frameRequest);
    if (drawer) drawer.postMessage({ type: 'stop' });
    kvdemo.state = 'closed';
  });
  window.addEventListener('pageshow', (e) => {
    if (e.persisted && closed) say('Click or press a key to start again.');
  });

  // The 80x25 text screen as 25 lines (printable ASCII, others as '.').
  kvdemo.textScreen = () => {
    const cells = shown.status && shown.status.text;
    if (!cells) return '';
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
  const statusOf = (name, none) => (shown.status ? shown.status[name] : none);
  kvdemo.soundEnergy = () => statusOf('energy', 0);
  kvdemo.virtualMs = () => statusOf('virtualMs', 0);
  kvdemo.paused = () => statusOf('paused', false);
  kvdemo.soundQueued = () => statusOf('queued', 0);
  kvdemo.audioState = () => (lastContext ? lastContext.state : 'none');
  // The show's clock and the moment of the picture shown (virtual ms), whether
  // the clock is the heard sound, how far the music moved against the
  // program's clock (skips, ms), and the rate the machine renders at.
  kvdemo.sync = () => (shown.status
    ? { ...shown.status.sync, shownMs: shown.frame ? shown.frame.ms : 0,
      contextRate: lastContext ? lastContext.sampleRate : null } : null);
  // The rendered sound's energy per 10 ms of virtual time, from `from` on (once the demo has ended).
  kvdemo.envelope = (from) => Array.from(shown.envelope.subarray(Math.min(from || 0, shown.envelope.length)));
  // The shown frame as a PNG's data address (a promise), or null before the first.
  const pngOf = (p) => {
    if (!p) return null;
    const copy = document.createElement('canvas');
    copy.width = p.width;
    copy.height = p.height;
    copy.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(p.rgba.buffer), p.width, p.height), 0, 0);
    return copy.toDataURL('image/png');
  };
  kvdemo.framePNG = () => picture().then(pngOf);
  // The shown frame's moment (virtual ms) and its picture, of the same frame.
  kvdemo.frameAt = () => picture().then((p) => (p ? [p.ms, pngOf(p)] : null));
  kvdemo.frameSize = () => {
    const f = shown.frame;
    return f ? [f.width, f.height] : [0, 0];
  };
})();
