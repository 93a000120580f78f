// The machine off the page's thread: the program and its player run here,
// their sound goes straight to the audio worklet through a port of its own,
// and each frame is handed to the page once its sound has been heard (as a
// transferred buffer), with the text screen and the timeline beside it.
// Layout, painting, input and garbage collection on the page's thread
// cannot hold the machine or its sound back.
'use strict';
importScripts('kvdemo.js');

let m = null;
let view = 'sharp';
let outSize = [0, 0];
let shownSerial = 0;
let timeline = [];
let lastStatusMs = 0;
let ended = false;

// The sound output as the host sees it (Module.kvAudio): the worklet's port,
// its played count, and the context's state and latency as the page tells them.
const kDeviceStandsMs = 500;
let audio = null;

function openAudio(port, rate) {
  let posted = 0, played = 0, reportedAt = performance.now();
  audio = {
    port, rate, state: 'suspended', latencyMs: 0, underruns: 0,
    heard() {
      if (this.state !== 'running') return -1;
      const since = performance.now() - reportedAt;
      if (since > kDeviceStandsMs) return -1;
      return Math.min(posted, played + Math.min(since, 12) * rate / 1000);
    },
    buffered() { return Math.max(0, posted - played); },
    post(chunk) {
      posted += chunk.length / 2;
      ++status.soundPosts;
      port.postMessage(chunk, [chunk.buffer]);
    },
  };
  port.onmessage = (e) => {
    [played, audio.underruns] = e.data;
    reportedAt = performance.now();
    tick();
  };
  m.kvAudio = audio;
  m._kv_audio_start(rate);
}

function closeAudio() {
  if (!audio) return;
  m._kv_audio_start(0);
  m.kvAudio = null;
  audio.port.postMessage('stop');
  audio.port.close();
  audio = null;
}

const status = { soundPosts: 0 };

function layout(srcW, srcH) {
  const at = m._kv_layout(outSize[0], outSize[1], srcW, srcH, 8192) >> 2;
  return Array.from(m.HEAP32.subarray(at, at + 6));
}

// The newest frame whose sound has been heard, to the page; the machine's
// state beside it at most every 20 ms.
function tick(force) {
  if (!m) return;
  const serial = ended ? m._kv_frame_serial() : m._kv_present(audio ? audio.latencyMs : 0);
  const now = performance.now();
  if (serial !== shownSerial) {
    shownSerial = serial;
    const w = m._kv_frame_width(), h = m._kv_frame_height();
    if (w > 0 && h > 0) {
      const rgb = view === 'crt';
      const at = rgb ? m._kv_frame_rgb() : m._kv_frame_pixels();
      const pixels = m.HEAPU8.slice(at, at + w * h * (rgb ? 3 : 4));
      const soundClock = !!m._kv_sound_clock();
      postMessage({
        type: 'frame', pixels, format: rgb ? 'rgb' : 'rgba', width: w, height: h, layout: layout(w, h),
        ms: m._kv_presented_ms(),
        behindMs: soundClock && !ended ? m._kv_clock_ms() - (audio ? audio.latencyMs : 0) - m._kv_presented_ms() : null,
        postedAt: performance.timeOrigin + now,
      }, [pixels.buffer]);
    }
  }
  if (force || now - lastStatusMs >= 20 || timeline.length) sendStatus(now);
}

function sendStatus(now) {
  lastStatusMs = now;
  const at = m._kv_text_screen();
  const text = at ? m.HEAPU16.slice(at >> 1, (at >> 1) + 2000) : null;
  postMessage({
    type: 'status', text, timeline, virtualMs: m._kv_virtual_ms(), paused: !!m._kv_paused(),
    energy: m._kv_sound_energy(), underruns: audio ? audio.underruns : status.underruns || 0,
    queued: audio ? audio.buffered() : 0, soundPosts: status.soundPosts,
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
      view = msg.view;
      shownSerial = -1;  // the frame again, in the new view's form
      if (m) tick(true);
      break;
    case 'size':
      outSize = msg.size;
      if (m) {
        shownSerial = -1;
        tick(true);
      }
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
