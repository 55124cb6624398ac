#!/usr/bin/python3
"""Load on a qg-lookup while its Redis fails over: THREADS clients, each on its own
connections, alternate an announcement (its own engine, renewed) and a lookup by digest,
without pause, for SECONDS. Every request is written to OUT as one line:
"START_S LATENCY_MS STATUS KIND" (STATUS 0 when no HTTP answer came, KIND a or l), with
START_S the Unix time (so that the script can place its kill among them).

  failover_load.py PORT THREADS SECONDS OUT
"""
import http.client
import sys
import threading
import time

MD5 = "%032x" % 7


def client(port, index, until, lines):
    connection = None
    engine = 20000 + index
    body_announce = ("key=%032x&port=%d&length=1000&held=500&md5=%s&url=http%%3A%%2F%%2F"
                     "origin.example%%2Ff.pak" % (index, engine, MD5))
    body_lookup = "md5=%s&uid=bench%d&pc=20&mc=0&port=1" % (MD5, index)
    turn = 0
    while time.time() < until:
        kind = "a" if turn % 2 == 0 else "l"
        turn += 1
        start = time.time()
        status = 0
        try:
            if connection is None:
                connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            connection.request("POST", "/announce" if kind == "a" else "/getfipl.php",
                               body_announce if kind == "a" else body_lookup,
                               {"Content-Type": "application/x-www-form-urlencoded"})
            response = connection.getresponse()
            response.read()
            status = response.status
            if response.getheader("Connection", "").lower() == "close" or response.version == 10:
                connection.close()
                connection = None
        except (OSError, http.client.HTTPException):
            if connection is not None:
                connection.close()
            connection = None
            time.sleep(0.01)
        lines.append("%.4f %.2f %d %s" % (start, (time.time() - start) * 1000, status, kind))


def main():
    port, threads, seconds, out = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
    until = time.time() + seconds
    lines = []
    workers = [threading.Thread(target=client, args=(port, i, until, lines)) for i in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    with open(out, "w") as f:
        f.write("\n".join(sorted(lines, key=lambda line: float(line.split()[0]))) + "\n")


if __name__ == "__main__":
    main()
