// SPDX-License-Identifier: Apache-2.0
// A JavaScript program's session with OpenD, written against the broker's
// own client (npm package futu-api) through its public calls only, as its
// users write one: log in, global state, quotes and order books, bars,
// history, unlock, orders in the simulated environment, balance and
// positions.
//
//   node client_session.js PORT KEY [PASSWORD [LAST_STEP]]
//
// It prints "step NAME" after each step that passed and stops after
// LAST_STEP when given. On a failed step it prints "failed NAME: WHY" to
// standard error and exits 1. The client reports every event of its
// socket on the console; that goes to the file CLIENT_LOG names
// (default futu-api-client.log). The client's stop() leaves its socket
// open and it reconnects whenever a connection ends, so the program ends
// with process.exit.
"use strict";

const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const fs = require("node:fs");
const util = require("node:util");

const clientLog = fs.openSync(process.env.CLIENT_LOG || "futu-api-client.log", "a");
for (const name of ["log", "info", "warn", "error", "debug"]) {
  console[name] = (...args) => fs.writeSync(clientLog, util.format(...args) + "\n");
}

// The client needs a WebSocket class as a browser has one; on Node.js that
// is the ws package's.
globalThis.WebSocket = require("ws");
const ftWebsocket = require("futu-api").default;
const { ftCmdID } = require("futu-api");

const [port, key, password, lastStep] = process.argv.slice(2);
const LIMIT_MS = 10000;

const TENCENT = { market: 1, code: "00700" }; // QotMarket HK
const SubType = { Basic: 1, OrderBook: 2, KL_1Min: 11 };
const KLType = { Min1: 1, Day: 2 };
const Rehab = { Forward: 1 };
const TrdEnv = { Simulate: 0 };
const TrdMarket = { HK: 1 };
const TrdSecMarket = { HK: 1 };
const TrdSide = { Buy: 1 };
const OrderType = { Limit: 1, Market: 2 };
const ModifyOrderOp = { Cancel: 2 };
const OrderStatus = { Submitted: 5, FilledAll: 11, CancelledAll: 15 };

const client = new ftWebsocket();
const pushes = [];
client.onPush = (cmd, res) => pushes.push({ cmd, res });

// Resolves with what `poll` returns once it is not undefined; rejects
// naming `what` after LIMIT_MS.
function eventually(what, poll) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const tick = () => {
      const found = poll();
      if (found !== undefined) return resolve(found);
      if (Date.now() - started > LIMIT_MS) return reject(new Error(`no ${what} within ${LIMIT_MS} ms`));
      setTimeout(tick, 10);
    };
    tick();
  });
}

// The first push of `cmd` whose response passes `match`.
function push(cmd, what, match = () => true) {
  return eventually(what, () => {
    const found = pushes.find((p) => p.cmd === cmd && match(p.res));
    return found && found.res;
  });
}

// The response of a request that succeeded.
async function ok(request) {
  const res = await request;
  assert.equal(res.retType, 0, `retType ${res.retType}: ${res.retMsg}`);
  return res;
}

function logIn() {
  return new Promise((resolve, reject) => {
    client.onlogin = (loggedIn, result) =>
      loggedIn ? resolve() : reject(new Error(`login refused (${util.inspect(result)})`));
    client.start("127.0.0.1", Number(port), false, key);
  });
}

const sameId = (a, b) => String(a) === String(b);
let header; // the simulated securities account that trades in HK
let serialNo = 0;
const packetID = () => ({ connID: client.getConnID(), serialNo: ++serialNo });
const orderPush = (orderID, status) =>
  push(ftCmdID.TrdUpdateOrder.cmd, `order push of ${orderID} with status ${status}`, (res) =>
    sameId(res.s2c.order.orderID, orderID) && res.s2c.order.orderStatus === status,
  );

async function place(orderType, price) {
  const res = await ok(
    client.PlaceOrder({
      c2s: {
        packetID: packetID(),
        header,
        trdSide: TrdSide.Buy,
        orderType,
        code: TENCENT.code,
        qty: 100,
        ...(price ? { price } : {}),
        secMarket: TrdSecMarket.HK,
      },
    }),
  );
  return res.s2c.orderID;
}

function historyPage(nextReqKey) {
  return ok(
    client.RequestHistoryKL({
      c2s: {
        rehabType: Rehab.Forward,
        klType: KLType.Day,
        security: TENCENT,
        beginTime: "2024-01-01",
        endTime: "2024-03-31",
        maxAckKLNum: 20,
        ...(nextReqKey ? { nextReqKey } : {}),
      },
    }),
  );
}

