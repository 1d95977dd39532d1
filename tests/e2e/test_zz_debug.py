import time, urllib.parse
from harness.inspector import Inspector
from harness.program import DEVTOOLS_PORT
from harness.site import page_url
def test_dbg(site, player):
    program = player.start(url=page_url("agent.html", "start"), devtools=True)
    site.wait_report("start", "loaded")
    ins = Inspector(DEVTOOLS_PORT)
    print("A", ins.evaluate("location.href"))
    try:
        print("nav", ins.navigate("data:text/html,<p>hello"))
    except Exception as e: print("navfail", e)
    time.sleep(2)
    print("B", ins.evaluate("location.href + ' ' + typeof window.__TIDELOOM_SHELL__"))
    print("C", ins.evaluate("fetch('https://player.tideloom.tv/e2e/agent.js').then(r => r.status).catch(e => String(e))"))
    ins.navigate("about:blank"); time.sleep(1)
    print("D", ins.evaluate("location.href + ' ' + location.origin+ ' ' + typeof window.__TIDELOOM_SHELL__"))
    assert 0
