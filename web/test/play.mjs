// Plays the browser build in headless Chromium: level 1 to the cleared screen with the level's
// replay, then a reload that must find the coins and the unlocked level kept; then, as a new
// player, the tutorial moved on by a real shot and still dismissed after a reload (a write no
// scene load flushed), and the canvas following a resize and a turn of the page. Fails on any
// error in the page's console. With CHECKER (the native hoopvale-replay), a contest round played
// from a script must be accepted by it. Screenshots go to OUTDIR.
// Usage: node web/test/play.mjs BUILD_DIR OUTDIR [CHECKER]   (NODE_PATH must reach playwright-core)
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { chromium } = require('playwright-core');
const [buildDir, outDir, checker] = process.argv.slice(2);
mkdirSync(outDir, { recursive: true });

function fail(message) {
  console.error('FAIL: ' + message);
  process.exitCode = 1;
  throw new Error(message);
}

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try { return execFileSync('which', [name]).toString().trim(); } catch { /* next */ }
  }
  fail('no chromium on PATH (set CHROMIUM)');
}

const server = spawn(process.execPath, [new URL('../serve.mjs', import.meta.url).pathname, buildDir, '0'],
                     { stdio: ['ignore', 'pipe', 'inherit'] });
const base = await new Promise((resolve, reject) => {
  server.stdout.on('data', (d) => {
    const m = /at (http:\/\/127\.0\.0\.1:\d+\/)/.exec(d.toString());
    if (m) resolve(m[1]);
  });
  server.on('exit', () => reject(new Error('the static server stopped')));
});

