// The remote view in a real browser, as the README has a user open it.
// kivhost runs the demonstration headless with --vnc; Python's web server
// serves noVNC's page (Debian's novnc package) on this machine; headless
// Chromium, driven by Playwright, opens it against kivhost's port, which
// takes the WebSocket connection itself. The test drags the blue window
// with the mouse and looks at screenshots of the page until they show it
// raised, then moved; a q typed in the page ends the program, and kivhost
// must exit with status 0.
//
//   node remote_view_test.mjs KIVHOST PANEDECK [SCREENSHOT.png]
//
// SCREENSHOT.png, when given, receives the page with the window moved.
//
// Every wait is bounded only to turn a hang into a failure; nothing here
// depends on how fast the machine is.
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import {mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import test from 'node:test';

import {chromium} from 'playwright-core';
import {PNG} from 'pngjs';

const [kivhost, panedeck, screenshotPath] = process.argv.slice(2);
const chromiumPath = '/usr/bin/chromium';
const novncDir = '/usr/share/novnc';
const patienceMs = 60000;

// The demonstration's colours and where its windows stand (see app/scene.cpp).
const blue = [0x3a, 0x58, 0x91];
const purple = [0x70, 0x4c, 0x96];

// Starts a command and resolves `port` with the number that `pattern`
// finds in its output (standard error, or standard output with `fromOut`).
function start(command, args, pattern, fromOut = false) {
  const child = spawn(command, args, {stdio: ['ignore', 'pipe', 'pipe']});
  let output = '';
  const exited = new Promise(resolve => child.on('exit', code => resolve(code)));
  const port = new Promise((resolve, reject) => {
    (fromOut ? child.stdout : child.stderr).on('data', chunk => {
      output += chunk;
      const m = pattern.exec(output);
      if (m) resolve(Number(m[1]));
    });
    exited.then(code => reject(new Error(`${command} ended (${code}) before serving:\n${output}`)));
  });
  return {child, port, exited, output: () => output};
}

function pixel(png, x, y) {
  const at = (png.width * y + x) * 4;
  return [png.data[at], png.data[at + 1], png.data[at + 2]];
}

// Within a few steps of each colour channel: the page may scale nothing,
// but an encoding may round.
function near(actual, expected) {
  return actual.every((v, i) => Math.abs(v - expected[i]) <= 6);
}

// Screenshots of the remote screen until `holds` is true of one.
async function waitForPicture(canvas, what, holds) {
  const deadline = Date.now() + patienceMs;
  let png;
  while (Date.now() < deadline) {
    png = PNG.sync.read(await canvas.screenshot());
    if (holds(png)) return png;
  }
  assert.fail(`the page never showed ${what}; last picture's pixel (200,150): ` +
              pixel(png, 200, 150));
}

test('a browser drags a window of the demonstration and quits it', async () => {
  const run = start(kivhost, ['--headless', '--vnc', '0', panedeck],
                    /serving the program's window on [0-9.]+:([0-9]+)/);
  const web = start('python3', ['-u', '-m', 'http.server', '--bind', '127.0.0.1',
                                 '--directory', novncDir, '0'], /port ([0-9]+)/, true);
  const profile = mkdtempSync(join(tmpdir(), 'kiv-browser-'));
  let context;
  try {
    const [port, webPort] = await Promise.all([run.port, web.port]);
    context = await chromium.launchPersistentContext(profile, {
      executablePath: chromiumPath,
      headless: true,
      timeout: patienceMs,
      viewport: {width: 1024, height: 640},
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
             '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    context.setDefaultTimeout(patienceMs);
    const page = context.pages()[0] ?? await context.newPage();
    await page.goto(`http://127.0.0.1:${webPort}/vnc.html?host=127.0.0.1&port=${port}` +
                    '&autoconnect=true&resize=off&reconnect=false');
    await page.waitForSelector('html.noVNC_connected');
    const canvas = page.locator('#noVNC_container canvas');
    const box = await canvas.boundingBox();
    assert.equal(box.width, 640);
    assert.equal(box.height, 360);

    // At first the purple window lies over the blue one where they overlap.
    await waitForPicture(canvas, 'the first frame',
                         png => near(pixel(png, 200, 150), purple) &&
                                near(pixel(png, 150, 130), blue));
    // A press on the blue window raises it.
    await page.mouse.move(box.x + 100, box.y + 90);
    await page.mouse.down();
    await waitForPicture(canvas, 'the blue window raised',
                         png => near(pixel(png, 200, 150), blue));
    // Dragged 200 right and 150 down, it leaves its old place.
    await page.mouse.move(box.x + 300, box.y + 240, {steps: 10});
    await waitForPicture(canvas, 'the blue window moved',
                         png => near(pixel(png, 400, 300), blue) &&
                                !near(pixel(png, 150, 130), blue));
    await page.mouse.up();
    if (screenshotPath) await page.screenshot({path: screenshotPath});

    await page.keyboard.press('q');
    const status = await Promise.race([
      run.exited,
      new Promise(resolve => setTimeout(() => resolve('still running'), patienceMs).unref()),
    ]);
    assert.equal(status, 0, `kivhost did not end with 0 after q:\n${run.output()}`);
  } finally {
    await context?.close();
    run.child.kill('SIGKILL');
    web.child.kill('SIGKILL');
    rmSync(profile, {recursive: true, force: true});
  }
});
