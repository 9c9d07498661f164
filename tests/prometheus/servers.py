"""What the tests against the real engine share: free ports on 127.0.0.1,
the server's HTTP API, and Debian's node_exporter (the textfile collector
alone) and Prometheus server started on a textfile directory and stopped
again, whatever happened in between."""

import json
import os
import socket
import subprocess
import sys
import time
import urllib.parse
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(url, timeout=2):
    with urllib.request.urlopen(url, timeout=timeout) as r:
        return r.read()


def wait_for(url, what, seconds=30, process=None):
    """Waits until `url` answers; a server that has ended, or one that has
    not answered within `seconds`, ends the test."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            get(url)
            return
        except OSError:
            if process is not None and process.poll() is not None:
                break
            time.sleep(0.2)
    sys.exit(f"{what} did not come up at {url}")


def api(base, path, params):
    body = json.loads(get(f"{base}/api/v1/{path}?{urllib.parse.urlencode(params, doseq=True)}"))
    if body.get("status") != "success":
        sys.exit(f"{path} {params} failed: {body}")
    return body["data"]


def query(base, promql, at=None):
    params = {"query": promql}
    if at is not None:
        params["time"] = f"{at:.3f}"
    return api(base, "query", params)["result"]


def stop(processes, timeout=10):
    for p in processes:
        p.terminate()
    for p in processes:
        try:
            p.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def start_node_and_server(work, textfiles, rules, interval):
    """node_exporter on `textfiles` and a Prometheus server that scrapes it
    every `interval` seconds with `rules` loaded, its data in WORK/data and
    both servers' output in WORK/servers.log. Returns the processes and the
    server's address once both answer; the caller stops them."""
    exporter_port, server_port = free_port(), free_port()
    config = os.path.join(work, "prometheus.yml")
    with open(config, "w") as f:
        f.write(f"global:\n  scrape_interval: {interval}s\n  scrape_timeout: {interval}s\n"
                f"  evaluation_interval: {interval}s\n"
                f"rule_files:\n  - {os.path.abspath(rules)}\n"
                "scrape_configs:\n  - job_name: node\n    static_configs:\n"
                f"      - targets: ['127.0.0.1:{exporter_port}']\n")
    with open(os.path.join(work, "servers.log"), "wb") as logs:
        servers = [
            subprocess.Popen(["prometheus-node-exporter", "--collector.disable-defaults",
                              "--collector.textfile",
                              f"--collector.textfile.directory={textfiles}",
                              f"--web.listen-address=127.0.0.1:{exporter_port}"],
                             stdout=logs, stderr=logs, stdin=subprocess.DEVNULL),
            subprocess.Popen(["prometheus", f"--config.file={config}",
                              f"--storage.tsdb.path={os.path.join(work, 'data')}",
                              f"--web.listen-address=127.0.0.1:{server_port}"],
                             stdout=logs, stderr=logs, stdin=subprocess.DEVNULL, cwd=work),
        ]
    base = f"http://127.0.0.1:{server_port}"
    try:
        wait_for(f"http://127.0.0.1:{exporter_port}/metrics", "node_exporter",
                 process=servers[0])
        wait_for(f"{base}/-/ready", "the Prometheus server", process=servers[1])
    except SystemExit:
        stop(servers)
        raise
    return servers, base


def stop_and_remove(servers, work, problems):
    """Stops the servers and removes the test's directory `work`, showing
    the end of what the servers said where the test found problems."""
    stop(servers)
    if problems:
        with open(os.path.join(work, "servers.log"), errors="replace") as f:
            print(f.read()[-3000:])
    subprocess.run(["rm", "-rf", work])


def verdict(problems, what):
    """Prints the problems and the test's line of results; its status."""
    for p in problems:
        print("FAIL " + p)
    print(f"{what}: {0 if problems else 1} passed, {1 if problems else 0} failed")
    return 1 if problems else 0
