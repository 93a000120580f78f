// The machine off the page's thread: the program and its player run here,
// their sound goes straight to the audio worklet through a port of its own,
// and each changed frame is handed to the page as soon as it is made (as a
// transferred buffer), ahead of its moment, with the heard sound's clock, so
// that the page draws at each animation frame the one whose moment is heard.
// Where the page draws in a worker of its own, the frames, their layouts and
// the clock go to that worker on a port, past the page's thread.
// The text screen and the timeline go beside them.
// Layout, painting, input and garbage collection on the page's thread
// cannot hold the machine or its sound back.
'use strict';
importScripts('kvdemo.js');

let m = null;
let view = 'sharp';
let outSize = [0, 0];
const frameSizes = new Map();  // the frame sizes handed over, to lay out again at a new output size
let timeline = [];
let lastStatusMs = 0;
let ended = false;
let drawPort = null;  // the draw worker's, where the page draws off its thread

function toDrawing(msg, transfer) {
  if (drawPort) drawPort.postMessage(msg, transfer);
  else postMessage(msg, transfer);
}

// The sound output as the host sees it (Module.kvAudio): the worklet's port,
// its played count, and the context's state and latency as the page tells them.
const kDeviceStandsMs = 500;
const kOriginWindow = 64;  // the output's reports (of 128 frames each) the clock is taken from
let audio = null;

function openAudio(port, rate) {
  let posted = 0;
  audio = {
    port, rate, state: 'suspended', latencyMs: 0, underruns: 0, dropped: 0, played: 0, reportedAt: performance.now(), origin: performance.now(),
    heard() {
      if (this.state !== 'running') return -1;
      const since = performance.now() - this.reportedAt;
      if (since > kDeviceStandsMs) return -1;
      return Math.min(posted, this.played + Math.min(since, 12) * rate / 1000);
    },
    buffered() { return Math.max(0, posted - this.played); },
    post(chunk) {
      posted += chunk.length / 2;
      ++status.soundPosts;
      port.postMessage(chunk, [chunk.buffer]);
    },
    drop() { port.postMessage('drop'); },
  };
  // The wall time at which the output's frame 0 would have played, as the
  // earliest that the recent reports allow: an output renders in bursts of
  // several quanta, so the last report of a burst tells the most. After a
  // gap in the sound the old reports age out of the window.
  const origins = new Float64Array(kOriginWindow).fill(Infinity);
  let reports = 0;
  port.onmessage = (e) => {
    const underruns = audio.underruns, dropped = audio.dropped;
    [audio.played, audio.underruns, audio.dropped] = e.data;
    if (audio.dropped !== dropped) {
      posted -= audio.dropped - dropped;
      m._kv_output_dropped(audio.dropped - dropped);
    }
    audio.reportedAt = performance.now();
    if (audio.underruns !== underruns) {
      origins.fill(Infinity);
      m._kv_output_ran_dry();  // the host may lengthen the queue
    }
    origins[reports++ % kOriginWindow] = audio.reportedAt - audio.played * 1000 / rate;
    audio.origin = Math.min(...origins);
    tick();
  };
  m.kvAudio = audio;
  m._kv_audio_start(rate);
}

function closeAudio() {
  if (!audio) return;
  status.underruns = audio.underruns;  // still told once the output has closed (at the end)
  m._kv_audio_start(0);
  m.kvAudio = null;
  audio.port.postMessage('stop');
  audio.port.close();
  audio = null;
}

const status = { soundPosts: 0, underruns: 0 };

function layout(srcW, srcH) {
  const at = m._kv_layout(outSize[0], outSize[1], srcW, srcH, 8192) >> 2;
  return Array.from(m.HEAP32.subarray(at, at + 6));
}

// The heard sound as the page's clock: the virtual ms of the output's frame 0
// and the wall time it played at (on the clock both threads share), the end
// of the sound rendered so far, and the device's own delay after the played
// samples. Not running: the wall clock moves the frames, each shown as it comes.
function clock() {
  const epoch = m._kv_epoch();
  if (ended || !audio || audio.heard() < 0 || !m._kv_sound_clock()) return { running: false, epoch };
  return { running: true, epoch, zeroMs: m._kv_output_ms(0), at: performance.timeOrigin + audio.origin,
    endMs: m._kv_rendered_ms(), latencyMs: audio.latencyMs };
}

// Every changed frame to the page as soon as it is made, with the moment it
// shows and the clock; the machine's state beside them at most every 20 ms.
function tick(force) {
  if (!m) return;
  while (m._kv_take_frame()) postFrame();
  const now = performance.now();
  if (force || now - lastStatusMs >= 20 || timeline.length) sendStatus(now);
}

function postFrame() {
  const w = m._kv_frame_width(), h = m._kv_frame_height();
  if (w <= 0 || h <= 0) return;
  frameSizes.set(w + 'x' + h, [w, h]);
  const rgb = view === 'crt';
  const at = rgb ? m._kv_frame_rgb() : m._kv_frame_pixels();
  const pixels = m.HEAPU8.slice(at, at + w * h * (rgb ? 3 : 4));
  toDrawing({
    type: 'frame', pixels, format: rgb ? 'rgb' : 'rgba', width: w, height: h, outSize, layout: layout(w, h),
    ms: m._kv_presented_ms(), epoch: m._kv_epoch(), clock: clock(),
  }, [pixels.buffer]);
}

