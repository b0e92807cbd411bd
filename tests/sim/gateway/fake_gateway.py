#!/usr/bin/python3
"""A gateway's serial console for the end-to-end tests, on one end of a pseudo-terminal pair.

It asks for a login and a password, gives a root shell, echoes what it is sent as a terminal
does, and answers the report script with a fixed report once the script's here-document ends.
Every chunk it receives goes to the log (one JSON line with the time and the bytes in hex), so a
test can tell what the tool sent and when.

usage: fake_gateway.py PTY LOG [--mode report|silent|no-command] [--user U] [--password P]
"""
import argparse
import json
import os
import re
import select
import termios
import time
import tty

REPORT = [
    "eth0|wired|up|192.168.1.20/24",
    "ra0|wireless|up|192.168.4.1/24",
    "wlan0|wireless|up|10.1.1.7/24",
    "OV_MEM|1048576|524288",
    "OV_UPTIME|93780",
    "OV_LOAD|0.50|0.25|0.10",
    "OV_DISK|/|2048|1024",
    "OV_DISK|/overlay|2048|1024",
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("pty")
    ap.add_argument("log")
    ap.add_argument("--mode", default="report", choices=["report", "silent", "no-command"])
    ap.add_argument("--user", default="root")
    ap.add_argument("--password", default="pw")
    args = ap.parse_args()

    fd = os.open(args.pty, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd, termios.TCSANOW)
    log = open(args.log, "a", buffering=1)
    start = time.monotonic()
    print("ready", flush=True)  # the line is open and raw: what the tool sends from now on is heard

    def say(text):
        os.write(fd, text.encode())

    state = "login"
    line = b""
    delimiter = None
    while True:
        ready, _, _ = select.select([fd], [], [], 1.0)
        if not ready:
            continue
        try:
            data = os.read(fd, 4096)
        except OSError:
            return
        if not data:
            return
        log.write(json.dumps({"t": round(time.monotonic() - start, 3), "hex": data.hex()}) + "\n")
        if args.mode == "silent":
            continue
        for byte in data:
            if byte != 0x0D:
                line += bytes([byte])
                continue
            text, line = line.decode(errors="replace"), b""
            if state == "login":
                if text == "":
                    say("\r\nOpenWrt login: ")
                elif text == args.user:
                    state = "password"
                    say("\r\nPassword: ")
                else:
                    say("\r\nOpenWrt login: ")
            elif state == "password":
                if text == args.password:
                    state = "shell"
                    say("\r\n\x1b[1;32mroot@OpenWrt\x1b[0m:~# ")
                else:
                    state = "login"
                    say("\r\nLogin incorrect\r\nOpenWrt login: ")
            elif state == "shell":
                say(text + "\r\n")  # the terminal's echo, markers in quotes and all
                m = re.fullmatch(r"sh <<'(OV_SCRIPT_[0-9a-f]{32})'", text)
                if m:
                    delimiter = m.group(1)
                    state = "script"
                    say("> ")
                elif text == "exit":
                    state = "login"
                    say("\r\nOpenWrt login: ")
                else:
                    say("root@OpenWrt:~# ")
            elif state == "script":
                say(text + "\r\n")
                if text != delimiter:
                    say("> ")
                    continue
                state = "shell"
                qid = delimiter[len("OV_SCRIPT_"):]
                body = ["OV_ERROR_NO_COMMAND"] if args.mode == "no-command" else REPORT
                say("\r\nOV_BEGIN_" + qid + "\r\n" + "".join(b + "\r\n" for b in body) + "OV_END_" + qid + "\r\n")
                say("root@OpenWrt:~# ")


if __name__ == "__main__":
    main()
