// Drives lirato-devserver's change notifications with the official pusher-js client, to prove
// that the simulator speaks the protocol real clients speak: connect, authorise through
// /broadcasting/auth, subscribe to the device's private channel, receive "engine.changed" after
// an admin change; and a subscription with a wrong signature is refused.
//
//   node check.mjs /path/to/lirato-devserver
//
// Exit code 0: all of it held; 1: something did not (the reason is printed); 77: pusher-js is
// not installed (scripts/setup installs it).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

function fail(message) {
  console.error(`pusher-check: ${message}`);
  process.exit(1);
}

function request(url, { method = 'GET', headers = {}, body, ca } = {}) {
  return new Promise((resolve, reject) => {
    const lib = url.startsWith('https:') ? https : http;
    const req = lib.request(url, { method, headers: { 'Content-Type': 'application/json', ...headers }, ca }, (res) => {
      let text = '';
      res.on('data', (chunk) => (text += chunk));
      res.on('end', () => resolve({ status: res.statusCode, body: text ? JSON.parse(text) : null }));
    });
    req.on('error', reject);
    if (body !== undefined) req.write(JSON.stringify(body));
    req.end();
  });
}

function within(ms, what, promise) {
  return Promise.race([
    promise,
    new Promise((_, reject) => setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), ms)),
  ]);
}

// The client side, run in a child process whose NODE_EXTRA_CA_CERTS trusts the simulator's CA.
async function client(ready) {
  const { default: Pusher } = await import('pusher-js');
  const ca = fs.readFileSync(ready.ca_file);
  const opened = await request(`${ready.server}/api/v1/engine/sessions`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${ready.token}` },
    body: { capabilities: ['configuration_only'], engine_version: 'pusher-check' },
    ca,
  });
  if (opened.status !== 200 || !opened.body.data.websocket) fail(`session: ${JSON.stringify(opened)}`);
  const session = opened.body.data;
  const ws = new URL(session.websocket.url);
  const options = (authorization) => ({
    cluster: 'local',
    wsHost: ws.hostname,
    wsPort: Number(ws.port),
    wssPort: Number(ws.port),
    forceTLS: true,
    enabledTransports: ['ws', 'wss'],
    disableStats: true,
    channelAuthorization: authorization,
  });

  // 1. The real path: the signature from /broadcasting/auth, then an announcement.
  const pusher = new Pusher(session.websocket.key, options({
    endpoint: `${ready.server}/api/v1/engine/broadcasting/auth`,
    transport: 'ajax',
    headers: { Authorization: `Bearer ${ready.token}`, 'X-Engine-Session': session.session_id },
  }));
  const channel = pusher.subscribe(session.websocket.channel);
  await within(15000, 'subscription_succeeded', new Promise((resolve, reject) => {
    channel.bind('pusher:subscription_succeeded', resolve);
    channel.bind('pusher:subscription_error', (e) => reject(new Error(`subscription_error ${JSON.stringify(e)}`)));
  }));
  const changed = within(15000, 'engine.changed', new Promise((resolve) => channel.bind('engine.changed', resolve)));
  const posted = await request(`${ready.admin}/admin/commands`, { method: 'POST', body: { zone_id: 'z', action: 'stop' } });
  if (posted.status !== 200) fail(`admin command: ${JSON.stringify(posted)}`);
  const data = await changed;
  if (typeof data !== 'object' || typeof data.config_revision !== 'number') fail(`engine.changed data: ${JSON.stringify(data)}`);
  pusher.disconnect();
  console.log(`subscribed to ${session.websocket.channel} and received engine.changed ${JSON.stringify(data)}`);

  // 2. A wrong signature: the server refuses the subscription.
  const forged = new Pusher(session.websocket.key, options({
    customHandler: (_params, callback) => callback(null, { auth: `${session.websocket.key}:${'0'.repeat(64)}` }),
  }));
  const bad = forged.subscribe(session.websocket.channel);
  const refusal = await within(15000, 'the refusal of a wrong signature', new Promise((resolve, reject) => {
    bad.bind('pusher:subscription_succeeded', () => reject(new Error('a wrong signature was accepted')));
    bad.bind('pusher:subscription_error', (e) => resolve({ subscription_error: e }));
    forged.connection.bind('error', (e) => resolve({ error: e }));
  }));
  forged.disconnect();
  console.log(`wrong signature refused: ${JSON.stringify(refusal)}`);
}

async function main() {
  const server = process.argv[2];
  if (!server) fail('usage: node check.mjs /path/to/lirato-devserver');
  if (!fs.existsSync(path.join(here, 'node_modules', 'pusher-js'))) {
    console.error('pusher-check: pusher-js is not installed (run scripts/setup)');
    process.exit(77);
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pusher-check-'));
  const venue = { device_id: 'dev-pusher', profile: 'configuration_only', websocket: true, zones: [] };
  fs.writeFileSync(path.join(dir, 'venue.json'), JSON.stringify(venue));
  const sim = spawn(server, ['--venue', path.join(dir, 'venue.json'), '--state', path.join(dir, 'state')], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let code = 1;
  try {
    const line = await within(30000, 'the ready line', new Promise((resolve, reject) => {
      readline.createInterface({ input: sim.stdout }).once('line', resolve);
      sim.once('exit', () => reject(new Error('lirato-devserver exited')));
    }));
    const ready = JSON.parse(line);
    const child = spawn(process.execPath, [fileURLToPath(import.meta.url), '--client', JSON.stringify(ready)], {
      stdio: 'inherit',
      env: { ...process.env, NODE_EXTRA_CA_CERTS: ready.ca_file },
    });
    code = await within(60000, 'the client', new Promise((resolve) => child.once('exit', (c) => resolve(c ?? 1))));
  } catch (e) {
    console.error(`pusher-check: ${e.message}`);
  } finally {
    sim.kill('SIGTERM');
    await new Promise((resolve) => (sim.exitCode !== null ? resolve() : sim.once('exit', resolve)));
    fs.rmSync(dir, { recursive: true, force: true });
  }
  process.exit(code);
}

if (process.argv[2] === '--client') {
  client(JSON.parse(process.argv[3])).then(
    () => process.exit(0),
    (e) => fail(e.message),
  );
} else {
  main();
}
