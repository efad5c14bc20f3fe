// Start-up of the game page: the command line from the page address, the progress folder in the
// browser's IndexedDB, and the copy back to it after every flush of the progress store.
var Module = typeof Module !== 'undefined' ? Module : {};

(function () {
  const query = new URLSearchParams(typeof location !== 'undefined' ? location.search : '');
  const args = ['--data-dir', '/data', '--content', '/content',
                '--font', '/fonts/DejaVuSans-Bold.ttf',
                '--size', Math.max(1, window.innerWidth) + 'x' + Math.max(1, window.innerHeight)];
  // ?scene=N starts elsewhere than the start scene; ?input=replays/level1.json plays a replay
  // (fetched beside the page only when asked for: players never download the replays).
  if (query.get('scene')) args.push('--scene', query.get('scene'));
  const input = query.get('input') ? query.get('input').replace(/^\/+/, '') : '';
  if (input) args.push('--input', '/' + input);
  // ?speed=N runs N game frames per refresh (a fast-forward for tests).
  if (query.get('speed')) args.push('--speed', query.get('speed'));
  Module.arguments = args;
  // ?renderer=gpu draws through WebGL (as the page once did), for comparing the two.
  const renderer = query.get('renderer');

  // A file of the data folder as bytes (null when there is none), for the page's tests.
  Module.hvReadData = function (name) {
    try { return FS.readFile('/data/' + name); } catch (e) { return null; }
  };
  Module.hvSaves = 0;
  let saving = false, again = false;
  // Copies /data to IndexedDB. Copies asked for while one runs are folded into one more.
  Module.hvSaveData = function () {
    if (saving) { again = true; return; }
    saving = true;
    FS.syncfs(false, function (err) {
      saving = false;
      if (err) console.warn('Hoopvale: saving progress failed: ' + err);
      else Module.hvSaves++;
      if (again) { again = false; Module.hvSaveData(); }
    });
  };

  Module.preRun = Module.preRun || [];
  Module.preRun.push(function () {
    if (renderer) ENV.HOOPVALE_RENDERER = renderer;
    if (input) {
      addRunDependency('hoopvale-input');
      fetch(input).then(function (r) {
        if (!r.ok) throw new Error(r.status + ' ' + r.statusText);
        return r.arrayBuffer();
      }).then(function (bytes) {
        FS.mkdirTree('/' + input.split('/').slice(0, -1).join('/'));
        FS.writeFile('/' + input, new Uint8Array(bytes));
      }).catch(function (e) {
        console.error('Hoopvale: cannot read the input ' + input + ': ' + e.message);
      }).finally(function () { removeRunDependency('hoopvale-input'); });
    }
    FS.mkdir('/data');
    FS.mount(IDBFS, {}, '/data');
    // The game starts only once the saved progress is back in /data.
    addRunDependency('hoopvale-data');
    FS.syncfs(true, function (err) {
      if (err) console.warn('Hoopvale: no saved progress could be read: ' + err);
      removeRunDependency('hoopvale-data');
    });
  });
  // The sounds were rendered at build time into compressed files beside the page (audio/):
  // fetched when the game asks, decoded by the browser off the main loop, resampled to the
  // game's rate, and handed over. A sound that cannot be had is made by the game instead.
  let decoder = null;
  Module.hvFetchSound = function (name) {
    const give = function (samples) {
      const n = samples ? samples.length : 0;
      const ptr = n ? Module._malloc(n * 4) : 0;
      if (n) HEAPF32.set(samples, ptr >> 2);
      Module.ccall('hv_web_sound', null, ['string', 'number', 'number'], [name, ptr, n]);
      if (ptr) Module._free(ptr);
    };
    fetch('audio/' + name + '.opus').then(function (r) {
      if (!r.ok) throw new Error(r.status + ' ' + r.statusText);
      return r.arrayBuffer();
    }).then(function (bytes) {
      decoder = decoder || new OfflineAudioContext(1, 1, 44100);
      return decoder.decodeAudioData(bytes);
    }).then(function (buffer) {
      give(buffer.getChannelData(0));
    }).catch(function (e) {
      console.warn('Hoopvale: the sound ' + name + ' is made here instead (' + e.message + ')');
      give(null);
    });
  };
  Module.print = function (text) { console.log(text); };
  Module.printErr = function (text) { console.warn(text); };
  // Every write of the progress store reaches IndexedDB within a second, and a hidden or
  // closed page flushes at once.
  const flushNow = function () {
    if (Module.hvStarted && Module._hv_web_flush) Module._hv_web_flush();
  };
  Module.onRuntimeInitialized = function () {
    Module.hvStarted = performance.now();
    setInterval(flushNow, 400);
  };
  // A resize or a turn: the game's canvas follows it at the next refresh.
  window.addEventListener('resize', function () {
    if (Module.hvStarted && Module._hv_web_page_changed) Module._hv_web_page_changed();
  });
  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'hidden') flushNow();
  });
  window.addEventListener('pagehide', flushNow);
})();
