#!/usr/bin/env python3
"""Holds many connections open to an nllb-server and checks /health meanwhile.

  scripts/connection-flood.py slowloris [--connections 70] [--interval 5]
  scripts/connection-flood.py idle [--connections 640]
      [--host 127.0.0.1] [--port 5000] [--seconds 60]
      [--flood-source 127.0.0.2] [--probe-every 0.5]

slowloris: each connection sends a request's headers 8 bytes at a time, one
piece every --interval seconds, and never finishes them. idle: each
connection sends nothing. A connection the server closes is opened again, so
the flood keeps its size. The flood's connections come from --flood-source
(any 127.x.y.z address is this machine) and the checks from the default
address, as an attacker and a balancer's checks would; give the same address
to both to see what the server's per-address cap does to the checks.

Prints one JSON object: the checks made, how many got 200, got another status
or no answer within 5 s, their median and slowest times, and how many flood
connections the server closed or refused.
"""
import argparse
import json
import socket
import statistics
import threading
import time


def open_flood_connection(args):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if args.flood_source:
        sock.bind((args.flood_source, 0))
    sock.settimeout(5)
    sock.connect((args.host, args.port))
    sock.setblocking(False)
    return sock


def closed_by_server(sock):
    try:
        return sock.recv(4096) == b""  # an answer (a refusal) or the close itself
    except BlockingIOError:
        return False
    except OSError:
        return True


class Flood:
    def __init__(self, args):
        self.args = args
        self.sockets = []
        self.reopened = 0
        self.failed_opens = 0
        self.stop = threading.Event()

    def keep_up(self):
        args = self.args
        pieces = [b"POST /translate HTTP/1.1\r\n", b"Host: localhost\r\n"]
        next_send = time.monotonic()
        while not self.stop.is_set():
            alive = []
            for sock in self.sockets:
                if closed_by_server(sock):
                    sock.close()
                    self.reopened += 1
                else:
                    alive.append(sock)
            self.sockets = alive
            while len(self.sockets) < args.connections and not self.stop.is_set():
                try:
                    sock = open_flood_connection(args)
                except OSError:
                    self.failed_opens += 1
                    time.sleep(0.05)
                    break
                if args.mode == "slowloris":
                    try:
                        sock.send(pieces[0])
                    except OSError:
                        pass
                self.sockets.append(sock)
            if args.mode == "slowloris" and time.monotonic() >= next_send:
                for sock in self.sockets:
                    try:
                        sock.send(b"X-a: 1\r\n")  # 8 bytes of a header that never ends
                    except OSError:
                        pass
                next_send = time.monotonic() + args.interval
            time.sleep(0.1)
        for sock in self.sockets:
            sock.close()


def check_health(args):
    start = time.monotonic()
    try:
        with socket.create_connection((args.host, args.port), timeout=5) as sock:
            sock.settimeout(5)
            sock.sendall(b"GET /health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
            answer = b""
            while b"\r\n" not in answer:
                piece = sock.recv(4096)
                if not piece:
                    break
                answer += piece
        status = int(answer.split(b" ")[1]) if answer.startswith(b"HTTP/1.") else 0
    except (OSError, ValueError, IndexError):
        status = 0
    return status, time.monotonic() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=["slowloris", "idle"])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=5000)
    parser.add_argument("--connections", type=int)
    parser.add_argument("--interval", type=float, default=5.0)
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--flood-source", default="127.0.0.2")
    parser.add_argument("--probe-every", type=float, default=0.5)
    args = parser.parse_args()
    if args.connections is None:
        args.connections = 70 if args.mode == "slowloris" else 640

    flood = Flood(args)
    flooding = threading.Thread(target=flood.keep_up)
    flooding.start()
    time.sleep(1.0)  # let the flood take its connections first
    statuses, times = [], []
    end = time.monotonic() + args.seconds
    while time.monotonic() < end:
        status, seconds = check_health(args)
        statuses.append(status)
        times.append(seconds)
        time.sleep(max(0.0, args.probe_every - seconds))
    held = len(flood.sockets)
    flood.stop.set()
    flooding.join()
    print(json.dumps({
        "mode": args.mode,
        "flood_connections": args.connections,
        "flood_source": args.flood_source,
        "seconds": args.seconds,
        "checks": len(statuses),
        "ok": statuses.count(200),
        "other_status": sum(1 for s in statuses if s not in (0, 200)),
        "no_answer": statuses.count(0),
        "median_ms": round(statistics.median(times) * 1000, 1),
        "slowest_ms": round(max(times) * 1000, 1),
        "answered_within_1s": sum(1 for s, t in zip(statuses, times) if s != 0 and t <= 1.0),
        "flood_held_at_end": held,
        "flood_closed_by_server": flood.reopened,
        "flood_refused_opens": flood.failed_opens,
    }))


if __name__ == "__main__":
    main()