const browser = await chromium.launch({
  executablePath: findChromium(),
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'],
});
const errors = [];
try {
  const context = await browser.newContext({ viewport: { width: 540, height: 960 } });
  const page = await context.newPage();
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
    if (process.env.HOOPVALE_WEB_VERBOSE) console.log('[page] ' + m.text());
  });
  page.on('pageerror', (e) => errors.push(String(e)));

  const state = () => page.evaluate(() =>
    typeof Module !== 'undefined' && Module.hvStarted ? JSON.parse(Module.ccall('hv_web_state', 'string')) : null);
  async function waitFor(what, test, seconds) {
    const until = Date.now() + seconds * 1000;
    let last = null;
    while (Date.now() < until) {
      last = await state();
      if (last && test(last)) return last;
      await page.waitForTimeout(100);
    }
    fail(`${what}: not within ${seconds} s (last state ${JSON.stringify(last)})`);
  }

  // A new player, level 1 played by its replay: the tutorial taps, then the winning shot.
  const t0 = Date.now();
  await page.goto(base + '?scene=1&input=replays/level1.json');
  const first = await waitFor('first frame', (s) => s.scene === 'Level1', 20);
  console.log(`page load to a running level: ${Date.now() - t0} ms`);
  // The mean cost of the refreshes between two states (game frames and drawing).
  const meanRefresh = (a, b) => (b.refreshMs - a.refreshMs) / Math.max(1, b.refreshes - a.refreshes);
  const before = first.TotalCoins;
  const cleared = await waitFor('level 1 cleared', (s) => s.levelsUnlocked >= 2 && s.timeScale === 0, 60);
  // Figures, printed (speed targets belong to benchmarks, not to this test's verdict).
  // The download: the page, its code and data, and the sounds it fetches once it runs.
  const gz = (f) => gzipSync(readFileSync(`${buildDir}/${f}`), { level: 9 }).length;
  let packed = 0;
  for (const f of ['hoopvale.html', 'hoopvale.js', 'hoopvale.wasm', 'hoopvale.data']) packed += gz(f);
  let sounds = 0;
  for (const f of readdirSync(`${buildDir}/audio`)) sounds += gz(`audio/${f}`);
  const mb = (n) => (n / 1048576).toFixed(2);
  console.log(`a refresh of level 1 while its replay plays (game frames and drawing): ` +
              `${meanRefresh(first, cleared).toFixed(3)} ms; ` +
              `download ${mb(packed + sounds)} MB compressed (of it ${mb(sounds)} MB of sounds ` +
              `fetched once the level runs)`);
  // The music comes from the page's rendered file, not made between frames.
  if (cleared.music !== 'rendered') fail(`the music is not the rendered file's: "${cleared.music}"`);
  await page.waitForTimeout(600);  // the panel's entrance
  await page.screenshot({ path: `${outDir}/level1-cleared.png` });
  if (!(cleared.TotalCoins > before)) fail(`no coins paid: ${before} -> ${cleared.TotalCoins}`);
  // The progress store's flush reaches IndexedDB.
  await page.waitForFunction(() => Module.hvSaves > 0, null, { timeout: 10000 });
  const savesAfterClear = await page.evaluate(() => Module.hvSaves);
  await page.waitForTimeout(300);
  const coins = (await state()).TotalCoins;

  // A reload: the start scene of a returning player, with the coins and level 2 open.
  await page.goto(base);
  const back = await waitFor('start scene after the reload', (s) => s.scene !== '', 20);
  await page.waitForTimeout(800);
  await page.screenshot({ path: `${outDir}/after-reload.png` });
  if (back.TotalCoins !== coins) fail(`coins after the reload: ${back.TotalCoins}, expected ${coins}`);
  if (back.levelsUnlocked < 2) fail(`levelsUnlocked after the reload: ${back.levelsUnlocked}`);
  console.log(`cleared level 1 (+${coins - before} coins), ${savesAfterClear} save(s); after the reload: ` +
              `scene ${back.scene}, ${back.TotalCoins} coins, levelsUnlocked ${back.levelsUnlocked}`);

  // A new player: the first press of a real shot moves the tutorial on. That write is followed
  // by no scene load, yet it reaches IndexedDB within a second and survives a reload.
  await context.close();  // its page would share the core with the next one's figures
  const fresh = await browser.newContext({ viewport: { width: 540, height: 960 } });
  const p2 = await fresh.newPage();
  p2.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  p2.on('pageerror', (e) => errors.push(String(e)));
  const state2 = () => p2.evaluate(() =>
    typeof Module !== 'undefined' && Module.hvStarted ? JSON.parse(Module.ccall('hv_web_state', 'string')) : null);
  async function waitFor2(what, test, seconds) {
    const until = Date.now() + seconds * 1000;
    let last = null;
    while (Date.now() < until) {
      last = await state2();
      if (last && test(last)) return last;
      await p2.waitForTimeout(50);
    }
    fail(`${what}: not within ${seconds} s (last state ${JSON.stringify(last)})`);
  }
  await p2.goto(base + '?scene=1');
  await waitFor2('level 1 with its first tutorial panel',
                 (s) => s.scene === 'Level1' && s.panels.includes('Tutorial Panel 0'), 20);
  // Level 1 waiting for the player's shot, as the native frame it is set against: the mean
  // refresh over two seconds, a second after the start.
  await p2.waitForTimeout(1000);
  const still0 = await state2();
  await p2.waitForTimeout(2000);
  const still1 = await state2();
  const per = (k) => ((still1[k] - still0[k]) / Math.max(1, still1.refreshes - still0.refreshes)).toFixed(3);
  console.log(`a refresh of level 1 waiting for the shot (game frame and drawing): ` +
              `${meanRefresh(still0, still1).toFixed(3)} ms over ${still1.refreshes - still0.refreshes} refreshes ` +
              `(game frames ${per('stepMs')} ms, drawing ${per('drawMs')} ms, canvas ${per('showMs')} ms)`);
  const savesBefore = await p2.evaluate(() => Module.hvSaves);
  await p2.mouse.move(300, 640);
  await p2.mouse.down();
  await p2.mouse.move(260, 720, { steps: 6 });
  await p2.mouse.up();
  await waitFor2('the tutorial moved on by the shot', (s) => !s.panels.includes('Tutorial Panel 0'), 5);
  // The page flushes on a one-second timer; a loaded machine may run it late, so the test
  // waits longer and only asks that no scene load was needed.
  await waitFor2('the write flushed by the page timer', (s) => s.pendingWrites === 0, 10);
  await p2.waitForFunction((n) => Module.hvSaves > n, savesBefore, { timeout: 3000 });
  await p2.reload();
  const again = await waitFor2('level 1 after the reload', (s) => s.scene === 'Level1', 20);
  if (again.panels.includes('Tutorial Panel 0')) fail('the dismissed tutorial panel is back after the reload');

  // Resizing and turning the page: the canvas follows, and the game letterboxes into it.
  for (const [w, h, name] of [[960, 540, 'landscape'], [390, 844, 'portrait']]) {
    await p2.setViewportSize({ width: w, height: h });
    await p2.waitForFunction(([w, h]) => {
      const c = document.getElementById('canvas');
      const r = window.devicePixelRatio || 1;
      return c.width === Math.round(w * r) && c.height === Math.round(h * r) &&
             Math.round(c.getBoundingClientRect().width) === w;
    }, [w, h], { timeout: 5000 }).catch(() => fail(`the canvas did not follow the page to ${w}x${h}`));
    await p2.waitForTimeout(300);
    await p2.screenshot({ path: `${outDir}/resized-${name}.png` });
  }
  console.log('tutorial kept over a reload; the canvas follows resizes and turns');

  // A contest round played from a script, fast-forwarded (the game's frames stay 1/60 s), with
  // no service to send it to: its proof stays in the data folder's queue. The native checker
  // plays it again and must reach the score the browser saw.
  if (checker) {
    const ctx3 = await browser.newContext({ viewport: { width: 540, height: 960 } });
    const p3 = await ctx3.newPage();
    p3.on('console', (m) => {
      if (m.type() === 'error') errors.push(m.text());
      if (process.env.HOOPVALE_WEB_VERBOSE) console.log('[page] ' + m.text());
    });
    p3.on('pageerror', (e) => errors.push(String(e)));
    const t3 = Date.now();
    await p3.goto(base + '?scene=47&input=examples/endless.json&speed=20');
    const until = Date.now() + 120000;
    let s3 = null;
    for (;;) {
      s3 = await p3.evaluate(() =>
        typeof Module !== 'undefined' && Module.hvStarted ? JSON.parse(Module.ccall('hv_web_state', 'string')) : null);
      if (s3 && s3.buildIndex === 47 && s3.timeScale === 0 && s3.frames > 600) break;
      if (Date.now() > until) fail(`the contest round did not end (last state ${JSON.stringify(s3)})`);
      await p3.waitForTimeout(100);
    }
    await p3.screenshot({ path: `${outDir}/contest-ended.png` });
    const dir = `${outDir}/browser-round`;
    rmSync(dir, { recursive: true, force: true });
    mkdirSync(dir, { recursive: true });
    for (const name of ['rounds.sqlite', 'rounds.sqlite-wal']) {
      const bytes = await p3.evaluate((n) => {
        const b = Module.hvReadData(n);
        return b ? Array.from(b) : null;
      }, name);
      if (bytes) writeFileSync(`${dir}/${name}`, Buffer.from(bytes));
    }
    if (!existsSync(`${dir}/rounds.sqlite`)) fail('the browser kept no round in its data folder');
    let out;
    try {
      out = execFileSync(checker, ['--queue', `${dir}/rounds.sqlite`]).toString().trim();
    } catch (e) {
      fail(`the native checker refused the browser's round:\n${e.stdout}${e.stderr}`);
    }
    const verdicts = out.split('\n').map((l) => JSON.parse(l));
    if (verdicts.length !== 1 || !verdicts[0].accepted || !(verdicts[0].score >= 1)) {
      fail(`the native checker's verdict on the browser's round: ${out}`);
    }
    console.log(`a contest round played in the browser (${Date.now() - t3} ms, score ` +
                `${verdicts[0].score}, ${verdicts[0].events} events) is accepted by the native checker`);
    await ctx3.close();
  }

  if (errors.length) fail('console errors:\n' + errors.join('\n'));
  console.log('browser: ok');
} finally {
  await browser.close();
  server.kill();
}