let limitOrder;
const steps = [
  ["log in", async () => {
    await logIn();
    assert.ok(Number(client.getConnID()) > 0, `connID ${client.getConnID()}`);
  }],
  ["global state", async () => {
    const res = await ok(client.GetGlobalState({ c2s: { userID: 0 } }));
    assert.equal(res.s2c.qotLogined, true);
    assert.equal(res.s2c.trdLogined, true);
    assert.equal(res.s2c.serverVer, 1011);
  }],
  ["quote and order-book pushes", async () => {
    await ok(
      client.Sub({
        c2s: {
          securityList: [TENCENT],
          subTypeList: [SubType.Basic, SubType.OrderBook, SubType.KL_1Min],
          isSubOrUnSub: true,
          isRegOrUnRegPush: true,
        },
      }),
    );
    const quote = await push(ftCmdID.QotUpdateBasicQot.cmd, "quote push", (res) =>
      res.s2c.basicQotList.some((q) => q.security.code === TENCENT.code),
    );
    const tencent = quote.s2c.basicQotList.find((q) => q.security.code === TENCENT.code);
    assert.ok(tencent.curPrice > 0, `curPrice ${tencent.curPrice}`);
    const book = await push(ftCmdID.QotUpdateOrderBook.cmd, "order-book push");
    assert.equal(book.s2c.security.code, TENCENT.code);
    const [bid, ask] = [book.s2c.orderBookBidList[0], book.s2c.orderBookAskList[0]];
    assert.ok(bid && ask && bid.price < ask.price, "a bid below the ask");
  }],
  ["current bar", async () => {
    const res = await ok(
      client.GetKL({ c2s: { rehabType: Rehab.Forward, klType: KLType.Min1, security: TENCENT, reqNum: 1 } }),
    );
    assert.equal(res.s2c.klList.length, 1);
    assert.ok(res.s2c.klList[0].closePrice > 0);
  }],
  ["history in two pages", async () => {
    const first = await historyPage();
    assert.equal(first.s2c.klList.length, 20);
    assert.ok(first.s2c.nextReqKey && first.s2c.nextReqKey.length > 0, "a key for the next page");
    const second = await historyPage(first.s2c.nextReqKey);
    assert.ok(second.s2c.klList.length > 0);
    const lastOfFirst = first.s2c.klList.at(-1).time;
    assert.ok(second.s2c.klList[0].time > lastOfFirst, `${second.s2c.klList[0].time} after ${lastOfFirst}`);
  }],
  ["unlock", async () => {
    const pwdMD5 = crypto.createHash("md5").update(password).digest("hex");
    await ok(client.UnlockTrade({ c2s: { unlock: true, pwdMD5 } }));
  }],
  ["accounts and their pushes", async () => {
    const res = await ok(client.GetAccList({ c2s: { userID: 0, trdCategory: 1 } }));
    const account = res.s2c.accList.find(
      (a) => a.trdEnv === TrdEnv.Simulate && a.trdMarketAuthList.includes(TrdMarket.HK),
    );
    assert.ok(account, "a simulated HK account");
    header = { trdEnv: TrdEnv.Simulate, accID: account.accID, trdMarket: TrdMarket.HK };
    await ok(client.SubAccPush({ c2s: { accIDList: res.s2c.accList.map((a) => a.accID) } }));
  }],
  ["limit order", async () => {
    limitOrder = await place(OrderType.Limit, 300); // below the market: it stays open
    const pushed = await orderPush(limitOrder, OrderStatus.Submitted);
    assert.equal(pushed.s2c.order.code, TENCENT.code);
    assert.equal(pushed.s2c.order.price, 300);
  }],
  ["market order", async () => {
    const marketOrder = await place(OrderType.Market);
    const pushed = await orderPush(marketOrder, OrderStatus.FilledAll);
    assert.equal(pushed.s2c.order.fillQty, 100);
  }],
  ["cancel", async () => {
    const res = await ok(
      client.ModifyOrder({
        c2s: { packetID: packetID(), header, orderID: limitOrder, modifyOrderOp: ModifyOrderOp.Cancel },
      }),
    );
    assert.ok(sameId(res.s2c.orderID, limitOrder));
    await orderPush(limitOrder, OrderStatus.CancelledAll);
  }],
  ["balance and positions", async () => {
    const funds = await ok(client.GetFunds({ c2s: { header } }));
    assert.ok(funds.s2c.funds.cash > 0, `cash ${funds.s2c.funds.cash}`);
    const positions = await ok(client.GetPositionList({ c2s: { header } }));
    const held = positions.s2c.positionList.find((p) => p.code === TENCENT.code);
    assert.ok(held, "a position in 00700");
    assert.equal(held.qty, 100);
  }],
];

(async () => {
  for (const [name, run] of steps) {
    try {
      await run();
    } catch (error) {
      process.stderr.write(`failed ${name}: ${error.message}\n`);
      process.exit(1);
    }
    process.stdout.write(`step ${name}\n`);
    if (name === lastStep) break;
  }
  client.stop();
  process.exit(0);
})();
