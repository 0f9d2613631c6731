// SPDX-License-Identifier: Apache-2.0
// The broker's own JavaScript client (npm package futu-api) against the
// simulated broker's WebSocket side. If the client that the broker
// publishes works here, the simulator answers as the broker's clients
// expect, not only as our own SDK reads the protocol. The client runs in a
// program of its own (client_session.js), as a user's would; the simulator
// (its path in SIM_BROKER) is started by each test.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { spawn, execFile } = require("node:child_process");

const KEY = "a websocket key of the test's";
const PASSWORD = "an unlock password of the test's";
const LIMIT_MS = 20000;
const SESSION = [
  "log in",
  "global state",
  "quote and order-book pushes",
  "current bar",
  "history in two pages",
  "unlock",
  "accounts and their pushes",
  "limit order",
  "market order",
  "cancel",
  "balance and positions",
];

// Starts futu_sim_broker with a WebSocket side on a free port; `env` is
// added to this process's environment. Resolves once it listens.
function startSimulator(env) {
  const program = process.env.SIM_BROKER;
  assert.ok(program, "SIM_BROKER names the futu_sim_broker program");
  const child = spawn(program, ["--port", "0", "--websocket-port", "0", "--push-rate", "20"], {
    env: { ...process.env, ...env },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const lines = [];
  let partial = "";
  const waiting = [];
  child.stdout.setEncoding("utf8");
  child.stdout.on("data", (chunk) => {
    const parts = (partial + chunk).split("\n");
    partial = parts.pop();
    lines.push(...parts);
    waiting.forEach((check) => check());
  });
  const exited = new Promise((resolve) => child.on("exit", resolve));
  // Resolves with the first line that passes `match`.
  const line = (what, match) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no ${what} in:\n${lines.join("\n")}`)), LIMIT_MS);
      const check = () => {
        const found = lines.find(match);
        if (found === undefined) return;
        clearTimeout(timer);
        resolve(found);
      };
      waiting.push(check);
      check();
    });
  const listening = "websocket listening on 127.0.0.1:";
  return line("listening line", (l) => l.startsWith(listening)).then((found) => ({
    port: Number(found.slice(listening.length)),
    line,
    stop: () => {
      child.kill("SIGTERM");
      return exited;
    },
  }));
}

// Runs client_session.js; resolves with its exit code, the steps it passed
// and what it printed on standard error.
function runClient(port, key, ...rest) {
  return new Promise((resolve) => {
    execFile(
      process.execPath,
      [path.join(__dirname, "client_session.js"), String(port), key, ...rest],
      { timeout: LIMIT_MS * 3 },
      (error, stdout, stderr) => {
        const steps = stdout.split("\n").filter((l) => l.startsWith("step ")).map((l) => l.slice(5));
        resolve({ code: error ? error.code : 0, steps, stderr });
      },
    );
  });
}

test("the installed client is the pinned one", () => {
  assert.equal(require("futu-api/package.json").version, "10.11.7108");
});

test("the client's whole session passes against the simulator", async (t) => {
  const sim = await startSimulator({ FUTU_SIM_WS_KEY: KEY, FUTU_SIM_UNLOCK_PWD: PASSWORD });
  t.after(() => sim.stop());
  const run = await runClient(sim.port, KEY, PASSWORD);
  assert.deepEqual(run.steps, SESSION, run.stderr);
  assert.equal(run.code, 0, run.stderr);
});

test("a login with a wrong key is refused, and the right key still logs in", async (t) => {
  const sim = await startSimulator({ FUTU_SIM_WS_KEY: KEY });
  t.after(() => sim.stop());
  const wrong = await runClient(sim.port, "not the key", "", "log in");
  assert.equal(wrong.code, 1);
  assert.deepEqual(wrong.steps, []);
  assert.match(wrong.stderr, /failed log in: login refused/);
  await sim.line("refusal line", (l) => l.endsWith("closed: login refused: wrong websocket key"));
  const right = await runClient(sim.port, KEY, "", "log in");
  assert.deepEqual(right.steps, ["log in"], right.stderr);
});
