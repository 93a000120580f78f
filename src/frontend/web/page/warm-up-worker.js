// The program's code warmed up before the viewer's first jump. A browser
// starts WebAssembly on a quick baseline tier and optimises a function only
// once it has run enough, so the first far jump of a fresh page ran on slow
// code. This worker gets the page's compiled program (the same module, whose
// code and its optimised tier the browser shares between the instances of a
// page) and replays the show in an instance of its own, with its own memory
// and files: a live run like the machine worker's, without sound or
// pictures, that types F1 in the menu and jumps to near the show's end, as a
// viewer's far jump does. Once it has landed, or the program has ended, it
// says so and closes; nothing of it reaches the viewer's run.
'use strict';
importScripts('kvdemo.js');

// F1 at the moment a link types its keys, then the replay to the credits.
const kMenuKeysMs = 2500;
const kReplayToMs = 79600;

function finish(m, result) {
  postMessage({ type: 'warm', ...result, memoryBytes: m ? m.HEAPU8.length : 0 });
  close();
}

onmessage = (e) => {
  const msg = e.data;
  const began = performance.now();
  let failed = (error) => finish(null, { done: false, error: String(error) });
  createKvdemo({
    printErr: () => {},
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(msg.program, imports).then((instance) => receive(instance, msg.program), failed);
      return {};
    },
  }).then((m) => {
    failed = (error) => finish(m, { done: false, error: String(error) });
    m.FS.mkdir('/data');
    for (const [name, bytes] of msg.files) m.FS.writeFile('/data/' + name, bytes);
    // The first jump reaches the menu; F1 comes at the next hook, and with it the far one.
    m.ccall('kv_script', 'number', ['string', 'number', 'number'], ['F1', kMenuKeysMs, kReplayToMs]);
    m._kv_jump(0, kMenuKeysMs);
    let over = false;
    const end = (how) => {
      if (over) return;
      over = true;
      finish(m, { done: true, how, ms: performance.now() - began, landedMs: m._kv_landed_ms(), scenes: m._kv_scene_count() });
    };
    // The replay holds the worker; the first wait after its landing lets this look.
    const watch = setInterval(() => {
      if (m._kv_landings() >= 2) {
        clearInterval(watch);
        end('landed');
      }
    }, 5);
    m.ccall('kv_run', 'number', ['number'], [msg.seed], { async: true }).then(() => end('ended'), (error) => {
      if (over) return;
      over = true;
      failed(error);
    });
  }).catch((error) => failed(error));
};
