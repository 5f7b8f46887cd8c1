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
    deadline = time.monotonic() + 20  # only a panel that never gets there meets it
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
            time.sleep(spacing)  # the pace of the load is what this measures
    times.sort()
    say('QUERIES', len(times))
    say('MEDIAN_MS', f'{1000 * times[len(times) // 2]:.1f}')


def sweep():
    """0 to 12 V in steps as labs write it, with pyvisa's default time-out:
    each reading asked right after the write must be one taken after it."""
    inst = instrument(timeout_ms=2000)
    inst.write('ISET1:2')
    inst.write('OUT1')
    for volts in range(0, 13):
        inst.write(f'VSET1:{volts}')
        say('STEP', f'{volts:02d}.00 {inst.query("VOUT1?")} {inst.query("IOUT1?")}')
    inst.write('OUT0')
    say('OPC', inst.query('*OPC?'))
    inst.close()


def again():
    """A logging script asks the same readings again and again: the time of
    each question and of its answer (ms on the simulator's clock)."""
    inst = instrument()
    inst.query('*IDN?')
    for query in ('VOUT1?', 'IOUT1?') * 3:
        asked = time.monotonic() * 1000
        inst.query(query)
        say('ASK', f'{query} {asked:.3f} {time.monotonic() * 1000:.3f}')
    inst.close()


def opc():
    """A burst, then *OPC?: all of it carried out and measured after."""
    inst = instrument(timeout_ms=20000)
    inst.write('ISET1:2')
    for volts in (3, 4, 5, 6, 7):
        inst.write(f'VSET1:{volts}')
    inst.write('OUT1')
    say('OPC', inst.query('*OPC?'))
    # Straight after, with nothing else asked: the burst's end is measured.
    say('VOUT', inst.query('VOUT1?'))
    inst.write('VSET1:8')
    inst.write('*WAI')
    say('IOUT', inst.query('IOUT1?'))
    say('ERR', inst.query('SYST:ERR?'))
    inst.close()


def setq():
    """A set-point, OUT1 and the set-point asked back, with pyvisa's default
    2 s time-out, the scripts starting at the same instant (ARGS: the
    set-point's command, its query, when)."""
    command, query, when = sys.argv[3], sys.argv[4], float(sys.argv[5])
    inst = instrument(timeout_ms=2000)
    inst.query('*IDN?')
    time.sleep(max(0.0, when - time.time()))  # the scripts start at one instant
    start = time.monotonic()
    inst.write(command)
    inst.write('OUT1')
    try:
        say('SET', inst.query(query))
    except pyvisa.errors.VisaIOError:
        say('SET', 'timeout')
    say('MS', f'{1000 * (time.monotonic() - start):.0f}')
    inst.close()


def flood():
    """COUNT set-points written without waiting, then HOLD seconds connected,
    then gone: the last line is VSET1:LAST."""
    count, hold = int(sys.argv[3]), float(sys.argv[4])
    lines = b''.join(b'VSET1:%d.%02d\n' % (1 + i % 20, i % 100) for i in range(count - 1))
    with socket.create_connection(('127.0.0.1', port), timeout=20) as sock:
        sock.sendall(lines + b'ISET1:0.750\nVSET1:07.77\n')
        say('SENT', count + 1)
        time.sleep(hold)  # connected this long: the case is about the time
    say('CLOSED', f'{time.monotonic() * 1000:.0f}')


def oneshot():
    """Connects, writes its lines and closes at once, reading nothing."""
    with socket.create_connection(('127.0.0.1', port), timeout=10) as sock:
        sock.sendall(''.join(line + '\n' for line in sys.argv[3:]).encode())
    say('SENT', len(sys.argv) - 3)


def offclose():
    """The output on, then OUT0 written and the connection closed at once."""
    inst = instrument()
    inst.write('OUT1')
    inst.write('STATUS?')
    say('ON', inst.read_raw()[0] & 0x40)
    inst.write('VSET1:2')
    inst.write('OUT0')
    inst.close()


def halfline():
    """Five clients send half a line each and wait: closed after the time-out;
    then a sixth gets in."""
    socks = [socket.create_connection(('127.0.0.1', port), timeout=30) for _ in range(5)]
    start = time.monotonic()
    for sock in socks:
        sock.sendall(b'VSET1:1')
    for i, sock in enumerate(socks):
        try:
            closed = sock.recv(100) == b''
        except OSError:
            closed = True
        say(f'HALF{i}', f'closed {time.monotonic() - start:.1f}' if closed else 'answered')
    with socket.create_connection(('127.0.0.1', port), timeout=10) as sock:
        say('NEXT', raw_idn(sock))


def endless64():
    """64 MB without a line end, as fast as it goes."""
    sent = 0
    block = b'B' * (1 << 20)
    try:
        with socket.create_connection(('127.0.0.1', port), timeout=30) as sock:
            while sent < 64 * len(block):
                sock.sendall(block)
                sent += len(block)
            say('END', 'kept' if sock.recv(100) else 'closed')
    except OSError:
        say('END', 'closed')
    say('SENT_MB', sent >> 20)


def writer():
    """For the benchmark: set-points written as fast as the panel takes them
    for SECONDS (its socket pushes back)."""
    end = time.monotonic() + float(sys.argv[3])
    with socket.create_connection(('127.0.0.1', port), timeout=10) as sock:
        sock.settimeout(0.5)  # its own system's buffer full: look at the clock
        i = 0
        while time.monotonic() < end:
            try:
                sock.sendall(b'VSET1:%d.%02d\n' % (1 + i % 20, i % 100))
            except TimeoutError:
                continue
            i += 1
    say('LINES', i)


{'session': session, 'run': refused_during_run, 'stalled': stalled, 'refused': refused,
 'endless': endless, 'deaf': deaf, 'crowd': crowd, 'busy': busy, 'sweep': sweep, 'again': again, 'opc': opc,
 'setq': setq, 'flood': flood, 'oneshot': oneshot, 'offclose': offclose, 'halfline': halfline,
 'endless64': endless64, 'writer': writer}[mode]()
