#!/usr/bin/python3
"""Clients of the panel's metrics port, polite and hostile, on raw sockets so
that every byte on the wire is the test's own.

metrics_client.py MODE PORT: prints what it saw, one "KEY value" a line.
  table   one request per case: "CASE name status closed|open allow"
  huge    a 64 MiB request line without a line end: "HUGE status|reset"
  idle    half requests, a trickle of a byte a second, an idle connection,
          all at once: "IDLE name seconds-until-closed"
  scrape S HZ  as Prometheus does, HZ times a second for S seconds on one
          kept-alive connection: "SCRAPES ok n", "SCRAPES failed n"
  siege N hold N connections open until stdin closes (prints "HELD n" once
          they are made), then "SIEGE done"
"""
import errno
import resource
import select
import socket
import sys
import threading
import time

mode, port = sys.argv[1], int(sys.argv[2])


def say(key, *values):
    print(key, *values, flush=True)


def connect(timeout=10):
    s = socket.create_connection(('127.0.0.1', port), timeout=timeout)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def read_reply(s):
    """The reply's status (or 'none'), its headers, and whether the server
    closed the connection right after it."""
    data = b''
    while b'\r\n\r\n' not in data:
        try:
            chunk = s.recv(65536)
        except (ConnectionResetError, socket.timeout):
            chunk = b''
        if not chunk:
            return 'none', {}, True
        data += chunk
    head, body = data.split(b'\r\n\r\n', 1)
    lines = head.decode('latin-1').split('\r\n')
    status = lines[0].split(' ')[1]
    headers = {k.strip().lower(): v.strip() for k, v in
               (line.split(':', 1) for line in lines[1:])}
    length = int(headers.get('content-length', '0'))
    while len(body) < length:
        chunk = s.recv(65536)
        if not chunk:
            break
        body += chunk
    # Closed: the end of the stream comes within a second of the reply.
    s.settimeout(1.5)
    try:
        closed = s.recv(1) == b''
    except socket.timeout:
        closed = False
    except ConnectionResetError:
        closed = True
    return status, headers, closed


def table():
    long_line = 'GET /metrics?' + 'x' * 16384 + ' HTTP/1.1\r\nHost: a\r\n\r\n'
    long_header = 'GET /metrics HTTP/1.1\r\nHost: a\r\nX-Big: ' + 'y' * 16384 + '\r\n\r\n'
    cases = [
        ('get11', 'GET /metrics HTTP/1.1\r\nHost: a\r\n\r\n'),
        ('get10', 'GET /metrics HTTP/1.0\r\n\r\n'),
        ('get10keepalive', 'GET /metrics HTTP/1.0\r\nConnection: keep-alive\r\n\r\n'),
        ('post', 'POST /metrics HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc'),
        ('head', 'HEAD /metrics HTTP/1.1\r\nHost: a\r\n\r\n'),
        ('delete', 'DELETE /metrics HTTP/1.1\r\nHost: a\r\n\r\n'),
        ('other', 'GET /other HTTP/1.1\r\nHost: a\r\n\r\n'),
        ('longline', long_line),
        ('longheader', long_header),
        ('headers4k', 'GET /metrics HTTP/1.1\r\nHost: a\r\nX-Ok: ' + 'z' * 3000 + '\r\n\r\n'),
    ]
    for name, request in cases:
        s = connect()
        try:
            s.sendall(request.encode('latin-1'))
        except (BrokenPipeError, ConnectionResetError):
            pass
        status, headers, closed = read_reply(s)
        say('CASE', name, status, 'closed' if closed else 'open', headers.get('allow', '-'))
        s.close()
    # Keep-alive: a second request on the same HTTP/1.1 connection.
    s = connect()
    for i in range(2):
        s.sendall(b'GET /metrics HTTP/1.1\r\nHost: a\r\n\r\n')
        status, _, closed = read_reply(s)
        say('KEEPALIVE', i, status, 'closed' if closed else 'open')
    s.close()


