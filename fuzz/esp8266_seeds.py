#!/usr/bin/env python3
"""Writes the seeds of esp8266_fuzz (fuzz/corpus/esp8266/) in its operation encoding (see play()
in esp8266_fuzz.cpp): the scenarios of tests/app/esp8266_*_test.cpp, each as a short stream of
operations. Run it after changing the encoding: fuzz/esp8266_seeds.py"""
import os

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "esp8266")

# The harness's fixed commands, by their index in command()'s table.
AT, ATE0, ATE1, RST, CWMODE1, CWMODE2, CWMODE3, CIFSR, CIPMUX0, CIPMUX1, SERVER_ON, SERVER_OFF = range(12)


def mcu(data):  # op 0: up to 64 bytes from the MCU
    out = b""
    for at in range(0, len(data), 64):
        piece = data[at:at + 64]
        out += bytes([0, len(piece) - 1]) + piece
    return out


def cmd(index):  # op 2: one of the fixed commands
    return bytes([2, index])


def cipclose(link):  # op 2, the command after the fixed ones: AT+CIPCLOSE=<link>
    return bytes([2, 12, link + 1])


def cipsend(link, length):  # op 2, the last one: AT+CIPSEND=<link>,<length>
    return bytes([2, 13, link + 1, length & 0xFF, length >> 8])


def garbled(c):  # op 3: a character at the boot ROM's rate
    return bytes([3, c])


def connect():  # op 4
    return bytes([4])


def send(link, data):  # op 5: a client's bytes
    n = len(data) - 1
    return bytes([5, link, n & 0xFF, n >> 8]) + data


def fill(link, n, c):  # op 5 with the link's top bit: n copies of c
    n -= 1
    return bytes([5, 0x80 | link, n & 0xFF, n >> 8, c])


def close(link):  # op 6: the client goes
    return bytes([6, link])


def shutdown(link):  # op 6 with the top bit: the client half-closes
    return bytes([6, 0x80 | link])


def ms(n):  # op 7: n milliseconds (below 250)
    return bytes([7, n])


def coarse(k):  # op 7: 40 * k seconds
    return bytes([7, 249 + k])


SERVER = cmd(CIPMUX1) + ms(100) + cmd(SERVER_ON) + ms(100)
RESPONSE = (b"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Length: 16\r\n"
            b"Connection: close\r\n\r\nLED on Nucleo ON")
CURL = b"GET /?effect=1 HTTP/1.1\r\nHost: 192.168.4.1\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\n\r\n"

SEEDS = {
    # netlamp's bring-up, a curl request and its answer.
    "bring_up_and_curl": b"".join(mcu(c) + ms(249) * 4 for c in (
        b"AT\r\n", b"AT+RST\r\n", b"AT+CWMODE=2\r\n", b"AT+CIFSR\r\n", b"AT+CIPMUX=1\r\n", b"AT+CIPSERVER=1,80\r\n"))
        + connect() + send(0, CURL) + ms(249) + mcu(b"AT+CIPSEND=0,%d\r\n" % len(RESPONSE)) + ms(50)
        + mcu(RESPONSE) + ms(249) + close(0) + ms(50),
    # A browser: a preconnected second link, the favicon request, both closed.
    "browser_preconnect": SERVER + connect() + connect()
        + send(1, b"GET /?effect=2 HTTP/1.1\r\nHost: 192.168.4.1\r\nConnection: keep-alive\r\n\r\n") + ms(200)
        + close(1) + send(0, b"GET /favicon.ico HTTP/1.1\r\n\r\n") + ms(200) + close(0),
    # The half-closed extra request: answered, then one never answered (kHalfClosedIdle).
    "half_close": SERVER + connect() + send(0, b"GET /?effect=1 HTTP/1.1\r\n\r\n") + shutdown(0) + ms(100)
        + cipsend(0, 5) + ms(50) + mcu(b"Hello") + ms(100)
        + connect() + send(0, b"GET /favicon.ico HTTP/1.1\r\n\r\n") + shutdown(0) + coarse(1),
    # Clients pushing more than a link's buffer, taken as it empties; one goes while data waits.
    "push_past_buffer": SERVER + connect() + fill(0, 5999, 0x61) + ms(200) + fill(0, 5999, 0x62)
        + connect() + fill(1, 3000, 0x63) + ms(200) + close(0),
    # Clients connecting and closing faster than the UART announces them.
    "connect_flood": SERVER + (connect() + close(0)) * 60 + ms(200),
    # Noise at the wrong rate, echo off, an unknown command, echo on.
    "garbled_and_echo_off": garbled(ord("A")) + garbled(ord("T")) + garbled(13) + garbled(10) + cmd(ATE0) + ms(20)
        + mcu(b"AT+GMR\r\n") + ms(20) + cmd(ATE1),
    # A link left idle past the module's time-out, then closed by the MCU (no longer valid).
    "idle_timeout": SERVER + connect() + coarse(5) + cipclose(0),
    # A line longer than the module takes, then AT.
    "overlong_line": mcu(b"AT+" + b"B" * 300 + b"\r\n") + ms(200) + mcu(b"AT\r\n"),
    # A restart with links open, a client sending into it, AT after it.
    "restart_with_links": SERVER + connect() + connect() + cmd(RST) + ms(249) + send(0, b"ping") + ms(249) * 2
        + cmd(AT),
    # A send whose client goes before its data is complete.
    "send_then_close": SERVER + connect() + cipsend(0, 64) + ms(30) + mcu(b"x" * 40) + close(0) + ms(200),
    # The MCU closes a link and switches the access point off with a client on it.
    "close_and_mode": SERVER + connect() + connect() + cipclose(1) + ms(50) + cmd(CWMODE1) + ms(50) + cmd(CIFSR),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
    print(f"esp8266_seeds: {len(SEEDS)} seeds in {OUT}")


if __name__ == "__main__":
    main()
