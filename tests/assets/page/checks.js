// The asset scheme and the origin of page requests in the program as it ships. One console line
// per check:  asset-test: PASS name | asset-test: FAIL name detail | asset-test: done N failed
// The driver runs the program in a work folder of its own, which the host sees as /proc/self/cwd.
const V = window.__VORLIX__;
const DIR = "/proc/self/cwd";

let failed = 0;
function report(name, ok, detail) {
  if (!ok) failed++;
  console.log("asset-test: " + (ok ? "PASS " : "FAIL ") + name + (ok ? "" : " " + JSON.stringify(detail)));
}
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const notAllowed = (key) => "Command " + key + " not allowed by ACL";

// A frame that sends one command and posts what came back to this page. It uses the bridge when
// the frame has one, else the channel directly, as any script could.
const frameScript = (name) => `<script>
  const cmd = "plugin:fs|write_file";
  const args = { path: "${DIR}/${name}", data: [1, 2, 3] };
  const send = window.__VORLIX__ ? window.__VORLIX__.invoke(cmd, args) :
    fetch("ipc://localhost/" + encodeURIComponent(cmd), { method: "POST", body: JSON.stringify(args),
      headers: { "Content-Type": "application/json" } })
      .then((r) => r.json().then((v) => { if (r.ok) return v; throw v; }));
  send.then((v) => parent.postMessage({ reply: v }, "*"), (e) => parent.postMessage({ refusal: String(e) }, "*"));
<\/script>`;

function frameAnswer(setup) {
  return new Promise((resolve) => {
    const frame = document.createElement("iframe");
    const timer = setTimeout(() => resolve({ timeout: true }), 30000);
    window.addEventListener("message", function on(e) {
      if (e.source !== frame.contentWindow) return;
      window.removeEventListener("message", on);
      clearTimeout(timer);
      resolve(e.data);
    });
    setup(frame);
    document.body.appendChild(frame);
  });
}

async function send(cmd, args) {
  try {
    return { reply: await V.invoke(cmd, args) };
  } catch (e) {
    return { refusal: e };
  }
}

async function origins() {
  // The application's own page, and a frame of its own origin, are local.
  report("local page", same(await send("plugin:fs|write_file", { path: DIR + "/local.bin", data: [7] }), { reply: null }));
  const own = await frameAnswer((f) => { f.srcdoc = frameScript("own-frame.bin"); });
  report("frame on the application origin", same(own, { reply: null }), own);
  // Frames of any other origin are remote: nothing granted reaches them.
  const refused = { refusal: notAllowed("plugin:fs|write_file") };
  const data = await frameAnswer((f) => { f.src = "data:text/html," + encodeURIComponent(frameScript("from-frame.bin")); });
  report("data: frame refused", same(data, refused), data);
  const sandboxed = await frameAnswer((f) => {
    f.sandbox = "allow-scripts";
    f.srcdoc = frameScript("from-frame.bin");
  });
  report("sandboxed frame refused", same(sandboxed, refused), sandboxed);
  const written = await send("plugin:fs|exists", { path: DIR + "/from-frame.bin" });
  report("nothing written by a refused frame", same(written, { reply: false }), written);
}

async function status(address) {
  const r = await fetch(address);
  return { status: r.status, type: r.headers.get("Content-Type"), body: await r.text() };
}

async function assetScheme() {
  // The address is the whole path as one URI component.
  const addresses = [
    ["/tmp/a b.png", "asset://localhost/%2Ftmp%2Fa%20b.png"],
    ["/p/100%.png", "asset://localhost/%2Fp%2F100%25.png"],
    ["/p/#1?.png", "asset://localhost/%2Fp%2F%231%3F.png"],
    ["/p/[x].png", "asset://localhost/%2Fp%2F%5Bx%5D.png"],
    ["/p/\u00e9\u5199.png", "asset://localhost/%2Fp%2F%C3%A9%E5%86%99.png"],
    ["C:\\Photos\\a b.png", "asset://localhost/C%3A%5CPhotos%5Ca%20b.png"],
    ["-_.!~*'()", "asset://localhost/-_.!~*'()"],
  ];
  for (const [path, address] of addresses)
    report("convertFileSrc " + path, V.convertFileSrc(path) === address, V.convertFileSrc(path));
  report("convertFileSrc scheme", V.convertFileSrc("/a", "other") === "other://localhost/%2Fa");

  // The configured scope "*" matches a path of one component: no absolute path. A name it
  // matches is served only while nothing by that name exists, since an existing path is compared
  // in its canonical, absolute form; so these names come back decoded as one component, pass the
  // scope, and fail to open.
  const missing = { status: 400, type: "text/plain", body: "No such file or directory" };
  for (const name of ["a b.png", "100%.png", "#1?.png", "[x].png", "\u00e9\u5199.png", "a%2Fb.png", "%C3%A9.png"])
    report("one-component name " + name, same(await status(V.convertFileSrc(name)), missing), await status(V.convertFileSrc(name)));
  const forbidden = { status: 403, type: null, body: "" };
  for (const path of [DIR + "/local.bin", "/etc/hostname", "local.bin", "sub/a.png", "sub\\a.png", ".."])
    report("not admitted " + path, same(await status(V.convertFileSrc(path)), forbidden), await status(V.convertFileSrc(path)));
}

async function run() {
  await origins();
  await assetScheme();
}

run()
  .catch((e) => report("no exception", false, String((e && e.stack) || e)))
  .then(() => console.log("asset-test: done " + failed + " failed"));