// The frames' places at the page's new size.
function sendLayouts() {
  const layouts = [...frameSizes.values()].map(([w, h]) => [w, h, layout(w, h)]);
  toDrawing({ type: 'layouts', outSize, layouts });
}

function sendStatus(now) {
  lastStatusMs = now;
  const at = m._kv_text_screen();
  const text = at ? m.HEAPU16.slice(at >> 1, (at >> 1) + 2000) : null;
  const c = clock();
  if (drawPort) drawPort.postMessage({ type: 'clock', clock: c });
  postMessage({
    type: 'status', text, timeline, virtualMs: m._kv_virtual_ms(), paused: !!m._kv_paused(), clock: c,
    energy: m._kv_sound_energy(), underruns: audio ? audio.underruns : status.underruns,
    queued: audio ? audio.buffered() : 0, soundPosts: status.soundPosts, soundAheadMs: m._kv_sound_ahead_ms(),
    sync: { clockMs: m._kv_clock_ms(), shownMs: m._kv_presented_ms(), soundClock: !!m._kv_sound_clock(),
      musicDriftMs: m._kv_music_drift_ms(), renderRate: m._kv_render_rate() },
    jumps: { scenes: sceneStarts(), names: sceneNames(), landings: m._kv_landings(), landedMs: m._kv_landed_ms(), seed: m._kv_seed(),
      showKeyMs: m._kv_show_key_ms(), choices: m._kv_choices() },
  });
  timeline = [];
}

function sceneStarts() {
  const starts = [];
  for (let i = 0, n = m._kv_scene_count(); i < n; ++i) starts.push(m._kv_scene_ms(i));
  return starts;
}

function sceneNames() {
  const names = [];
  for (let i = 0, n = m._kv_scene_count(); i < n; ++i) names.push(m.UTF8ToString(m._kv_scene_name(i)));
  return names;
}

function envelope() {
  const n = m._kv_envelope_size(), at = m._kv_envelope() >> 2;
  return m.HEAPF32.slice(at, at + n);
}

// Between the program's sleeps the page's messages come in; the wall clock
// moves frames on where no sound report does. Once the demo has ended, only
// the page's asks for the final screen's blink move anything.
setInterval(() => { if (!ended && (!audio || audio.heard() < 0)) tick(); }, 4);

onmessage = (e) => {
  const msg = e.data;
  switch (msg.type) {
    case 'init':
      createKvdemo({
        printErr: (text) => postMessage({ type: 'log', text }),
        instantiateWasm(imports, receive) {
          WebAssembly.instantiate(msg.program, imports).then((instance) => receive(instance, msg.program),
            (error) => postMessage({ type: 'failed', error: String(error) }));
          return {};
        },
      }).then((module) => {
        module.FS.mkdir('/data');
        for (const [name, bytes] of msg.files) module.FS.writeFile('/data/' + name, bytes);
        module.kvTimeline = { push: (line) => timeline.push(line) };
        module.kvFrameMade = () => { while (m._kv_take_frame()) postFrame(); };
        m = module;
        postMessage({ type: 'ready', soundAheadMs: m._kv_sound_ahead_ms() });
      }, (error) => postMessage({ type: 'failed', error: String(error) }));
      break;
    case 'run':
      // A link's start: its seed, and its menu choices and moment as keys the page types.
      if (msg.script && !m.ccall('kv_script', 'number', ['string', 'number', 'number'],
        [msg.script.keys, msg.script.atMs, msg.script.jumpMs])) postMessage({ type: 'log', text: 'bad key script' });
      m.ccall('kv_run', 'number', ['number'], [msg.seed], { async: true }).then((code) => finish(code, null),
        (error) => finish(null, String(error)));
      break;
    case 'jump':
      if (!ended) m._kv_jump(msg.kind, msg.ms);
      break;
    case 'key':
      if (!ended) {
        const action = m._kv_key_down(msg.usage, msg.mods);
        if (action) postMessage({ type: 'action', action });
      }
      break;
    case 'key-up':
      if (!ended) m._kv_key_up(msg.usage);
      break;
    case 'keys-released':
      if (!ended) m._kv_keys_released();
      break;
    case 'hidden':
      if (!ended) m._kv_set_hidden(msg.hidden ? 1 : 0);
      break;
    case 'quit':
      m._kv_quit();
      if (m.kvWake) m.kvWake();
      break;
    case 'draw-port':
      drawPort = msg.port;
      break;
    case 'audio':
      openAudio(msg.port, msg.rate);
      break;
    case 'audio-state':
      if (audio) Object.assign(audio, { state: msg.state, latencyMs: msg.latencyMs });
      break;
    case 'audio-close':
      closeAudio();
      break;
    case 'view':
      view = msg.view;  // the next frames in the new view's form (the page converts those it has)
      break;
    case 'size':
      outSize = msg.size;
      if (m) sendLayouts();
      break;
    case 'final':
      m._kv_show_final(msg.frames);
      tick();
      break;
    default:
      break;
  }
};

function finish(code, error) {
  ended = true;
  closeAudio();
  tick(true);
  const env = envelope();
  postMessage({ type: 'ended', status: code, error, envelope: env }, [env.buffer]);
}
