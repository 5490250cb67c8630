// Plays a live ladder that is being written (live.html: hls.js in
// low-latency mode) in headless Chromium from a plain static server, and
// checks what the page reports once it plays: the distance between the
// program date and time of the playhead (hls.js playingDate) and the wall
// clock stays under the limit, and the playhead advances with the clock,
// never standing still for a second.
// The first SETTLE seconds played are shown, not judged: the player starts
// as far behind as its start took (loading, buffering, the first picture),
// then plays faster until it reaches its target latency.
//
//   node play_live.mjs LADDER_DIR SCREENSHOT.png [LIMIT_MS] [SECONDS] [SETTLE]
//
// Prints one line per second played and "ok" or "FAIL".
import fs from 'node:fs';
import path from 'node:path';
import { launch, serve, sleep } from './chromium.mjs';

const [dir, screenshot, limitArg, secondsArg, settleArg] = process.argv.slice(2);
if (!dir || !screenshot) {
  console.error('usage: node play_live.mjs LADDER_DIR SCREENSHOT.png [LIMIT_MS] [SECONDS] [SETTLE]');
  process.exit(2);
}
const LIMIT_MS = +(limitArg || 3000);
const SECONDS = +(secondsArg || 12);
const SETTLE = +(settleArg || 6);
const START_TIMEOUT_MS = 30000;
const STILL_MS = 1000;

// The writer puts the master playlist up once every media playlist lists something.
const master = path.join(dir, 'master.m3u8');
for (const start = Date.now(); !fs.existsSync(master); await sleep(100)) {
  if (Date.now() - start > START_TIMEOUT_MS) {
    console.log('FAIL: no master playlist');
    process.exit(1);
  }
}

const server = await serve(dir);
const { cdp, evaluate, close } = await launch();
await cdp('Page.navigate', { url: `${server.site}/live.html` });

let failed = null;
let started = null;  // the first sample that played
let first = null;    // the first sample judged
let last = null;
let moved = { time: -1, wall: 0 };  // when the playhead last went on
const distances = [];
const begin = Date.now();
while (!failed) {
  await sleep(250);
  let s;
  try {
    s = await evaluate('window.live');
  } catch (e) {
    continue;  // the page is still loading
  }
  if (!s) continue;
  if (s.errors.length) {
    failed = 'player error: ' + s.errors.join('; ');
    break;
  }
  const wall = Date.now();
  if (!started) {
    if (s.distance !== null && s.time > 0 && !s.paused) started = { ...s, wall };
    else if (wall - begin > START_TIMEOUT_MS) failed = 'did not start playing: ' + JSON.stringify(s);
    continue;
  }
  const judged = wall - started.wall >= SETTLE * 1000;
  if (judged && !first) first = { ...s, wall };
  if (!last || wall - last.wall >= 1000) {
    last = { ...s, wall };
    console.log(`${judged ? '' : '(settling) '}t=${s.time.toFixed(2)} s  ${s.distance} ms behind the wall clock  ` +
      `(hls.js latency ${(s.latency || 0).toFixed(2)} s, target ${(s.targetLatency || 0).toFixed(2)} s, ` +
      `rate ${s.rate}, level ${s.level}, ${s.frames} pictures, waited ${s.waiting - started.waiting} times)`);
  }
  if (s.time > moved.time) moved = { time: s.time, wall };
  if (!judged) continue;
  // A playhead that stands still: a hole in the buffer (at a discontinuity,
  // say) that the player waits at until it skips it.
  if (wall - moved.wall > STILL_MS) {
    failed = `the playhead stood at ${s.time.toFixed(2)} s for ${wall - moved.wall} ms: ${JSON.stringify(s)}`;
    break;
  }
  distances.push(s.distance);
  if (s.distance >= LIMIT_MS) {
    failed = `${s.distance} ms behind the wall clock at ${s.time.toFixed(2)} s: ${JSON.stringify(s)}`;
  }
  if (wall - first.wall >= SECONDS * 1000) {
    // The playhead went on with the clock (no long stall).
    const played = s.time - first.time;
    const elapsed = (wall - first.wall) / 1000;
    if (played < 0.9 * elapsed) failed = `played ${played.toFixed(2)} s in ${elapsed.toFixed(2)} s`;
    break;
  }
}

const shot = await cdp('Page.captureScreenshot', { format: 'png' });
fs.writeFileSync(screenshot, Buffer.from(shot.data, 'base64'));
await close();
server.close();
if (distances.length) {
  const sorted = [...distances].sort((a, b) => a - b);
  console.log(`behind the wall clock: min ${sorted[0]} ms, median ${sorted[sorted.length >> 1]} ms, ` +
    `max ${sorted[sorted.length - 1]} ms over ${distances.length} samples`);
}
console.log(`screenshot ${path.resolve(screenshot)}`);
console.log(failed ? `FAIL: ${failed}` : `ok: under ${LIMIT_MS} ms for ${SECONDS} s`);
process.exit(failed ? 1 : 0);
