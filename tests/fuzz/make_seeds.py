#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: the cases of the unit-test tables, in each
target's input form. Each seed file is named after the SHA-1 of its bytes, as libFuzzer names
the inputs it keeps; files named regress-* are reproducers of faults found by fuzzing and are
left alone. Run it again after adding cases here:

    tests/fuzz/make_seeds.py
"""
import hashlib
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def i32(v):
    return struct.pack('<i', v)


def u32(v):
    return struct.pack('<I', v)


def i64(v):
    return struct.pack('<q', v)


def f64(v):
    return struct.pack('<d', v)


def text(b):
    """A byte string argument (%s, %S): its length, then its bytes."""
    return bytes([len(b)]) + b


def wide(s):
    """A UTF-16 argument (%U, %ls): its length in units, then the units."""
    units = s.encode('utf-16-le')
    return bytes([len(units) // 2]) + units


NULL = b'\xff'


def present(b):
    """A pointer to fixed-size bytes (%J, %M): a marker that it is not null, then the bytes."""
    return b'\x00' + b


def hexdump(b, count=None):
    return b'\x00' + i32(len(b) if count is None else count) + b


ADDRESS = [
    # (text, terminators)
    ('255.255.255.255', ''), ('0.0.0.0', ''), ('192.168.0.1', ''), ('001.02.3.4', ''),
    ('0000000000255.0.0.1', ''), ('256.1.1.1', ''), ('1.1.1.2560', ''), ('1.2.3', ''),
    ('1.2.3.4.', ''), ('1.2.3.4 ', ''), (' 1.2.3.4', ''), ('a.b.c.d', ''), ('+1.2.3.4', ''),
    ('1..3.4', ''), ('1.2.3.4:80', ':'), ('1.2.3.4]', ']'), ('1.2.3.4 x', ' ,'),
    ('1.2.3.4.5', '.'), ('1.2.3:4', ':'),
    ('::1', ''), ('::', ''), ('1::', ''), ('[::1]', ''), ('[::]', ''), ('[fe80::1]:23', ':'),
    ('fe80::1:23', ':'), ('1:2:3:4:5:6:7:8', ''), ('[1:2:3:4:5:6:7:8]', ''),
    ('1:2:3:4:5:6:7::', ''), ('1::2:3:4:5:6:7', ''), ('1:2::3', ''), ('2001:db8::1:0:0:1', ''),
    ('::1:2:3:4:5:6:7', ''), ('ffff:FFFF:abcd:ABCD:0000:0001:0a0b:00C0', ''), ('FE80::AbCd', ''),
    ('A1B2::c3d4', ''), ('::ffff:1.2.3.4', ''), ('::FFFF:1.2.3.4', ''),
    ('0:0:0:0:0:ffff:1.2.3.4', ''), ('0::ffff:10.0.0.255', ''), ('::0:0:0:0:ffff:1.2.3.4', ''),
    ('[::ffff:1.2.3.4]:80', ':'), ('[0:0:0:0:0:ffff:1.2.3.4]', ''), ('::ffff:1:2', ''),
    ('::ffff:1.2.3.4:80', ':'), ('0:0:0:0:0:ffff:1.2.3.4 x', ' '), ('fe80::1/64', '/'),
    ('fe80::/64', '/'), ('1::2:3:4:5:6:7:8', ':'), ('1:2:3:4:5:6:7::8', '8'), ('::1:', ':'),
    ('fe80::1:x', ':'), ('::1]', ']'), ('1:2:3:4:5:6:7:8:9', ''), ('1::2::3', ''),
    ('12345::1', ''), ('aB::1', ''), ('0:0:0:0:0::ffff:1.2.3.4', ''), ('ffff::1.2.3.4', ''),
    (':12:3', ''), ('[::1', ''), ('[::1]x', ''), ('[::1]:', ''), ('::1.2.3.4', ''),
    ('1::ffff:1.2.3.4', ''), ('::ffff:1.2.3', ''), (':::', ''), ('1:::2', ''), ('[::1:]', ':'),
    ('[]', ''), ('[1::2]3]', ']'), ('[::g]', 'g'), ('host:23', ''), ('localhost', ''),
    ('[::1]:2323', ''), ('host:abc', ''), ('192.0.2.1:80', ''), (':80', ''),
]

COMMAND_LINES = [
    [], ['/xyz'], ['/'], ['/MR'], ['/udp'], ['/udpr'], ['/udpr', '7000', '10.1.2.3'],
    ['/udpr', '7000', '0.0.0.0'], ['/udpr', '7000', '000.0.00.0'], ['/udpr', '7000', '1.2.3'],
    ['/udpr', '7000', '1.2.3.4x'], ['/udpr', '7000', '::1 '], ['/udps', '7000', '::1'],
    ['/udps', '7000', '[::1]'], ['/udps', '7000', '[::1]:80'], ['/udps', '7000', '::ffff:127.0.0.1'],
    ['/udps', '7000', 'FE80::A'], ['/udps', '7000', ''], ['/udpr/udps', '7000', '127.0.0.1'],
    ['/udps/udpr', '8000'], ['/mr', 'bad', '239.1.1.1'], ['/mr', '10.0.0.5', 'bad', '7000'],
    ['/ms'], ['/ms', '10.0.0.5', '239.1.1.1', '7000', '3'], ['/ms', '0.0.0.0', '224.0.0.1', 'x', '-1'],
    ['/mp', '10.0.0.5', '239.1.1.1', '70000'], ['/mr/ms/mp/udpr/udps', '7', '1.2.3.4', '9'],
    ['x/udpr'], ['/zz/mp'], ['/mrc', '10.0.0.5', '239.1.1.1', '7000'], ['/mrC'], ['/mr c'],
    ['/ms/mrc'], ['host:23'], ['host:23', 'in.txt'], ['[::1]:2323', 'in.txt', 'out.txt', 'ignored'],
    ['host/ms', '1.2.3.4', '239.0.0.1'], [''], [' /ms'],
    ['/udpr/ms/mr/mp', ' \t+7000x', 'x', '2147483648', '-99999999999999999999999'],
    ['/ms', '', '', '\v\f\r9', '- 5'],
    ['--half-close', 'host:23', 'in.txt'], ['--half-close=yes', 'host'],
    ['/ms', '--count', '1000', '--size', '1400', '0.0.0.0', '239.1.1.1'],
    ['/udps', '7000', '::1', '--size=65527', '--interval', '0.25'], ['/ms', '--interval', '1.2345'],
    ['/udps', '7', '1.2.3.4', '--size', '65508', '--count'], ['--count', '--size', '/ms'],
    ['/udpr', '--size', '10', '--interval=0'], ['/udps', '--count=99', '--size', '16'],
    ['/stamps', '862', '::1', '--max-loss', '0.5', '--max-rtt=20', '--max-jitter', '1.25'],
    ['/udpr', '--max-loss', '100.001'], ['/udps', '--max-rtt', '1.2345', '--max-jitter='],
]

KEY_STREAMS = [
    b'ab\r\n', b'\x7f', b'\x1bOP', b'\x1bOS', b'\x1b[11~', b'\x1b[[A', b'\x1b[15~', b'\x1b[17~',
    b'\x1b[21~', b'\x1b[21;5~', b'\x1b[1;2P', b'\x1b[1;5P', b'\x1b[1;3S', b'\x1b[23~', b'\x1b[24~',
    b'\x1b[A', b'\x1bOB', b'\x1b[D', b'\x1b[C', b'\x1b[H', b'\x1b[4~', b'\x1b[2~', b'\x1b[3~',
    b'\x1b[5~', b'\x1b[6~', b'\x1b[1;5D', b'\x1b[1;3A', b'x\x1b[99~y', b'\x1ba',
    b'\x1b[A\x1bOPq', b'\x1b', b'\x1b[1;', b'\x1b[' + b'1' * 40 + b'~k', b'\x1b[2', b'\x00a',
    b'\xc3\xa9\xe0\xa4\xa0',
]

FORMATS = [
    (b'%,D datagrams, %,D bytes received', i64(0) + i64(1234567)),
    (b'%I:%d', u32(2130706433) + i32(80)),
    (b'%06D', i64(42)), (b'%06D', i64(-42)), (b'%+D', i64(5)), (b'%+D', i64(0)),
    (b'%-6D|', i64(42)), (b'%_D', i64(-1)), (b'%_,D', i64(-1)), (b'%,D', i64(-1234567)),
    (b'%,D', i64(-2 ** 63)), (b'%lld|%D', i64(7) + i64(8)), (b'%.2D', i64(12345)),
    (b'%+05D', i64(5)), (b'% D', i64(5)), (b'%*D', i32(5) + i64(42)), (b'%0*D', i32(5) + i64(42)),
    (b'%-12I|', u32(0xC0A80001)), (b'%13I|', u32(0xC0A80001)),
    (b'%J', present(bytes(15) + b'\x01')), (b'%J', NULL),
    (b'%J', present(bytes([0x20, 0x01, 0x0d, 0xb8]) + bytes(11) + b'\x01')),
    (b'%M', present(bytes([0, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e]))), (b'%:', present(bytes(6))),
    (b'%.8M', present(bytes([0, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e]))), (b'%M', NULL),
    (b'%m', hexdump(b'A\x00B')), (b'%m|%d', NULL + i32(3) + i32(7)),
    (b'%m', hexdump(bytes(range(17)))), (b'%m', hexdump(b'', 0)),
    (b'%.3s', text(b'abcdef')), (b'%-5s|', text(b'ab')), (b'%5s', text(b'ab')), (b'%05s', text(b'ab')),
    (b'%s', NULL), (b'%*s', i32(4) + text(b'ab')), (b'%-*s|', i32(4) + text(b'ab')),
    (b'%*s|', i32(-4) + text(b'ab')), (b'%.*s', i32(2) + text(b'abc')), (b'%.*s', i32(-1) + text(b'abc')),
    (b'%.s', text(b'abc')), (b'%.0s|', text(b'abc')), (b'%.3s', text(b'abc')),
    (b'%c', i32(ord('A'))), (b'%c%c', i32(ord('o')) + i32(ord('k'))), (b'%c', i32(0x141)),
    (b'%3c', i32(ord('x'))), (b'%-3c|', i32(ord('x'))), (b'%%', b''), (b'%s=%d%%', text(b'load') + i32(42)),
    (b'%5S', text(b'\xc3\xa9a')), (b'%-5S|', text(b'\xc3\xa9a')), (b'%.1S', text(b'\xc3\xa9a')),
    (b'%3.2S', text(b'abcd')), (b'%-3.2S', text(b'abcd')), (b'%2.2S', text(b'abcd')), (b'%S', NULL),
    (b'%S|', text(b'a\x00b')), (b'%3S|', text(b'\xe2\x82\xac')), (b'%3S|', text(b'a\xe2\x82')),
    (b'%U', NULL), (b'%ls', NULL), (b'%U', wide('\u00e9t\u00e9')), (b'%ls|%s', wide('wide') + text(b'narrow')),
    (b'%4U|', wide('\u20ac')), (b'%.1U', wide('\u00e9t\u00e9')), (b'%lc', i32(0x20AC)), (b'%lc', i32(0x10041)),
    (b'[%lc]', i32(0)), (b'%3lc|', i32(0xE9)),
    (b'%d %i %o %u %x %X', i32(-5) + i32(7) + i32(8) + i32(9) + i32(255) + i32(255)),
    (b'%+8.3d|%-#10x|%#o|% 05i', i32(42) + i32(255) + i32(8) + i32(7)),
    (b'%lld %Lu %zx %llX', i64(-2 ** 63) + i64(-1) + i64(2 ** 40) + i64(0xABCDEF)),
    (b'%hd %hhu %ld', i32(70000) + i32(300) + i32(-1)),
    (b'%f %e %g %E %G', f64(3.14159) + f64(-1e300) + f64(1e-5) + f64(0.0) + f64(float('inf'))),
    (b'%lf %.10Lf %10.2lg', f64(0.1) + f64(2.0 / 3) + f64(123456.789)),
    (b'%p', i64(0x1234)), (b'%*.*d', i32(8) + i32(5) + i32(42)), (b'%-*d|', i32(-6) + i32(1)),
    (b'%.*f', i32(-3) + f64(1.5)), (b'%k %n %y', b''), (b'%5', b''), (b'%*', i32(3)),
    (b'plain text without directives', b''), (b'', b''),
]


def write(folder, content):
    os.makedirs(folder, exist_ok=True)
    name = hashlib.sha1(content).hexdigest()
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(content)
    return name


def rewrite(target, contents):
    folder = os.path.join(HERE, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        if not name.startswith('regress-'):
            os.remove(os.path.join(folder, name))
    for content in contents:
        write(folder, content)


def main():
    rewrite('address', [t.encode() + (b'\x00' + terms.encode() if terms else b'') for t, terms in ADDRESS])
    rewrite('cmdline', [b''.join(a.encode() + b'\x00' for a in args) for args in COMMAND_LINES])
    rewrite('keys', KEY_STREAMS)
    rewrite('format', [fmt + b'\x00' + values for fmt, values in FORMATS])


if __name__ == '__main__':
    main()