def huge():
    s = connect()
    s.settimeout(30)
    chunk = b'GET /' + b'a' * (1 << 20)
    sent, status = 0, 'reset'
    try:
        s.sendall(chunk)
        sent += len(chunk)
        chunk = b'a' * (1 << 20)
        while sent < (64 << 20):
            s.sendall(chunk)
            sent += len(chunk)
        status, _, _ = read_reply(s)
    except (BrokenPipeError, ConnectionResetError):
        pass
    except socket.timeout:
        status = 'timeout'
    if status == 'reset':
        # The server may have answered before it closed: read what is there.
        try:
            s.settimeout(2)
            data = s.recv(4096)
            if data.startswith(b'HTTP/1.1 '):
                status = data.split(b' ')[1].decode()
        except OSError:
            pass
    say('HUGE', status, sent >> 20)
    s.close()


def idle():
    results = {}

    def client(name, first, trickle):
        start = time.monotonic()
        s = connect()
        s.settimeout(30)
        try:
            s.sendall(first)
            for b in trickle:
                r, _, _ = select.select([s], [], [], 1.0)
                if r:
                    break
                s.sendall(bytes([b]))
            data = s.recv(4096)
            while data and b'\r\n\r\n' not in data:
                data = s.recv(4096)
            # A reply would mean the request was served: only the close counts.
            results[name] = ('%.1f' % (time.monotonic() - start)) if not data else 'answered'
        except (BrokenPipeError, ConnectionResetError):
            results[name] = '%.1f' % (time.monotonic() - start)
        except socket.timeout:
            results[name] = 'kept'
        s.close()

    trickle = b'Host: a\r\nX-Slow: ' + b's' * 40 + b'\r\n\r\n'
    threads = [threading.Thread(target=client, args=args) for args in [
        ('half1', b'GET /metrics HTTP/1.1\r\nHost: a\r\n', b''),
        ('half2', b'GET /metr', b''),
        ('silent', b'', b''),
        ('trickle1', b'GET /metrics HTTP/1.1\r\n', trickle),
        ('trickle2', b'G', b'ET /metrics HTTP/1.1\r\n' + trickle),
    ]]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for name in sorted(results):
        say('IDLE', name, results[name])


def siege(n):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    held = []
    for _ in range(n):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.connect_ex(('127.0.0.1', port))
        held.append(s)
    say('HELD', len(held))
    # Each sends half a request now and then, as a hostile client would keep
    # its slot; those the server closed are opened again.
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        r, _, _ = select.select([sys.stdin], [], [], 1.0)
        if r and not sys.stdin.readline():
            break
        for i, s in enumerate(held):
            try:
                s.send(b'G')
            except (BlockingIOError, InterruptedError):
                pass
            except OSError as e:
                if e.errno in (errno.ENOTCONN, errno.EINPROGRESS, errno.EALREADY):
                    continue  # still waiting in the listen queue's SYN backlog
                s.close()
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                s.setblocking(False)
                s.connect_ex(('127.0.0.1', port))
                held[i] = s
    for s in held:
        s.close()
    say('SIEGE', 'done')


def scrape(seconds, hz):
    ok = failed = 0
    s = None
    end = time.monotonic() + seconds
    next_at = time.monotonic()
    while time.monotonic() < end:
        try:
            if s is None:
                s = connect()
            s.sendall(b'GET /metrics HTTP/1.1\r\nHost: a\r\n\r\n')
            data = b''
            while b'\r\n\r\n' not in data:
                chunk = s.recv(65536)
                if not chunk:
                    raise ConnectionResetError
                data += chunk
            head, body = data.split(b'\r\n\r\n', 1)
            length = int([line.split(b':')[1] for line in head.split(b'\r\n')
                          if line.lower().startswith(b'content-length:')][0])
            while len(body) < length:
                body += s.recv(65536)
            ok += head.startswith(b'HTTP/1.1 200') and b'ka3005p_connected 1' in body
        except OSError:
            failed += 1
            s = None
        next_at += 1.0 / hz
        time.sleep(max(0.0, next_at - time.monotonic()))  # the scrape rate is the load
    say('SCRAPES', 'ok', ok)
    say('SCRAPES', 'failed', failed)


if mode == 'table':
    table()
elif mode == 'huge':
    huge()
elif mode == 'idle':
    idle()
elif mode == 'scrape':
    scrape(float(sys.argv[3]), float(sys.argv[4]))
elif mode == 'siege':
    siege(int(sys.argv[3]))
