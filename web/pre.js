// Start-up of the game page: the command line from the page address, the progress folder in the
// browser's IndexedDB, and the copy back to it after every flush of the progress store.
var Module = typeof Module !== 'undefined' ? Module : {};

(function () {
  const query = new URLSearchParams(typeof location !== 'undefined' ? location.search : '');
  const args = ['--data-dir', '/data', '--content', '/content',
                '--font', '/fonts/DejaVuSans-Bold.ttf',
                '--size', Math.max(1, window.innerWidth) + 'x' + Math.max(1, window.innerHeight)];
  // ?scene=N starts elsewhere than the start scene; ?input=replays/level1.json plays a replay.
  if (query.get('scene')) args.push('--scene', query.get('scene'));
  if (query.get('input')) args.push('--input', '/' + query.get('input').replace(/^\/+/, ''));
  // ?speed=N runs N game frames per refresh (a fast-forward for tests).
  if (query.get('speed')) args.push('--speed', query.get('speed'));
  Module.arguments = args;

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
    FS.mkdir('/data');
    FS.mount(IDBFS, {}, '/data');
    // The game starts only once the saved progress is back in /data.
    addRunDependency('hoopvale-data');
    FS.syncfs(true, function (err) {
      if (err) console.warn('Hoopvale: no saved progress could be read: ' + err);
      removeRunDependency('hoopvale-data');
    });
  });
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
  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'hidden') flushNow();
  });
  window.addEventListener('pagehide', flushNow);
})();
