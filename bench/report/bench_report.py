#!/usr/bin/python3
"""How quickly the page of `asmrep report` opens and answers a search, in
headless Chromium, and what making it costs.

    bench_report.py FILE [FILE...] [--asmrep PATH] [--runs 5] [--query TEXT]...

A FILE ending in .html is taken as a page already written (one changed by
hand, to try a change to the page) and only measured in the browser.

For each STEP file: `asmrep report FILE -o PAGE` is run --runs times (wall
time, and the peak resident memory from the kernel's accounting of the
child); the page's size is taken; then, for each query and each run, a fresh
browser (a profile of its own) opens the page from disk and
  - load: from the navigation's start (performance.now() counts from it) to
    the first frame painted after the tree's first node is in the document
    and the page says it is drawn (body[data-state=ready], on a page that
    has it), seen by a MutationObserver that a script added before the
    page's own runs (so the page needs no hooks of its own);
  - search: the query is typed into the search box key by key (WebDriver's
    key events); the time from the last key's keydown to the frame painted
    after the match count last changed, and to the frame after the tree
    last changed (the matches' branches unfolded), and from the first key;
  - the longest main-thread task seen (Long Tasks API) and the JavaScript
    heap after load;
  - expand all: from the click on the button to the frame after the tree
    last changed (in browsers of its own; --no-expand-all leaves it out).
`asmrep info --json` of the same file runs in turn with each `asmrep report`
(the same read, JSON instead of the page), so the page's own cost shows
under the same load.

min, median and max of the runs are printed per file and query, and the
whole record with --json OUT.json. Queries default to one that matches many
instances, one that matches a few and one that matches none; on a file of
100,000 instances the goal is load and search each under 2 s.

--key-by-key also types each query one key at a time, each key once the
page has answered the one before, and times the answer to every key (the
page searches on each input event, so every prefix is a search of its own).

--profile writes a CPU profile summary (self time per function) of one load
and search per file, through Chromium's own profiler, for finding what is
slow.

Run by hand on an idle machine; it is no test and ctest does not run it.
"""
import argparse
import json
import os
import platform
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import chromium  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

REPO = os.path.dirname(os.path.dirname(HERE))

# Where the page keeps its tree, search box and match count (the page's
# comment at its top lists what scripts that drive it may rely on).
TREE_NODE = "#tree li.node"
SEARCH = "#search"
COUNT = "#search-count"

# Added before the page's own scripts: notes when the tree's first node
# appears and the frame after it, every key pressed, long tasks.
PROBE = r"""
(() => {
  const probe = window.__asmrepProbe = {treeSeen: null, treeReady: null, keys: [], longTasks: [], changes: {}};
  const afterFrame = (f) => requestAnimationFrame(() => setTimeout(f, 0));
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) probe.longTasks.push([e.startTime, e.duration]);
    }).observe({type: 'longtask', buffered: true});
  } catch (e) {}
  document.addEventListener('keydown', () => probe.keys.push(performance.now()), true);
  // A page that says when it is drawn (body[data-state]) is waited for too.
  const look = () => {
    if (probe.treeSeen !== null || !document.querySelector(%(tree)s)) return;
    if (document.body && document.body.dataset.state !== undefined && document.body.dataset.state !== 'ready') return;
    probe.treeSeen = performance.now();
    watcher.disconnect();
    afterFrame(() => { probe.treeReady = performance.now(); });
  };
  const watcher = new MutationObserver(look);
  watcher.observe(document, {childList: true, subtree: true, attributes: true, attributeFilter: ['data-state']});
  document.addEventListener('DOMContentLoaded', look);
})();
"""

# After load: notes the painted frame after each change of an element.
WATCH = r"""
const probe = window.__asmrepProbe;
const [name, el] = [arguments[0], document.querySelector(arguments[1])];
if (!el) return false;
probe.changes[name] = [];
new MutationObserver(() => {
  const seen = performance.now();
  requestAnimationFrame(() => setTimeout(() => probe.changes[name].push([seen, performance.now()]), 0));
}).observe(el, {childList: true, subtree: true, characterData: true, attributes: true});
return true;
"""


