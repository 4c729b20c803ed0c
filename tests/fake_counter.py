#!/usr/bin/python3
# The counter's server as a client PC meets it, for the station's tests that
# need grants of seconds (the real server hands out whole minutes): it
# listens on 127.0.0.1:7000, sends the frames it is told to, and answers a
# client's greeting with the running grant's time left, as the server does.
# The grant's end is kept in STATE (on CLOCK_BOOTTIME), so a counter started
# again answers with the same grant, as the real server restores its own.
#   fake_counter.py CONTROL STATE
# CONTROL is a FIFO with one command a line:
#   grant MS      "101MS" now, and the grant kept
#   end           "199", and no grant
#   send TEXT     the message TEXT as it is ("104Szia", "103Kiss Anna")
# Each connection, greeting and frame sent is printed on standard output.
import os
import selectors
import socket
import struct
import sys
import time


def frame(text):
    payload = text.encode("utf-8") + b"\0"
    return b"\xad\xde\xed\xfe" + struct.pack("<I", len(payload)) + payload + \
        b"\xed\xfe\xad\xde\0\0\0\0"


def now_ms():
    return int(time.clock_gettime(time.CLOCK_BOOTTIME) * 1000)


def main():
    control, state = sys.argv[1], sys.argv[2]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 7000))
    listener.listen(8)
    listener.setblocking(False)
    commands = os.open(control, os.O_RDWR | os.O_NONBLOCK)
    selector = selectors.DefaultSelector()
    selector.register(listener, selectors.EVENT_READ, "listen")
    selector.register(commands, selectors.EVENT_READ, "control")
    client = None
    pending = b""

    def grant_end():
        try:
            with open(state) as f:
                return int(f.read().strip() or 0)
        except (OSError, ValueError):
            return 0

    def keep(end):
        with open(state, "w") as f:
            f.write(str(end))

    def send(text):
        if client is None:
            return
        try:
            client.sendall(frame(text))
            print("sent", text, now_ms(), flush=True)
        except OSError:
            pass

    print("listening", now_ms(), flush=True)
    while True:
        for key, _ in selector.select():
            if key.data == "listen":
                peer, address = listener.accept()
                if client is not None:
                    selector.unregister(client)
                    client.close()
                client = peer
                selector.register(client, selectors.EVENT_READ, "client")
                print("connected", address[0], now_ms(), flush=True)
            elif key.data == "client":
                data = client.recv(4096)
                if not data:
                    selector.unregister(client)
                    client.close()
                    client = None
                    print("disconnected", now_ms(), flush=True)
                    continue
                if b"\xbe" in data:
                    print("greeted", now_ms(), flush=True)
                    left = grant_end() - now_ms()
                    if left > 0:
                        send("101%d" % left)
            else:
                pending += os.read(commands, 65536)
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    word, _, rest = line.decode("utf-8").partition(" ")
                    if word == "grant":
                        keep(now_ms() + int(rest))
                        send("101" + rest)
                    elif word == "end":
                        keep(0)
                        send("199")
                    elif word == "send":
                        send(rest)


main()
