#!/usr/bin/env bash
# How soon a browser shows the first screen of a long HTML report.
#
#   bench/core/html_first_screen.sh [--blocks N] [--rows N] [--runs N] [--shots DIR] [EXTRA.html...]
#
# Writes a synthetic report of N blocks (10,000 by default) of one to --rows rows each (5, so
# three on average) with twinscope-make-html-report from the default build
# ($TWINSCOPE_BUILD to use another), then opens it in headless Chromium (Debian's `chromium`, installed
# with apt-get when missing) together with a one-line page as the floor, and any EXTRA pages
# given (a report written by an older build, say), each in a fresh tab of one browser, in
# turn, --runs times (3). For each page it prints the size and the medians of, from the start
# of the navigation:
#   first paint     first contentful paint: the first text of the page on screen;
#   first screen    the last largest-contentful-paint candidate, read once the page has
#                   loaded: when the biggest thing in the 1280x800 window was drawn, that is
#                   when the first screen looked as it stays;
#   all drawn       the first frame after the load event: the whole page parsed, laid out
#                   and drawn, the tab free for the reader again (a script the browser adds
#                   to every page notes the time; the pages themselves have none).
# Chromium is driven through the DevTools protocol over --remote-debugging-pipe (no network
# port, no packages beyond Python's standard library); the times are the page's own
# Performance timeline, so the browser's start-up is not counted. --shots DIR saves a
# screenshot of each page's first screen.
set -euo pipefail
cd "$(dirname "$0")/../.."
blocks=10000 rows=5 runs=3 shots=""
extra=()
while (($#)); do
    case $1 in
    --blocks) blocks=$2; shift 2 ;;
    --rows) rows=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --shots) shots=$(realpath "$2"); shift 2 ;;
    *) extra+=("$(realpath "$1")"); shift ;;
    esac
done
if ! command -v chromium >/dev/null; then
    sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
    $sudo apt-get install -y chromium >&2
fi
make=${TWINSCOPE_BUILD:-build/default}/bench/twinscope-make-html-report
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo '<!DOCTYPE html><meta charset="utf-8"><title>floor</title><p>One line.</p>' > "$work/floor.html"
"$make" "$work/report.html" "$blocks" "$rows" >&2

python3 - "$work" "$runs" "$shots" "$work/floor.html" "$work/report.html" "${extra[@]}" <<'PY'
import base64, fcntl, json, os, statistics, subprocess, sys, time

work, runs, shots, pages = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]

# The browser reads commands on its fd 3 and writes answers on its fd 4, each a JSON text
# ended by a NUL.
to_browser_r, to_browser_w = os.pipe()
from_browser_r, from_browser_w = os.pipe()
# Out of the way of 3 and 4 first, so that placing one does not close the other.
child_r = fcntl.fcntl(to_browser_r, fcntl.F_DUPFD_CLOEXEC, 10)
child_w = fcntl.fcntl(from_browser_w, fcntl.F_DUPFD_CLOEXEC, 10)
def child_fds():
    os.dup2(child_r, 3)  # inheritable, unlike every other descriptor of ours
    os.dup2(child_w, 4)
browser = subprocess.Popen(
    ["chromium", "--headless=new", "--remote-debugging-pipe", "--no-first-run",
     "--no-default-browser-check", "--disable-extensions", "--no-sandbox",
     "--window-size=1280,800", f"--user-data-dir={work}/profile", "about:blank"],
    close_fds=False, preexec_fn=child_fds,
    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
for fd in (child_r, child_w):
    os.close(fd)
os.close(to_browser_r)
os.close(from_browser_w)
inbox = b""
next_id = 0
events = []

def receive():
    global inbox
    while b"\0" not in inbox:
        chunk = os.read(from_browser_r, 1 << 20)
        if not chunk:
            sys.exit("chromium ended")
        inbox += chunk
    message, inbox = inbox.split(b"\0", 1)
    return json.loads(message)

def call(method, session=None, **params):
    global next_id
    next_id += 1
    message = {"id": next_id, "method": method, "params": params}
    if session:
        message["sessionId"] = session
    os.write(to_browser_w, json.dumps(message).encode() + b"\0")
    while True:
        answer = receive()
        if answer.get("id") == next_id:
            if "error" in answer:
                sys.exit(f"{method}: {answer['error']}")
            return answer["result"]
        events.append(answer)

def wait_for(method, session, timeout=600):
    end = time.time() + timeout
    while time.time() < end:
        for e in events:
            if e.get("method") == method and e.get("sessionId") == session:
                events.remove(e)
                return
        events.append(receive())
    sys.exit(f"no {method} within {timeout} s")

# The first frame after the load event, noted by the browser in every page it opens.
DRAWN = """addEventListener('load', () => requestAnimationFrame(() =>
  setTimeout(() => { window.__drawn = performance.now(); })));"""

TIMES = """new Promise(done => {
  const nav = performance.getEntriesByType('navigation')[0];
  const seen = {};
  const answer = () => done(JSON.stringify({
    fcp: seen.fcp ?? null, lcp: seen.lcp ?? null, drawn: window.__drawn ?? null}));
  new PerformanceObserver(list => {
    for (const e of list.getEntries())
      if (e.name === 'first-contentful-paint') seen.fcp = e.startTime;
  }).observe({type: 'paint', buffered: true});
  new PerformanceObserver(list => {
    const all = list.getEntries();
    seen.lcp = all[all.length - 1].startTime;
  }).observe({type: 'largest-contentful-paint', buffered: true});
  // A short page may paint only after its load event: wait for two frames and a moment.
  const wait = () => window.__drawn === undefined ? setTimeout(wait, 10)
    : requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(answer, 500)));
  wait();
})"""

def measure(path):
    target = call("Target.createTarget", url="about:blank")["targetId"]
    session = call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
    call("Page.enable", session)
    call("Page.addScriptToEvaluateOnNewDocument", session, source=DRAWN)
    call("Page.navigate", session, url="file://" + path)
    wait_for("Page.loadEventFired", session)
    times = json.loads(call("Runtime.evaluate", session, expression=TIMES,
                            awaitPromise=True, returnByValue=True)["result"]["value"])
    if shots:
        call("Runtime.evaluate", session, expression="window.scrollTo(0, 0)")
        png = call("Page.captureScreenshot", session)["data"]
        name = os.path.basename(path).rsplit(".", 1)[0] + ".png"
        with open(os.path.join(shots, name), "wb") as out:
            out.write(base64.b64decode(png))
    call("Target.closeTarget", targetId=target)
    return times

if shots:
    os.makedirs(shots, exist_ok=True)
results = {p: [] for p in pages}
measure(pages[0])  # the browser's own first start
for _ in range(runs):
    for p in pages:
        results[p].append(measure(p))
browser.terminate()
browser.wait()

def median(p, key):
    values = [r[key] for r in results[p] if r[key] is not None]
    return f"{statistics.median(values) / 1000:6.2f} s" if values else "     -  "

names = {pages[0]: "one-line page", pages[1]: "this build's report"}
print(f"{'page':<34} {'size':>9}  {'first paint':>11}  {'first screen':>12}  {'all drawn':>9}")
for p in pages:
    name = names.get(p, os.path.basename(p))
    size = os.path.getsize(p) / 1e6
    print(f"{name:<34} {size:6.2f} MB  {median(p, 'fcp'):>11}  {median(p, 'lcp'):>12}  "
          f"{median(p, 'drawn'):>9}")
PY
