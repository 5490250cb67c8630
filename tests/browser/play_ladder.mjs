// Plays an HLS ladder's index.html in headless Chromium, one rendition after
// the other, and checks what the page's <video> reports: it plays for at
// least 3 s, decoding pictures all the while, its picture size is the
// rendition's, the level playing has the video codec the master playlist
// names for it (avc1, av01), and it decodes sound.
//
//   node play_ladder.mjs LADDER_DIR SCREENSHOT.png
//
// The page comes from a server on 127.0.0.1, Chromium is driven over the
// DevTools protocol (chromium.mjs). Prints one line per rendition and
// "N passed, N failed".
import fs from 'node:fs';
import path from 'node:path';
import { launch, serve, sleep } from './chromium.mjs';

const [dir, screenshot] = process.argv.slice(2);
if (!dir || !screenshot) {
  console.error('usage: node play_ladder.mjs LADDER_DIR SCREENSHOT.png');
  process.exit(2);
}
const PLAY_SECONDS = 3;
const LEVEL_TIMEOUT_MS = 40000;

// --- the renditions the master playlist announces --------------------------
const master = fs.readFileSync(path.join(dir, 'master.m3u8'), 'utf8');
const levels = [...master.matchAll(/RESOLUTION=(\d+)x(\d+)(?:,CODECS="([^",]+))?/g)]
  .map(m => ({ width: +m[1], height: +m[2], codec: m[3] || null }));
if (levels.length === 0) {
  console.error('no RESOLUTION in master.m3u8');
  process.exit(1);
}

const server = await serve(dir);
const site = server.site;
const { cdp, evaluate, close } = await launch();

// --- each rendition in turn ------------------------------------------------
let passed = 0;
let failed = 0;
const probe = `(() => { const v = document.querySelector('video'); const p = window.player || {};
  return { t: v ? v.currentTime : 0, w: v ? v.videoWidth : 0, h: v ? v.videoHeight : 0,
    audioBytes: v ? (v.webkitAudioDecodedByteCount || 0) : 0, paused: v ? v.paused : true,
    frames: v && v.getVideoPlaybackQuality ? v.getVideoPlaybackQuality().totalVideoFrames : 0,
    videoCodec: window.hls && window.hls.levels[window.hls.currentLevel]
      ? window.hls.levels[window.hls.currentLevel].videoCodec : null,
    errors: p.errors || [], pinned: p.level, level: window.hls ? window.hls.currentLevel : -1,
    audioCodec: window.hls && window.hls.levels[window.hls.currentLevel]
      ? window.hls.levels[window.hls.currentLevel].audioCodec : null }; })()`;
for (let i = 0; i < levels.length; i++) {
  const want = levels[i];
  await cdp('Page.navigate', { url: `${site}/index.html?size=${want.width}x${want.height}` });
  const start = Date.now();
  let s = null;
  let why = 'timed out';
  while (Date.now() - start < LEVEL_TIMEOUT_MS) {
    await sleep(250);
    try {
      s = await evaluate(probe);
    } catch (e) {
      continue;  // the page is still loading
    }
    if (!s) continue;
    if (s.errors.length) {
      why = 'player error: ' + s.errors.join('; ');
      break;
    }
    if (s.t >= PLAY_SECONDS) break;
  }
  // Pictures decoded for most of the time played (30 per second): the
  // picture advanced, not only the sound.
  const ok = s && s.t >= PLAY_SECONDS && s.w === want.width && s.h === want.height && s.audioBytes > 0 &&
    s.frames >= 20 * PLAY_SECONDS && (!want.codec || s.videoCodec === want.codec) &&
    s.pinned >= 0 && s.level === s.pinned && s.errors.length === 0;
  if (ok) {
    passed++;
    console.log(`ok   rendition ${i + 1} ${want.width}x${want.height}: played ${s.t.toFixed(2)} s, ` +
      `video ${s.videoCodec} ${s.w}x${s.h} (${s.frames} pictures decoded), ` +
      `sound ${s.audioCodec || '?'} (${s.audioBytes} bytes decoded)`);
  } else {
    failed++;
    console.log(`FAIL rendition ${i + 1} ${want.width}x${want.height}: ${s ? JSON.stringify(s) : 'no state'}; ${why}`);
  }
  if (i === levels.length - 1 || !ok) {
    const shot = await cdp('Page.captureScreenshot', { format: 'png' });
    fs.writeFileSync(screenshot, Buffer.from(shot.data, 'base64'));
  }
}

await close();
server.close();
console.log(`screenshot ${path.resolve(screenshot)}`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