def info_totals(asmrep, source):
    """The totals of `asmrep info --json`, so each row says how large the
    assembly is as the reader sees it."""
    out = subprocess.run([asmrep, "info", "--json", "--no-tree", source], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    try:
        return json.loads(out.stdout)["totals"]
    except (ValueError, KeyError):
        sys.exit("bench_report.py: asmrep info --json %s gave no totals (exit %d)" % (source, out.returncode))


def timed(cmd, stdout):
    """Wall time (s), peak RSS (kB), exit code and standard error of cmd."""
    start = time.perf_counter()
    child = subprocess.Popen(cmd, stdout=stdout, stderr=subprocess.PIPE)
    err = child.stderr.read().decode(errors="replace")
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    child.stderr.close()
    child.returncode = os.waitstatus_to_exitcode(status)
    return elapsed, usage.ru_maxrss, child.returncode, err


def run_asmrep(asmrep, source, page, runs):
    """`asmrep report` beside `asmrep info --json` of the same file, in
    turn, so both see the same load: their wall times (s) and largest peak
    RSS (kB). info --json reads the same and writes the tree as JSON: what
    is left is the page's own cost."""
    report, info, report_kb, info_kb = [], [], 0, 0
    for _ in range(runs):
        with open(os.devnull, "wb") as null:
            t, kb, code, err = timed([asmrep, "info", "--json", source], null)
        info.append(t)
        info_kb = max(info_kb, kb)
        t, kb, code, err = timed([asmrep, "report", source, "-o", page], subprocess.DEVNULL)
        # Exit 1 with a page is a report of missing files or read errors.
        if code not in (0, 1) or not os.path.isfile(page):
            sys.exit("bench_report.py: asmrep report %s failed (exit %d): %s" % (source, code, err.strip()))
        report.append(t)
        report_kb = max(report_kb, kb)
    return report, report_kb, info, info_kb


def wait_until(driver, what, timeout, poll=0.05):
    WebDriverWait(driver, timeout, poll_frequency=poll).until(lambda d: d.execute_script(what))


def open_page(browser, url, timeout):
    d = browser.driver
    d.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": PROBE % {"tree": json.dumps(TREE_NODE)}})
    d.get(url)
    wait_until(d, "return window.__asmrepProbe && window.__asmrepProbe.treeReady !== null", timeout)
    return d.execute_script("""
      const p = window.__asmrepProbe, nav = performance.getEntriesByType('navigation')[0] || {};
      const fcp = performance.getEntriesByType('paint').find(e => e.name === 'first-contentful-paint');
      return {tree_seen: p.treeSeen, tree_ready: p.treeReady, dom_content_loaded: nav.domContentLoadedEventEnd,
              load_event: nav.loadEventEnd, first_contentful_paint: fcp ? fcp.startTime : null,
              heap: performance.memory ? performance.memory.usedJSHeapSize : null};
    """)


def search(browser, query, timeout, quiet=1.0):
    """Types query; returns the times of the answer, in ms."""
    d = browser.driver
    if not d.execute_script(WATCH, "count", COUNT):
        sys.exit("bench_report.py: the page has no match count (%s)" % COUNT)
    d.execute_script(WATCH, "tree", "#tree")
    box = d.find_element(By.CSS_SELECTOR, SEARCH)
    before = d.execute_script("return performance.now()")
    box.send_keys(query)
    # Done when nothing has changed for `quiet` seconds after the last key.
    deadline = time.monotonic() + timeout
    while True:
        state = d.execute_script("""
          const p = window.__asmrepProbe, all = [].concat(p.changes.count || [], p.changes.tree || []);
          return {now: performance.now(), last: all.length ? Math.max(...all.map(c => c[1])) : null,
                  key: p.keys.length ? p.keys[p.keys.length - 1] : null};
        """)
        last = max(x for x in (state["last"], state["key"], before) if x is not None)
        if state["now"] - last > quiet * 1000:
            break
        if time.monotonic() > deadline:
            sys.exit("bench_report.py: the search for %r did not settle in %g s" % (query, timeout))
        time.sleep(0.05)
    p = d.execute_script("return window.__asmrepProbe")
    keys = [k for k in p["keys"] if k >= before]
    if len(keys) < len(query):
        sys.exit("bench_report.py: the page saw %d of the %d keys of %r" % (len(keys), len(query), query))
    first, last_key = keys[0], keys[-1]
    count = [c[1] for c in p["changes"].get("count", []) if c[0] >= last_key]
    tree = [c[1] for c in p["changes"].get("tree", []) if c[0] >= last_key]
    shown = d.find_element(By.CSS_SELECTOR, COUNT).text
    long_task = max((t[1] for t in p["longTasks"] if t[0] >= before), default=0.0)
    return {
        # A count that did not change at the last key (the same number) is
        # answered as soon as the key: nothing more was to be shown.
        "count_ms": (max(count) - last_key) if count else 0.0,
        "tree_ms": (max(tree) - last_key) if tree else 0.0,
        "from_first_key_ms": (max(count + tree) if count or tree else last_key) - first,
        "count": shown,
        "longest_task_ms": long_task,
    }


def search_key_by_key(browser, query, timeout):
    """Types query one key at a time, each once the page has answered the
    one before (the match count's data-query names the text it answers):
    the time of each key's answer, from its keydown to the frame after the
    count changed, in ms. Each key is a search of its own."""
    d = browser.driver
    d.execute_script(WATCH, "count", COUNT)
    box = d.find_element(By.CSS_SELECTOR, SEARCH)
    times = []
    for n in range(1, len(query) + 1):
        box.send_keys(query[n - 1])
        wait_until(d, "const c = document.querySelector(%s); return c && c.dataset.query === %s"
                   % (json.dumps(COUNT), json.dumps(query[:n])), timeout, poll=0.01)
        # The frame after the change is noted a moment later.
        wait_until(d, """const p = window.__asmrepProbe, k = p.keys[p.keys.length - 1];
                         return (p.changes.count || []).some(c => c[0] >= k);""", timeout, poll=0.01)
        time.sleep(0.1)
        p = d.execute_script("return window.__asmrepProbe")
        key = p["keys"][-1]
        times.append(max(c[1] for c in p["changes"]["count"] if c[0] >= key) - key)
    return times


def expand_all(browser, timeout, quiet=1.0):
    """Clicks expand-all; the time from the click to the frame after the
    tree last changed, in ms, and the rows the page then holds."""
    d = browser.driver
    d.execute_script(WATCH, "tree", "#tree")
    d.execute_script("""
      const p = window.__asmrepProbe;
      document.addEventListener('click', () => { p.clicked = performance.now(); }, {capture: true, once: true});
    """)
    d.find_element(By.CSS_SELECTOR, "#expand-all").click()
    deadline = time.monotonic() + timeout
    while True:
        state = d.execute_script("""
          const p = window.__asmrepProbe, t = p.changes.tree || [];
          return {now: performance.now(), last: t.length ? t[t.length - 1][1] : null, clicked: p.clicked};
        """)
        last = max(x for x in (state["last"], state["clicked"], 0.0) if x is not None)
        if state["clicked"] is not None and state["now"] - last > quiet * 1000:
            break
        if time.monotonic() > deadline:
            sys.exit("bench_report.py: expand all did not settle in %g s" % timeout)
        time.sleep(0.05)
    rows = d.execute_script("return document.querySelectorAll('#tree li').length")
    return {"expand_all_ms": (state["last"] - state["clicked"]) if state["last"] else 0.0, "rows": rows}


def profile(browser, url, query, timeout, out, top=25):
    """Self time per function over one load (a reload in the same renderer)
    and one search, from Chromium's sampling profiler."""
    d = browser.driver
    open_page(browser, url, timeout)
    d.execute_cdp_cmd("Profiler.enable", {})
    d.execute_cdp_cmd("Profiler.setSamplingInterval", {"interval": 100})
    d.execute_cdp_cmd("Profiler.start", {})
    d.refresh()
    wait_until(d, "return window.__asmrepProbe && window.__asmrepProbe.treeReady !== null", timeout)
    result = search(browser, query, timeout)
    prof = d.execute_cdp_cmd("Profiler.stop", {})["profile"]
    nodes = {n["id"]: n for n in prof["nodes"]}
    deltas = prof.get("timeDeltas", [])
    self_us = {}
    for sample, delta in zip(prof.get("samples", []), deltas[1:] + [0]):
        f = nodes[sample]["callFrame"]
        # The page's own functions with their line; the browser's by name
        # ("(program)" is native work: parsing, style, layout).
        name = f["functionName"] or "(anonymous)"
        key = "%s (line %d)" % (name, f["lineNumber"] + 1) if f["url"] else name
        self_us[key] = self_us.get(key, 0) + delta
    total = sum(self_us.values()) or 1
    lines = ["self ms   share  function"]
    for key, us in sorted(self_us.items(), key=lambda kv: -kv[1])[:top]:
        lines.append("%8.1f  %5.1f%%  %s" % (us / 1000.0, 100.0 * us / total, key))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")
    return result


def spread(values):
    values = [v for v in values if v is not None]
    if not values:
        return None
    return {"min": min(values), "median": statistics.median(values), "max": max(values)}


def fmt(s, unit="ms", scale=1.0):
    if s is None:
        return "-"
    return "%.0f / %.0f / %.0f %s" % (s["min"] * scale, s["median"] * scale, s["max"] * scale, unit)


def machine():
    load = os.getloadavg()
    return {"cpus": os.cpu_count(), "load_average": [round(x, 2) for x in load], "kernel": platform.release()}


def main():
    global TREE_NODE, SEARCH, COUNT
    # A stopped run quits its browsers (the with blocks) instead of leaving them.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("files", nargs="+", help="STEP files to report on")
    parser.add_argument("--asmrep", default=os.path.join(REPO, "build", "release", "bin", "asmrep"),
                        help="the asmrep binary (default %(default)s)")
    parser.add_argument("--runs", type=int, default=5, help="repetitions of each measure (default %(default)s)")
    parser.add_argument("--query", action="append", help="text to search for (repeatable; default: m6, turntable 5, "
                        "zzzq, for the generated plant: many, a few and no matches)")
    parser.add_argument("--key-by-key", action="store_true",
                        help="also type each query one key at a time, timing the answer to every key")
    parser.add_argument("--no-expand-all", dest="expand_all", action="store_false",
                        help="leave out the time of expand all")
    parser.add_argument("--json", metavar="OUT", help="write every figure to OUT as JSON")
    parser.add_argument("--profile", metavar="DIR", help="write a CPU profile summary per file into DIR")
    parser.add_argument("--timeout", type=float, default=120.0, help="seconds to wait for a load or search")
    parser.add_argument("--tree-node", default=TREE_NODE, help="CSS selector of a tree node (default %(default)s)")
    parser.add_argument("--search", default=SEARCH, help="CSS selector of the search box (default %(default)s)")
    parser.add_argument("--count", default=COUNT, help="CSS selector of the match count (default %(default)s)")
    args = parser.parse_args()
    TREE_NODE, SEARCH, COUNT = args.tree_node, args.search, args.count
    queries = args.query or ["m6", "turntable 5", "zzzq"]
    if not os.access(args.asmrep, os.X_OK):
        sys.exit("bench_report.py: no asmrep at %s (build it, or give --asmrep)" % args.asmrep)

    record = {"machine": machine(), "runs": args.runs, "files": []}
    work = tempfile.mkdtemp(prefix="asmrep-report-bench-")
    try:
        for source in args.files:
            if source.endswith(".html"):
                # A page as it is (one changed by hand, to try a change).
                page = os.path.abspath(source)
                entry = {"file": source, "page_bytes": os.path.getsize(page), "queries": {}}
            else:
                page = os.path.join(work, os.path.basename(source) + ".html")
                report, report_kb, info, info_kb = run_asmrep(args.asmrep, source, page, args.runs)
                entry = {"file": source, "totals": info_totals(args.asmrep, source),
                         "page_bytes": os.path.getsize(page), "report_s": spread(report),
                         "report_peak_rss_kb": report_kb, "info_json_s": spread(info), "info_json_peak_rss_kb": info_kb,
                         "queries": {}}
            url = "file://" + page
            for query in queries:
                loads, answers, errors = [], [], []
                for _ in range(args.runs):
                    with chromium.Browser() as browser:
                        record.setdefault("chromium", browser.version)
                        loads.append(open_page(browser, url, args.timeout))
                        answers.append(search(browser, query, args.timeout))
                        errors.extend(browser.console_errors())
                per_key = []
                if args.key_by_key:
                    for _ in range(args.runs):
                        with chromium.Browser() as browser:
                            open_page(browser, url, args.timeout)
                            per_key.append(search_key_by_key(browser, query, args.timeout))
                            errors.extend(browser.console_errors())
                entry["queries"][query] = {
                    # The frame after the tree's first node, or the first
                    # contentful paint when that was presented later (the
                    # same frame, timed at its presentation).
                    "load_ms": spread([max(x["tree_ready"], x["first_contentful_paint"] or 0) for x in loads]),
                    "tree_seen_ms": spread([x["tree_seen"] for x in loads]),
                    "dom_content_loaded_ms": spread([x["dom_content_loaded"] for x in loads]),
                    "first_contentful_paint_ms": spread([x["first_contentful_paint"] for x in loads]),
                    "heap_mb": spread([x["heap"] / 1e6 if x["heap"] else None for x in loads]),
                    "count_ms": spread([a["count_ms"] for a in answers]),
                    "tree_ms": spread([a["tree_ms"] for a in answers]),
                    "from_first_key_ms": spread([a["from_first_key_ms"] for a in answers]),
                    "longest_task_ms": spread([a["longest_task_ms"] for a in answers]),
                    # Per key of the query: min / median / max over the runs.
                    "key_by_key_ms": [spread([run[k] for run in per_key]) for k in range(len(query))] if per_key else None,
                    "count_shown": sorted({a["count"] for a in answers}),
                    "console_errors": sorted(set(errors)),
                }
            if args.expand_all:
                loads, expands, errors = [], [], []
                for _ in range(args.runs):
                    with chromium.Browser() as browser:
                        loads.append(open_page(browser, url, args.timeout))
                        expands.append(expand_all(browser, args.timeout))
                        errors.extend(browser.console_errors())
                entry["expand_all"] = {
                    "load_ms": spread([max(x["tree_ready"], x["first_contentful_paint"] or 0) for x in loads]),
                    "expand_all_ms": spread([x["expand_all_ms"] for x in expands]),
                    "rows": sorted({x["rows"] for x in expands}),
                    "console_errors": sorted(set(errors)),
                }
            if args.profile:
                os.makedirs(args.profile, exist_ok=True)
                with chromium.Browser() as browser:
                    profile(browser, url, queries[0], args.timeout,
                            os.path.join(args.profile, os.path.basename(source) + ".profile.txt"))
            record["files"].append(entry)
            print_entry(entry)
    finally:
        for name in os.listdir(work):
            os.remove(os.path.join(work, name))
        os.rmdir(work)
    record["machine"]["load_average_after"] = [round(x, 2) for x in os.getloadavg()]
    print("Chromium %s, %d runs each (min / median / max), load average %s before, %s after"
          % (record.get("chromium", "?"), args.runs, record["machine"]["load_average"],
             record["machine"]["load_average_after"]))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(record, f, indent=1)


def print_entry(e):
    if "totals" not in e:
        print("%s: page %.2f MB" % (e["file"], e["page_bytes"] / 1e6))
        print_queries(e)
        return
    t = e["totals"]
    print("%s: %d instances, %d unique parts, %d sub-assemblies, depth %d" % (
        e["file"], t["instances"], t["unique_parts"], t["sub_assemblies"], t["depth"]))
    print("  asmrep report      %s, peak RSS %.1f MB; page %.2f MB" % (
        fmt(e["report_s"], "ms", 1000.0), e["report_peak_rss_kb"] / 1024.0, e["page_bytes"] / 1e6))
    print("  asmrep info --json %s, peak RSS %.1f MB (the same read, in turn)" % (
        fmt(e["info_json_s"], "ms", 1000.0), e["info_json_peak_rss_kb"] / 1024.0))
    print_queries(e)


def print_queries(e):
    for query, q in e["queries"].items():
        print("  query %r: count %s" % (query, ", ".join(q["count_shown"])))
        print("    load (tree painted)   %s   (DOMContentLoaded %s, heap %s)" % (
            fmt(q["load_ms"]), fmt(q["dom_content_loaded_ms"]), fmt(q["heap_mb"], "MB")))
        print("    search (count shown)  %s   (tree settled %s; from the first key %s; longest task %s)" % (
            fmt(q["count_ms"]), fmt(q["tree_ms"]), fmt(q["from_first_key_ms"]), fmt(q["longest_task_ms"])))
        if q["key_by_key_ms"]:
            print("    key by key (median)   %s   (worst key %.0f ms)" % (
                ", ".join("%s %.0f" % (query[:k + 1], m["median"]) for k, m in enumerate(q["key_by_key_ms"])),
                max(m["max"] for m in q["key_by_key_ms"])))
        if q["console_errors"]:
            print("    console errors: %s" % "; ".join(q["console_errors"]))
    x = e.get("expand_all")
    if x:
        print("  expand all: %s rows" % ", ".join(str(r) for r in x["rows"]))
        print("    load (tree painted)   %s" % fmt(x["load_ms"]))
        print("    expand all (settled)  %s" % fmt(x["expand_all_ms"]))
        if x["console_errors"]:
            print("    console errors: %s" % "; ".join(x["console_errors"]))
    sys.stdout.flush()


if __name__ == "__main__":
    main()
