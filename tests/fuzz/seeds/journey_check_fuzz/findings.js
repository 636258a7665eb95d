async function run() { await page.click("#go"); }
setTimeout(run, 10); setTimeout(run, 20);
const x = { setTimeout: 1, import: 2, a: fetch };
app.clickk(1); app?.wait(2); app["click"](3);
app.assert(true); app.assert("x"); app.assert({ a: 1 }, "m");
console.error("x"); console?.warn("y");
const page = app; page.click(1); f(...cy);
let y = 1; y = y / 2 / /re[/]x/g.source.length;
