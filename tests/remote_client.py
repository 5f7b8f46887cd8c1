#!/usr/bin/python3
"""A script as a bench user writes it, against the panel's control socket.

remote_client.py MODE PORT [ARGS]: prints what it saw, one "KEY value" a line, and
exits non-zero on a failure it can tell by itself.
"""
import socket
import sys
import time

import pyvisa

mode, port = sys.argv[1], int(sys.argv[2])


def instrument(timeout_ms=10000):
    rm = pyvisa.ResourceManager('@py')
    inst = rm.open_resource(f'TCPIP::127.0.0.1::{port}::SOCKET', read_termination='\n',
                            write_termination='\n', timeout=timeout_ms)
    return inst


def say(key, value):
    print(key, value, flush=True)


def session():
    inst = instrument()
    say('IDN', inst.query('*IDN?'))
    inst.write('ISET1:2')
    inst.write('VSET1:12.34')
    say('VSET', inst.query('VSET1?'))
    say('ISET', inst.query('ISET1?'))
    # Out of range: refused, not clamped, and told by SYST:ERR?.
    inst.write('VSET1:31')
    say('ERR', inst.query('SYST:ERR?'))
    say('VSET', inst.query('VSET1?'))
    inst.write('FOO')
    say('ERR', inst.query('SYST:ERR?'))
    say('ERR', inst.query('SYST:ERR?'))
    # A burst: every one arrives, in order; the query after it sees the last.
    for volts in range(1, 11):
        inst.write(f'VSET1:{volts:02d}.00')
    say('BURST', inst.query('VSET1?'))
    inst.write('OUT1')
    inst.write('STATUS?')
    say('STATUS', inst.read_raw()[0] & 0x40)
    deadline = time.monotonic() + 5
    volts = inst.query('VOUT1?')
    while volts != '10.00' and time.monotonic() < deadline:
        time.sleep(0.05)
        volts = inst.query('VOUT1?')
    say('VOUT', volts)
    say('IOUT', inst.query('IOUT1?'))
    say('ERR', inst.query('SYST:ERR?'))
    # Written, then gone: what was sent still reaches the supply.
    inst.write('VSET1:11.00')
    inst.close()


def refused_during_run():
    inst = instrument()
    inst.write('VSET1:05.00')
    say('ERR', inst.query('SYST:ERR?'))
    say('VSET', inst.query('VSET1?'))
    inst.close()


def stalled():
    inst = instrument(timeout_ms=1000)
    try:
        say('VOUT', inst.query('VOUT1?'))
    except pyvisa.errors.VisaIOError:
        say('VOUT', 'timeout')
    say('ERR', inst.query('SYST:ERR?'))
    inst.close()


def raw_idn(sock):
    return raw_query(sock, b'*IDN?\n')


def raw_query(sock, line):
    sock.sendall(line)
    reply = b''
    while not reply.endswith(b'\n'):
        chunk = sock.recv(100)
        if not chunk:
            break
        reply += chunk
    return reply.decode('latin-1').strip()


def refused():
    """Run under another user account: the panel hangs up without a word."""
    try:
        with socket.create_connection(('127.0.0.1', port), timeout=5) as sock:
            say('REPLY', raw_idn(sock) or 'none')
    except OSError as error:
        say('REPLY', type(error).__name__)


def endless():
    """An endless line is refused and skipped; the client goes on afterwards."""
    with socket.create_connection(('127.0.0.1', port), timeout=20) as sock:
        for _ in range(4):
            sock.sendall(b'A' * 4096)
        sock.sendall(b'\n')
        say('IDN', raw_idn(sock))
        sock.sendall(b'SYST:ERR?\n')
        say('ERR', sock.recv(100).decode().strip())


def deaf():
    """Queries and never reads: the panel drops it."""
    with socket.create_connection(('127.0.0.1', port), timeout=10) as sock:
        try:
            end = time.monotonic() + 20
            while time.monotonic() < end:
                sock.sendall(b'*IDN?\n' * 10)
            say('DEAF', 'kept')
        except OSError:
            say('DEAF', 'dropped')


def crowd():
    """A handful at once; one more is turned away."""
    socks = [socket.create_connection(('127.0.0.1', port), timeout=5) for _ in range(6)]
    for i, sock in enumerate(socks):
        try:
            say(f'CLIENT{i}', 'answered' if raw_idn(sock).startswith('KORAD') else 'closed')
        except OSError:
            say(f'CLIENT{i}', 'closed')
    for sock in socks:
        sock.close()


def busy():
    """For the benchmark: VOUT1? for SECONDS, as fast as the answers come or
    SPACING ms apart; the number of answers and the median time to one."""
    seconds = float(sys.argv[3])
    spacing = float(sys.argv[4]) / 1000 if len(sys.argv) > 4 else 0
    if len(sys.argv) > 5:  # a plain socket: the panel's time without pyvisa's
        sock = socket.create_connection(('127.0.0.1', port), timeout=10)
        query = lambda: raw_query(sock, b'VOUT1?\n')
    else:
        inst = instrument()
        query = lambda: inst.query('VOUT1?')
    times = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        start = time.monotonic()
        query()
        times.append(time.monotonic() - start)
        if spacing:
            time.sleep(spacing)
    times.sort()
    say('QUERIES', len(times))
    say('MEDIAN_MS', f'{1000 * times[len(times) // 2]:.1f}')


{'session': session, 'run': refused_during_run, 'stalled': stalled, 'refused': refused,
 'endless': endless, 'deaf': deaf, 'crowd': crowd, 'busy': busy}[mode]()
